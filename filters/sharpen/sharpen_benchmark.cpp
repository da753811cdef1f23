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

fxtest::ImagePtr Picture() {
  return fxtest::MakeImage(kWidth, kHeight, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                        255};
  });
}

int Threads(long requested) {
  return requested > 0 ? static_cast<int>(requested) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// range(0): Radius in thousandths of the width (4: the default, a 13-pixel
// window; 30: the largest shown, 113 pixels; 1000: a window of twice the
// frame's width, through the transform); range(1): bands (0: one per
// hardware thread).
void BM_Sharpen(benchmark::State& state) {
  fxtest::OperatorHarness sharpen("SharpenOp", "SharpenPlugIn");
  auto input = Picture();
  sharpen.Connect("Input", *input);
  sharpen.Set("Radius", state.range(0) / 1000.0);
  sharpen.Set("Power", 0.5);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state.range(1)));
  for (auto _ : state) {
    fxtest::RunResult r = sharpen.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Sharpen)->ArgsProduct({{4, 30, 1000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// The speed peer: a separable Gaussian unsharp mask of the same window and
// spread (sigma = r / 2.083) on the same picture.
void BM_OpenCvUnsharp(benchmark::State& state) {
  const int r = static_cast<int>(static_cast<float>(state.range(0) / 1000.0) * kWidth);
  const int n = 2 * r - 1;
  cv::Mat input(kHeight, kWidth, CV_8UC4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      input.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y),
                                            static_cast<std::uint8_t>(x), 255);
  cv::setNumThreads(state.range(1) > 0 ? static_cast<int>(state.range(1)) : -1);
  cv::Mat blur, output;
  for (auto _ : state) {
    cv::GaussianBlur(input, blur, cv::Size(n, n), r / 2.083, 0, cv::BORDER_CONSTANT);
    cv::addWeighted(input, 1.5, blur, -0.5, 0, output);
    benchmark::DoNotOptimize(output.data);
  }
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvUnsharp)->ArgsProduct({{4, 30}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
