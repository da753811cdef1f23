#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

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

#ifdef FX_HAVE_OPENCV
// The peer: the same turn and zoom with warpAffine (bilinear, replicated
// edges), then, for a shake, filter2D with a box line of the stroke's length
// along the movement.
std::function<void()> Peer(const fxtest::ImagePtr& input, bool shake, int threads) {
  auto source = std::make_shared<cv::Mat>(kHeight, kWidth, CV_8UC4, input->Bytes());
  auto warped = std::make_shared<cv::Mat>(), blurred = std::make_shared<cv::Mat>();
  const double spin = shake ? 2 : 0, zoom = shake ? 1.05 : 1;
  cv::Mat matrix = cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), spin, zoom);
  auto kernel = std::make_shared<cv::Mat>();
  if (shake) {
    // A 1% move across the width: 19 pixels at 180 degrees.
    const int length = static_cast<int>(0.01 * kWidth);
    *kernel = cv::Mat::zeros(1, length, CV_32F) + 1.0f / static_cast<float>(length);
  }
  return [=] {
    cv::setNumThreads(threads);
    cv::warpAffine(*source, *warped, matrix, source->size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    if (shake) cv::filter2D(*warped, *blurred, -1, *kernel, cv::Point(0, 0), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(blurred->data);
  };
}
#endif

// Shaky on a 1920x1080 frame, beside OpenCV where it is installed.
// range(0): 0 the defaults (the camera at rest: the camera map and the
// resample), 1 a shake (turned 2 degrees, zoomed 1.05, the centre moving by
// 1% of the width every frame, so every frame blurs along a 19-pixel stroke);
// range(1): bands (0: one per hardware thread).
void BM_Shaky(benchmark::State& state) {
  fxtest::OperatorHarness shaky("ShakyOp", "ShakyPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  shaky.Connect("Input image", *input);
  const bool shake = state.range(0) == 1;
  if (shake) {
    shaky.Set("Spin", 2);
    shaky.Set("Zoom X", 1.05);
    shaky.Set("Zoom Y", 1.05);
  }
  const int bands = Threads(state.range(1));
  int frame = 1;
  const auto ours = [&] {
    if (shake) shaky.SetPoint("Center", frame % 2 ? 0.5f : 0.51f, 0.5f);
    fxtest::RunResult r = shaky.Run(fxtest::RunOptions{.time = static_cast<double>(frame++), .num_proc_zq = std::to_string(bands)});
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  };
#ifdef FX_HAVE_OPENCV
  fxtest::TimeBesidePeer(state, ours, Peer(input, shake, state.range(1) > 0 ? bands : -1));
#else
  fxtest::TimeBesidePeer(state, ours, nullptr);
#endif
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_Shaky)
    ->ArgNames({"shake", "bands"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
