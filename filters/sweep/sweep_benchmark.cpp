// Sweep over a 1920x1080 picture, on one band and on one band per hardware
// thread. Where OpenCV was found, its filter2D with the same taps (a kernel
// spanning the stroke, zero off the taps, edges replicated) runs in turns
// with ours on the same picture, and the ratio is printed (ours / peer):
// on one thread beside one band, on its default threads beside many.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"
#include "shared/line_kernel/line_kernel.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// range(0): Length in thousandths of the width (10: a 19-pixel stroke, 21:
// 40 pixels, 100: 192 pixels); range(1): Angle; range(2): bands (0: one per
// hardware thread).
void BM_Sweep(benchmark::State& state) {
  fxtest::OperatorHarness sweep("SweepOp", "SweepPlugIn");
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  const double length = static_cast<double>(state.range(0)) / 1000;
  const float angle = static_cast<float>(state.range(1));
  sweep.Connect("Input", *input);
  sweep.Set("Length", length);
  sweep.Set("Angle", angle);
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const fx::LineKernel kernel =
      fx::BuildLineKernel({static_cast<float>(kWidth * length) / kWidth, angle, kWidth, false, 1.0f});
  int dx0 = 0, dx1 = 0, dy0 = 0, dy1 = 0;
  for (const fx::LineTap& t : kernel.taps) {
    dx0 = std::min(dx0, t.dx), dx1 = std::max(dx1, t.dx), dy0 = std::min(dy0, t.dy), dy1 = std::max(dy1, t.dy);
  }
  cv::Mat taps = cv::Mat::zeros(dy1 - dy0 + 1, dx1 - dx0 + 1, CV_32F);
  for (const fx::LineTap& t : kernel.taps) taps.at<float>(t.dy - dy0, t.dx - dx0) = t.weight;
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::setNumThreads(state.range(2) == 1 ? 1 : -1);
  peer = [&src, taps, dx0, dy0] {
    cv::Mat out;
    cv::filter2D(src, out, -1, taps, cv::Point(-dx0, -dy0), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  };
#endif
  fxtest::TimeRendersBesidePeer(state, sweep, fxtest::BenchmarkBands(state.range(2)), peer, kWidth * kHeight);
}
BENCHMARK(BM_Sweep)
    ->ArgsProduct({{10, 21, 100}, {0, 30}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The kernel of a stroke across a whole 1920-pixel image at 45 degrees.
void BM_BuildLongKernel(benchmark::State& state) {
  for (auto _ : state) {
    fx::LineKernel k = fx::BuildLineKernel({1.0f, 45.0f, 1920, true, 1.0f});
    benchmark::DoNotOptimize(k.taps.data());
  }
}
BENCHMARK(BM_BuildLongKernel)->Unit(benchmark::kMillisecond);

}  // namespace
