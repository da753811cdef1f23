// Facet over a 1920x1080 frame at the defaults, in one band and in one band
// per hardware thread. Where OpenCV was found, its remap with bilinear
// interpolation runs in turns with ours as a rough peer, over a map of the
// same kind made beforehand: a six-fold mirror about the picture's centre,
// one bilinear sample per pixel and no footprint average, so it does less
// work. The ratio is printed (ours / peer). The peer runs on one thread
// beside one band, on its default threads beside many.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Bands(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// range(0): bands (0: one per hardware thread).
void BM_Facet(benchmark::State& state) {
  fxtest::OperatorHarness facet("FacetOp", "FacetPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  facet.Connect("Input", *input);
  const fxtest::RunOptions options = fxtest::Bands(Bands(state));
  bool failed = false;
  const auto ours = [&] {
    fxtest::RunResult r = facet.Run(options);
    failed = failed || !r.image;
    benchmark::DoNotOptimize(r.image.get());
  };
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1), dst(kHeight, kWidth, CV_8UC4);
  const double cx = kWidth / 2.0, cy = kHeight / 2.0, sector = M_PI / 3;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double r = std::hypot(x - cx, y - cy);
      double a = std::fmod(std::atan2(y - cy, x - cx) + 2 * M_PI, sector);
      if (a > sector / 2) a = sector - a;
      mx.at<float>(y, x) = static_cast<float>(cx + r * std::cos(a));
      my.at<float>(y, x) = static_cast<float>(cy + r * std::sin(a));
    }
  }
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  peer = [&] {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  };
#endif
  fxtest::TimeBesidePeer(state, ours, peer);
  if (failed) state.SkipWithError("nothing was handed over");
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(Bands(state)) + " bands");
}
BENCHMARK(BM_Facet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
