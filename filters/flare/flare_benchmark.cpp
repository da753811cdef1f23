#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "host/crt.h"
#include "host/testing/harness.h"
#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Threads(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One render of a 1920 x 1080 frame at the defaults: the test picture's
// bright disc is the light (tens of thousands of lit pixels, each splatting
// a 55 x 55 halo, a 41 x 41 glow and ten pairs of streaks).
// range(0): bands (0: one per hardware thread).
void BM_Flare(benchmark::State& state) {
  fxtest::OperatorHarness flare("FlareOp", "FlarePlugIn");
  auto lightmap = fxtest::TestPicture(kWidth, kHeight);
  flare.Connect("Lightmap", *lightmap);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state));
  for (auto _ : state) {
    crt::srand(1);
    fxtest::RunResult r = flare.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(Threads(state)) + " bands");
}
BENCHMARK(BM_Flare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// The peer of the halo and the glow: the prepared lightmap's colour convolved
// with a 55 x 55 and a 41 x 41 kernel by OpenCV's filter2D (which switches to
// a DFT for kernels this large). The streaks have no counterpart.
void BM_OpenCvFilter2D(benchmark::State& state) {
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  auto lightmap = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat bytes(kHeight, kWidth, CV_8UC4, lightmap->Bytes());
  cv::Mat planes, halo, glow;
  bytes.convertTo(planes, CV_32FC4);
  const cv::Mat halo_kernel = cv::Mat::ones(55, 55, CV_32F) / (55.0 * 55.0);
  const cv::Mat glow_kernel = cv::Mat::ones(41, 41, CV_32F) / (41.0 * 41.0);
  for (auto _ : state) {
    cv::filter2D(planes, halo, -1, halo_kernel);
    cv::filter2D(planes, glow, -1, glow_kernel);
    benchmark::DoNotOptimize(glow.data);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvFilter2D)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
