// The churn at its defaults on a 1920 x 1080 frame, in one band and in as
// many bands as the machine has threads. The noise pass (one fractal noise
// per pixel) and the warp (one area sample per pixel) run in bands; the
// input's summed-area table and the scaling of the map on the calling
// thread. Where OpenCV was found, its bilinear remap through a smooth
// displacement field runs beside it as a rough peer of the warp: one point
// sample per pixel, no noise, no footprint.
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

// Argument: band count (0: one per hardware thread).
void BM_ChurnDefaults(benchmark::State& state) {
  const int bands = state.range(0) ? static_cast<int>(state.range(0)) : AllThreads();
  auto input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness churn("ChurnOp", "ChurnPlugIn");
  churn.Connect("Input", *input);
  fxtest::RunOptions options = fxtest::Bands(bands);
  options.time = 12;
  for (auto _ : state) {
    fxtest::RunResult result = churn.Run(options);
    if (!result.image) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_ChurnDefaults)->ArgName("bands")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// Argument: thread count (0: OpenCV's default, all cores).
void BM_OpenCvRemap(benchmark::State& state) {
  auto input = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i)
    for (int j = 0; j < kWidth; ++j) {
      mx.at<float>(i, j) = static_cast<float>(j + 30 * std::sin(i / 90.0) * std::cos(j / 70.0));
      my.at<float>(i, j) = static_cast<float>(i + 30 * std::cos(i / 80.0) * std::sin(j / 110.0));
    }
  cv::Mat dst(kHeight, kWidth, CV_8UC4);
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  for (auto _ : state) {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
