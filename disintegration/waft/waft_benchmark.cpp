// Waft on 1920 x 1080 at its defaults, on one band and on one band per
// hardware thread: a frame once the field is made (three sub-steps of the
// colour mass and the output), and the first frame, which also resets the
// colour mass and makes the field. Beside it, where OpenCV is installed, the
// peers of its parts: a Sobel gradient and a 3 x 3 box sum for the field,
// and a bilinear remap for the cost of one sub-step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Argument: band count (0: one per hardware thread).
void BM_WaftFrame(benchmark::State& state) {
  const int bands = fxtest::BenchmarkBands(state.range(0));
  auto input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
  waft.Connect("Input", *input);
  benchmark::DoNotOptimize(waft.Run(fxtest::Bands(bands)).image);
  for (auto _ : state) benchmark::DoNotOptimize(waft.Run(fxtest::Bands(bands)).image);
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_WaftFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaftFirstFrame(benchmark::State& state) {
  const int bands = fxtest::BenchmarkBands(state.range(0));
  auto input = fxtest::TestPicture(kWidth, kHeight);
  std::optional<fxtest::OperatorHarness> waft;
  for (auto _ : state) {
    state.PauseTiming();
    waft.reset();
    waft.emplace("WaftOp", "WaftPlugIn");
    waft->Connect("Input", *input);
    state.ResumeTiming();
    benchmark::DoNotOptimize(waft->Run(fxtest::Bands(bands)).image);
  }
  waft.reset();
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_WaftFirstFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// Argument: thread count (0: OpenCV's default, all cores).
void BM_OpenCvSobelAndBoxSum(benchmark::State& state) {
  auto input = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat grey, luminance, gx, gy, sx, sy;
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  for (auto _ : state) {
    cv::cvtColor(src, grey, cv::COLOR_BGRA2GRAY);
    grey.convertTo(luminance, CV_32F);
    cv::Sobel(luminance, gx, CV_32F, 1, 0, 3, 1.0 / 5120, 0, cv::BORDER_REPLICATE);
    cv::Sobel(luminance, gy, CV_32F, 0, 1, 3, 1.0 / 5120, 0, cv::BORDER_REPLICATE);
    cv::boxFilter(gx, sx, -1, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    cv::boxFilter(gy, sy, -1, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(sx.data);
    benchmark::DoNotOptimize(sy.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvSobelAndBoxSum)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three bilinear remaps of four float planes, as many as the defaults'
// sub-steps at this width.
void BM_OpenCvRemapThreeSubSteps(benchmark::State& state) {
  cv::Mat planes(kHeight, kWidth, CV_32FC4, cv::Scalar(100, 150, 200, 255));
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < kWidth; ++j) {
      mx.at<float>(i, j) = static_cast<float>(j + 0.7 * std::sin(i / 90.0));
      my.at<float>(i, j) = static_cast<float>(i + 0.7 * std::cos(j / 110.0));
    }
  }
  cv::Mat moved(kHeight, kWidth, CV_32FC4);
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  for (auto _ : state) {
    for (int s = 0; s < 3; ++s) {
      cv::remap(planes, moved, mx, my, cv::INTER_LINEAR, cv::BORDER_WRAP);
      std::swap(planes, moved);
    }
    benchmark::DoNotOptimize(planes.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvRemapThreeSubSteps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
