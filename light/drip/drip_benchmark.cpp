// The drip at its defaults on a 1920 x 1080 frame (flat water: the whole
// renderer still runs), and with three lit rings, in one band and in as many
// bands as the machine has threads. Where OpenCV was found, its bilinear
// remap through a ring-shaped displacement runs beside it as a rough peer of
// the resampling stage: one sample per pixel, no surface, no footprint.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "host/testing/harness.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int AllThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// Arguments: rings (0 defaults, 1 three lit rings), band count (0: one per hardware thread).
void BM_Drip(benchmark::State& state) {
  const int bands = state.range(1) ? static_cast<int>(state.range(1)) : AllThreads();
  auto input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness drip("DripOp", "DripPlugIn");
  drip.Connect("Input", *input);
  if (state.range(0)) {
    drip.Set("Pool 1", 1);
    drip.Set("Pool 2", 1);
    drip.Set("Pool 4", 1);
    drip.Set("Ripples (1)", 3);
    drip.Set("Light brightness", 1);
  }
  const fxtest::RunOptions options = fxtest::Bands(bands);
  for (auto _ : state) {
    fxtest::RunResult result = drip.Run(options);
    if (!result.image) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_Drip)
    ->ArgNames({"rings", "bands"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef FX_HAVE_OPENCV
// Argument: thread count (0: OpenCV's default, all cores).
void BM_OpenCvRemap(benchmark::State& state) {
  auto input = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i)
    for (int j = 0; j < kWidth; ++j) {
      const double dx = j - kWidth / 2.0, dy = i - kHeight / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double push = 4 * std::sin(r / 20);
      mx.at<float>(i, j) = static_cast<float>(j + (r > 0 ? push * dx / r : 0));
      my.at<float>(i, j) = static_cast<float>(i + (r > 0 ? push * dy / r : 0));
    }
  cv::Mat dst(kHeight, kWidth, CV_8UC4);
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  for (auto _ : state) {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
