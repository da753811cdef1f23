// The refraction renderer over a 1920x1080 frame through the test operator:
// ripple-like waves (a sine across times a sine down, heights 0.5 +- 0.01),
// unlit, and lit with chromatic aberration (seven passes); one band and one
// band per hardware thread. Where OpenCV was found, its integral plus a
// bilinear remap over the same source positions runs as a rough peer: it
// takes one sample per pixel and computes no surface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "shared/refraction/refraction_test_operator.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kTwoPi = 6.283185307179586;

int AllThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::unique_ptr<Image, void (*)(Image*)> Picture() {
  std::unique_ptr<Image, void (*)(Image*)> image{new Image(kWidth, kHeight), [](Image* i) { i->Recycle(); }};
  std::mt19937 gen(1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = image->Pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
      p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
      p[2] = static_cast<std::uint8_t>(gen());
      p[3] = 255;
    }
  return image;
}

// 0.5 + 0.01 sin(4 turns across) sin(4 turns down), the ripple operator's
// surface at its defaults.
void Waves(int i, int width, float* h) {
  const double y = std::sin(4 * kTwoPi * i / (kHeight - 1));
  for (int j = 0; j < width; ++j) h[j] = static_cast<float>(0.5 + 0.01 * std::sin(4 * kTwoPi * j / (width - 1)) * y);
}

// Arguments: lit with aberration (0 or 1), band count (0: one per hardware thread).
void BM_Refraction(benchmark::State& state) {
  const auto input = Picture();
  fxtest::RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.surface = Waves;
  op.settings.index = 1.45f;
  if (state.range(0)) {
    op.settings.chroma = 0.04f;
    op.settings.highlight = 1;
    op.settings.gloss = 45;
    op.settings.light_x = 0.9f * kWidth;
    op.settings.light_y = 0.1f * kHeight;
    op.settings.light_z = 0.05f * kWidth;
  }
  const int bands = state.range(1) ? static_cast<int>(state.range(1)) : AllThreads();
  setenv("NUM_PROC_ZQ", std::to_string(bands).c_str(), 1);
  for (auto _ : state) {
    Request request;
    if (!RunRequest(op, request) || !request.OutputData(op.OutputImage)) state.SkipWithError("no output");
  }
  unsetenv("NUM_PROC_ZQ");
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_Refraction)
    ->ArgNames({"lit", "bands"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef FX_HAVE_OPENCV
// Arguments: thread count (0: OpenCV's default, all cores).
void BM_OpenCvIntegralRemap(benchmark::State& state) {
  const auto input = Picture();
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  float row[kWidth];
  for (int i = 0; i < kHeight; ++i) {
    Waves(i, kWidth, row);
    for (int j = 0; j < kWidth; ++j) {
      mx.at<float>(i, j) = j + 200 * (row[j] - 0.5f);
      my.at<float>(i, j) = i + 200 * (row[j] - 0.5f);
    }
  }
  cv::Mat sums, dst(kHeight, kWidth, CV_8UC4);
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  for (auto _ : state) {
    cv::integral(src, sums, CV_64F);
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvIntegralRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
