// Smear on a frame at its defaults, the control a horizontal ramp (box
// half-sizes 0 to "Amount of blur" x W / 720), on one band and on one band
// per hardware thread. Where OpenCV was found, its nearest counterpart runs
// in turns with ours on the same picture and the ratio is printed (ours /
// peer): OpenCV's integral image, then per pixel the control's luminance and
// a box mean of the same half-size, over rows split by OpenCV's parallel loop
// (one thread beside one band, its default threads beside many).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// width, height, bands (0: one per hardware thread).
void BM_Smear(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int bands = state.range(2) > 0 ? static_cast<int>(state.range(2))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  fxtest::OperatorHarness smear("SmearOp", "SmearPlugIn");
  auto input = fxtest::MakeImage(width, height, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                        static_cast<std::uint8_t>(y * 3), 255};
  });
  auto control = fxtest::MakeImage(width, height, [width](int x, int) {
    const auto v = static_cast<std::uint8_t>(255 * x / width);
    return fxtest::Rgba{v, v, v, 255};
  });
  smear.Connect("Input", *input);
  smear.Connect("Control", *control);
  const fxtest::RunOptions options = fxtest::Bands(bands);
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(height, width, CV_8UC4, input->Bytes());
  const cv::Mat ctl(height, width, CV_8UC4, control->Bytes());
  cv::setNumThreads(state.range(2) == 1 ? 1 : -1);
  const double amount = 10.0 * width / 720;
  peer = [&src, &ctl, amount, width, height] {
    cv::Mat sums;
    cv::integral(src, sums, CV_32S);
    cv::Mat out(height, width, CV_8UC4);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        cv::Vec4b* o = out.ptr<cv::Vec4b>(y);
        const cv::Vec4b* c = ctl.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x) {
          const float m = std::min(1.0f, (0.2f * c[x][0] + 0.5f * c[x][1] + 0.3f * c[x][2]) / 255);
          const int g = static_cast<int>(amount * m);
          const int x0 = std::max(0, x - g), x1 = std::min(width, x + g + 1);
          const int y0 = std::max(0, y - g), y1 = std::min(height, y + g + 1);
          const cv::Vec4i s = sums.at<cv::Vec4i>(y1, x1) - sums.at<cv::Vec4i>(y0, x1) - sums.at<cv::Vec4i>(y1, x0) +
                              sums.at<cv::Vec4i>(y0, x0);
          const double inv = 1.0 / ((x1 - x0) * (y1 - y0));
          for (int c = 0; c < 4; ++c) o[x][c] = static_cast<std::uint8_t>(s[c] * inv);
        }
      }
    });
    benchmark::DoNotOptimize(out.data);
  };
#endif
  fxtest::TimeBesidePeer(
      state,
      [&] {
        fxtest::RunResult result = smear.Run(options);
        if (!result.image) state.SkipWithError("no output");
      },
      peer);
  state.SetItemsProcessed(state.iterations() * width * height);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_Smear)
    ->ArgNames({"w", "h", "bands"})
    ->ArgsProduct({{1920}, {1080}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
