// Defocus on a frame, at the default radius and at the largest shown, in
// both qualities, on one band and on one band per hardware thread. Where
// OpenCV was found, its nearest counterpart runs in turns with ours on the
// same picture and the ratio is printed (ours / peer): for "Correct" a
// Gaussian blur of the same taps' width and spread, for "Fast" four box
// blurs of the same sizes blended with the same weights. The peer runs on
// one thread beside one band, on its default threads beside many.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// width, height, Radius in thousandths, quality (0 "Correct", 1 "Fast"),
// bands (0: one per hardware thread).
void BM_Defocus(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const double radius = static_cast<double>(state.range(2)) / 1000;
  const int quality = static_cast<int>(state.range(3));
  const int bands = state.range(4) > 0 ? static_cast<int>(state.range(4))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  fxtest::OperatorHarness defocus("DefocusOp", "DefocusPlugIn");
  auto input = fxtest::MakeImage(width, height, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                        static_cast<std::uint8_t>(y * 3), 255};
  });
  defocus.Connect("Input", *input);
  defocus.Set("Radius", radius);
  defocus.Set("Duplicate edges", 1);
  defocus.Set("Filter quality", quality);
  const fxtest::RunOptions options = fxtest::Bands(bands);
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(height, width, CV_8UC4, input->Bytes());
  cv::setNumThreads(state.range(4) == 1 ? 1 : -1);
  const float r = static_cast<float>(radius * width);
  if (quality == 0) {
    const int taps = 2 * static_cast<int>(std::ceil(std::max(r, 0.01f))) + 1;
    peer = [&src, taps, r] {
      cv::Mat out;
      cv::GaussianBlur(src, out, cv::Size(taps, taps), r / 3, r / 3, cv::BORDER_REPLICATE);
      benchmark::DoNotOptimize(out.data);
    };
  } else {
    const int big = std::max(1, static_cast<int>(2 * std::max(0.0f, r - 1)) + 1);
    const int half = std::max(1, big / 2 + 1), quarter = std::max(1, big / 4 + 1);
    peer = [&src, big, half, quarter] {
      cv::Mat a, b, c, d, ab, cd, out;
      cv::blur(src, a, cv::Size(big, half));
      cv::blur(src, b, cv::Size(half, big));
      cv::blur(src, c, cv::Size(half, half));
      cv::blur(src, d, cv::Size(quarter, quarter));
      cv::addWeighted(a, 3.0 / 23, b, 3.0 / 23, 0, ab);
      cv::addWeighted(c, 7.0 / 23, d, 10.0 / 23, 0, cd);
      cv::add(ab, cd, out);
      benchmark::DoNotOptimize(out.data);
    };
  }
#endif
  fxtest::TimeBesidePeer(
      state,
      [&] {
        fxtest::RunResult result = defocus.Run(options);
        if (!result.image) state.SkipWithError("no output");
      },
      peer);
  state.SetItemsProcessed(state.iterations() * width * height);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_Defocus)
    ->ArgNames({"w", "h", "radius", "quality", "bands"})
    ->ArgsProduct({{1920}, {1080}, {2, 70}, {0, 1}, {1, 0}})
    ->ArgsProduct({{3840}, {2160}, {2}, {0, 1}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
