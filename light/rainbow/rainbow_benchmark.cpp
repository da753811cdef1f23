// Rainbow on a 1920 x 1080 frame at the defaults, in one band and in all,
// beside OpenCV doing the same per-pixel work in whole-frame steps: the
// polar coordinates about the bows' centre (cartToPolar), each bow's
// position across its width, a colour lookup of the first bow's spectrum
// (remap of a one-row table) and the blend over the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"
#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Threads(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// range(0): bands (0: one per hardware thread).
void BM_Rainbow(benchmark::State& state) {
  fxtest::OperatorHarness rainbow("RainbowOp", "RainbowPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  rainbow.Connect("Input", *input);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state));
  // The table is built on the first render; time the renders after it.
  if (!rainbow.Run(options).image) state.SkipWithError("no picture");
  const auto ours = [&] {
    fxtest::RunResult r = rainbow.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  };
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  // The default circle on this frame: centre (960, 1363.5), radius 672.3,
  // bow 0 half-width 133.3; bows 1 and 2 at R + 266.7 and R + 533.3.
  const double cx = 960, cy = 1363.5, radius = 672.3, pw = kWidth * 50.0 / 720;
  cv::Mat dx(kHeight, kWidth, CV_32F), dy(kHeight, kWidth, CV_32F);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      dx.at<float>(y, x) = static_cast<float>(x - cx);
      dy.at<float>(y, x) = static_cast<float>(cy - y);
    }
  cv::Mat table(1, 16384, CV_8UC4);
  for (int k = 0; k < 16384; ++k) table.at<cv::Vec4b>(0, k) = cv::Vec4b(k % 256, (k / 64) % 256, 255 - k % 256, 255);
  cv::Mat picture(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat magnitude, angle, f, map_x, map_y(kHeight, kWidth, CV_32F, cv::Scalar(0)), colour, blended;
  peer = [&] {
    cv::cartToPolar(dx, dy, magnitude, angle);
    for (int j = 0; j < 3; ++j) {
      const double mid = j == 0 ? radius : radius + j * 2 * pw, width = j == 0 ? 2 * pw : 1.5 * pw;
      magnitude.convertTo(f, CV_32F, 1 / width, 0.5 - mid / width);
      cv::threshold(f, f, 1, 1, cv::THRESH_TRUNC);
      cv::max(f, 0, f);
      if (j == 0) f.convertTo(map_x, CV_32F, 16383);
    }
    cv::remap(table, colour, map_x, map_y, cv::INTER_NEAREST);
    cv::addWeighted(picture, 0.5, colour, 0.5, 0, blended);
    benchmark::DoNotOptimize(blended.data);
  };
#endif
  fxtest::TimeBesidePeer(state, ours, peer);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(Threads(state)) + " bands");
}
BENCHMARK(BM_Rainbow)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
