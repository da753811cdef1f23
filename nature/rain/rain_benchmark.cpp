// A 100-frame render of Rain at its default settings on 1920 x 1080, on one
// band and on one band per hardware thread; beside it, where OpenCV is
// installed, about as many anti-aliased lines of about the same lengths
// drawn with cv::line onto a copy of the frame.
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

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100;

int Bands(long requested) {
  return requested > 0 ? static_cast<int>(requested) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_RainHundredFrames(benchmark::State& state) {
  const int bands = Bands(state.range(0));
  const fxtest::ImagePtr input = fxtest::MakeImage(kWidth, kHeight, fxtest::Rgba{30, 40, 60, 255});
  for (auto _ : state) {
    fxtest::OperatorHarness rain("RainOp", "RainPlugIn");
    rain.Connect("Input", *input);
    for (int frame = 0; frame < kFrames; ++frame) {
      fxtest::RunOptions options = fxtest::Bands(bands);
      options.time = frame;
      fxtest::RunResult r = rain.Run(options);
      if (!r.image) state.SkipWithError(r.error.c_str());
      benchmark::DoNotOptimize(r.image.get());
    }
  }
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RainHundredFrames)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// At the defaults about 8 drops are born per step; each falls from row 54
// about a(a + 1)/2 rows in its first a steps, so it leaves the frame after
// about 45, and its streak is about 2a long. Each frame copies the input
// and draws those streaks as anti-aliased lines.
void BM_OpenCvLines(benchmark::State& state) {
  const int threads = Bands(state.range(0));
  cv::setNumThreads(threads);
  const cv::Mat input(kHeight, kWidth, CV_8UC4, cv::Scalar(60, 40, 30, 255));
  cv::Mat output;
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      input.copyTo(output);
      for (int age = 1; age <= std::min(frame, 45); ++age) {
        const int y = 54 + age * (age + 1) / 2, length = 2 * age;
        for (int i = 0; i < 8; ++i) {
          const int x = (age * 8 + i) * 7919 % kWidth;
          cv::line(output, cv::Point(x, y - length), cv::Point(x, y), cv::Scalar(255, 255, 255, 255), 1, cv::LINE_AA);
        }
      }
      benchmark::DoNotOptimize(output.data);
    }
  }
  cv::setNumThreads(-1);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_OpenCvLines)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
