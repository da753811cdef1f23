// Rays on a 1920 x 1080 frame at the defaults, in one band and in all,
// beside OpenCV doing the stages a library has: the silhouette's contours
// (findContours) and the blur of the three light planes (sepFilter2D with
// the same taps). The tracer on its own beside findContours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"
#include "light/rays/silhouette_tracer.h"
#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "shared/gaussian_kernel/gaussian_kernel.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Threads(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The test picture's colours with an opaque disc, a bar and a band of
// rounded blobs on a transparent ground.
fxtest::ImagePtr Foreground() {
  fxtest::ImagePtr colours = fxtest::TestPicture(kWidth, kHeight);
  return fxtest::MakeImage(kWidth, kHeight, [&](int x, int y) {
    fxtest::Rgba p = fxtest::PixelAt(*colours, x, y);
    const long dx = 10L * x - 6L * kWidth, dy = 10L * y - 5L * kHeight;
    const bool disc = dx * dx + dy * dy < 4L * kHeight * kHeight;
    const bool bar = 10 * x > 2 * kWidth && 10 * x < 3 * kWidth && 10 * y > 3 * kHeight;
    const int bx = x % 120 - 60, by = y - 980;
    const bool blob = bx * bx + by * by < 40 * 40;
    p.a = disc || bar || blob ? 255 : 0;
    return p;
  });
}

std::vector<std::uint8_t> MaskOf(const Image& image) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      mask[static_cast<std::size_t>(y) * kWidth + x] = image.Pixel(x, y)[kAlpha] > 128 ? rays::kSilhouette : rays::kBackground;
  return mask;
}

// range(0): bands (0: one per hardware thread).
void BM_Rays(benchmark::State& state) {
  fxtest::OperatorHarness rays("RaysOp", "RaysPlugIn");
  auto input = Foreground();
  rays.Connect("Foreground", *input);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state));
  const auto ours = [&] {
    fxtest::RunResult r = rays.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  };
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  std::vector<std::uint8_t> ours_mask = MaskOf(*input);
  cv::Mat mask(kHeight, kWidth, CV_8U);
  for (std::size_t i = 0; i < ours_mask.size(); ++i) mask.data[i] = ours_mask[i] == rays::kSilhouette ? 255 : 0;
  const std::vector<float> taps = *fx::MakeSmoothingKernel(10);
  const cv::Mat kernel(1, static_cast<int>(taps.size()), CV_32F, const_cast<float*>(taps.data()));
  std::vector<cv::Mat> planes(3, cv::Mat(kHeight, kWidth, CV_32F, cv::Scalar(0.01f)));
  cv::Mat blurred;
  peer = [&] {
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat work = mask.clone();
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    for (cv::Mat& p : planes) cv::sepFilter2D(p, blurred, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(contours.data());
  };
#endif
  fxtest::TimeBesidePeer(state, ours, peer);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(Threads(state)) + " bands");
}
BENCHMARK(BM_Rays)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The outlines of the same silhouette, beside findContours of its mask.
void BM_BuildOutlineList(benchmark::State& state) {
  auto input = Foreground();
  const std::vector<std::uint8_t> mask = MaskOf(*input);
  const auto ours = [&] {
    rays::OutlineListPtr list = rays::BuildOutlineList(mask.data(), kWidth, kHeight, [] { return false; });
    if (!list) state.SkipWithError("no list");
    benchmark::DoNotOptimize(list.get());
  };
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  cv::setNumThreads(1);
  cv::Mat cv_mask(kHeight, kWidth, CV_8U);
  for (std::size_t i = 0; i < mask.size(); ++i) cv_mask.data[i] = mask[i] == rays::kSilhouette ? 255 : 0;
  peer = [&] {
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat work = cv_mask.clone();
    cv::findContours(work, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    benchmark::DoNotOptimize(contours.data());
  };
#endif
  fxtest::TimeBesidePeer(state, ours, peer);
}
BENCHMARK(BM_BuildOutlineList)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
