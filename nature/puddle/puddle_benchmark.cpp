// Puddle at its default settings on 1920 x 1080: one render per iteration,
// each at the next frame, after 30 frames that fill the water with drops of
// every age (a drop lives 20 frames); on one band and on one band per
// hardware thread. The drops and their ring field are built on the calling
// thread whatever the band count. Where OpenCV is installed, its integral
// plus a bilinear remap through a fixed ring displacement runs beside it as
// a rough peer of the refraction: one sample per pixel and no surface.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include "host/testing/harness.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kWarmUpFrames = 30;

int Bands(long requested) {
  if (requested > 0) return static_cast<int>(requested);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_PuddleFrame(benchmark::State& state) {
  const int bands = Bands(state.range(0));
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness puddle("PuddleOp", "PuddlePlugIn");
  puddle.Connect("Input", *input);
  fxtest::RunOptions options = fxtest::Bands(bands);
  for (int frame = 0; frame < kWarmUpFrames; ++frame) {
    options.time = frame;
    puddle.Run(options);
  }
  for (auto _ : state) {
    options.time += 1;
    fxtest::RunResult r = puddle.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PuddleFrame)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// Rings of 60 pixels about a grid of centres, 8 pixels of displacement.
void BM_OpenCvIntegralRemap(benchmark::State& state) {
  const int threads = Bands(state.range(0));
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < kWidth; ++j) {
      const double dx = j % 120 - 60, dy = i % 120 - 60;
      const double wave = 8 * std::sin(std::sqrt(dx * dx + dy * dy) * 0.3);
      mx.at<float>(i, j) = static_cast<float>(j + wave);
      my.at<float>(i, j) = static_cast<float>(i + wave);
    }
  }
  cv::Mat sums, dst(kHeight, kWidth, CV_8UC4);
  const int previous = cv::getNumThreads();
  cv::setNumThreads(threads);
  for (auto _ : state) {
    cv::integral(src, sums, CV_64F);
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(previous);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvIntegralRemap)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
