#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "host/testing/harness.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

int Threads(long requested) {
  return requested > 0 ? static_cast<int>(requested)
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One frame after another on one operator. range(0): 0 the defaults (the
// wear's weave), 1 an old black-and-white stock (toned, defocused by 2
// pixels, grain blurred by 2), 2 the "1897" Demo (every defect but the burn
// and the hair); range(1): bands (0: one per hardware thread).
void BM_Movie(benchmark::State& state) {
  fxtest::OperatorHarness movie("MovieOp", "MoviePlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  movie.Connect("Input", *input);
  if (state.range(0) == 1) {
    movie.Set("Film", 1);
    movie.Set("Contrast", 0.3);
    movie.Set("Brightness", 1.75);
    movie.Set("Defo", 1);
    movie.Set("Image focus", 2);
    movie.Set("Grai", 1);
    movie.Set("Grain red", 0.275);
  } else if (state.range(0) == 2) {
    movie.Change("Demo", 3);
  }
  const int bands = Threads(state.range(1));
  double frame = 0;
  for (auto _ : state) {
    fxtest::RunResult r = movie.Run(fxtest::RunOptions{.time = frame++, .num_proc_zq = std::to_string(bands)});
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_Movie)
    ->ArgNames({"stock", "bands"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef FX_HAVE_OPENCV
// The peer of the old stock: grey, a separable 5-tap Gaussian, Gaussian
// noise blurred the same way and added.
void BM_OpenCvOldStock(benchmark::State& state) {
  cv::Mat input(kHeight, kWidth, CV_8UC4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      input.at<cv::Vec4b>(y, x) =
          cv::Vec4b(static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x), 255);
  cv::setNumThreads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : -1);
  const cv::Mat taps = cv::getGaussianKernel(5, 2 / 3.0, CV_32F);
  cv::Mat grey, toned, blurred, noise(kHeight, kWidth, CV_8UC1), grain, output;
  for (auto _ : state) {
    cv::cvtColor(input, grey, cv::COLOR_BGRA2GRAY);
    grey.convertTo(toned, -1, 1.75, -0.3 * 255);
    cv::sepFilter2D(toned, blurred, -1, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::randn(noise, 0, 0.275 * 255);
    cv::sepFilter2D(noise, grain, -1, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::add(blurred, grain, output);
    benchmark::DoNotOptimize(output.data);
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvOldStock)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the defaults' weave: a whole-pixel translation with a black
// border.
void BM_OpenCvWeave(benchmark::State& state) {
  cv::Mat input(kHeight, kWidth, CV_8UC4, cv::Scalar(90, 120, 150, 255)), output;
  cv::setNumThreads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : -1);
  double frame = 0;
  for (auto _ : state) {
    const double shift = static_cast<double>(static_cast<int>(frame++) % 12) - 6;
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, shift, 0, 1, -shift);
    cv::warpAffine(input, output, move, input.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar());
    benchmark::DoNotOptimize(output.data);
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvWeave)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
