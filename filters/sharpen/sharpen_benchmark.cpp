// Sharpen on a 1920x1080 photograph-like picture, on one band and on one
// band per hardware thread. Where OpenCV was found, its nearest
// counterpart, a separable Gaussian unsharp mask of the same window and
// spread (sigma = r / 2.083: a blur and a weighted sum), runs in turns with
// ours on the same picture and the ratio is printed (ours / peer): on one
// thread beside one band, on its default threads beside many.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// range(0): Radius in thousandths of the width (4: the default, a 13-pixel
// window; 30: the largest shown, 113 pixels; 1000: a window of twice the
// frame's width, through the transform); range(1): bands (0: one per
// hardware thread).
void BM_Sharpen(benchmark::State& state) {
  fxtest::OperatorHarness sharpen("SharpenOp", "SharpenPlugIn");
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  const double radius = static_cast<double>(state.range(0)) / 1000;
  sharpen.Connect("Input", *input);
  sharpen.Set("Radius", radius);
  sharpen.Set("Power", 0.5);
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const int r = static_cast<int>(static_cast<float>(radius) * kWidth);
  const int n = 2 * std::min(r, kWidth) - 1;
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::setNumThreads(state.range(1) == 1 ? 1 : -1);
  if (r < kWidth) {
    peer = [&src, n, r] {
      cv::Mat blur, out;
      cv::GaussianBlur(src, blur, cv::Size(n, n), r / 2.083, 0, cv::BORDER_CONSTANT);
      cv::addWeighted(src, 1.5, blur, -0.5, 0, out);
      benchmark::DoNotOptimize(out.data);
    };
  }
#endif
  fxtest::TimeRendersBesidePeer(state, sharpen, fxtest::BenchmarkBands(state.range(1)), peer, kWidth * kHeight);
}
BENCHMARK(BM_Sharpen)->ArgsProduct({{4, 20, 30, 50, 100, 1000}, {1, 0}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
