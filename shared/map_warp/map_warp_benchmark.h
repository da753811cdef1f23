// Benchmarks of the map-warp operators on a 1920 x 1080 frame, in one band
// and in one band per hardware thread; where OpenCV was found, its bilinear
// remap through the operator's own map (made beforehand) runs beside them as
// a peer of the resampling: one sample per pixel, no footprint.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "host/testing/harness.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace fxbench {

inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;

inline int AllThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// Argument 1: band count (0: one per hardware thread). `settings` sets the
// operator's inputs.
template <class Settings>
void RunOperator(benchmark::State& state, const char* module, const char* registry_id, Settings settings) {
  const int bands = state.range(1) ? static_cast<int>(state.range(1)) : AllThreads();
  auto input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness op(module, registry_id);
  op.Connect("Input", *input);
  settings(op, state.range(0));
  const fxtest::RunOptions options = fxtest::Bands(bands);
  for (auto _ : state) {
    fxtest::RunResult result = op.Run(options);
    if (!result.image) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}

#ifdef FX_HAVE_OPENCV
// Argument 0: thread count (0: OpenCV's default, all cores). `map` is the
// operator's map (a Row(i, x, y) of source columns and rows).
template <class Map>
void RunOpenCvRemap(benchmark::State& state, const Map& map) {
  auto input = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i) map.Row(i, mx.ptr<float>(i), my.ptr<float>(i));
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
#endif

}  // namespace fxbench
