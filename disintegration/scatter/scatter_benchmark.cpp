// Scatter on 1920 x 1080 at its defaults, on one band and on one band per
// hardware thread: a frame of the running simulation (the gathering, the
// output and one move), and the first frame, which also seeds, draws the
// table and resets every particle. Where OpenCV is installed, the peer for
// the cost of one frame of pixels displaced at random runs in turns with a
// frame and the ratio is printed (ours / peer): a remap of the picture
// through a random map, nearest pixel, as a spread filter does, on one
// thread beside one band, on its default threads beside many.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "host/crt.h"
#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"
#include "host/testing/peer_ratio.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Argument: band count (0: one per hardware thread).
void BM_ScatterFrame(benchmark::State& state) {
  const int bands = fxtest::BenchmarkBands(state.range(0));
  auto input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
  scatter.Connect("Input", *input);
  benchmark::DoNotOptimize(scatter.Run(fxtest::Bands(bands)).image);
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1), spread(kHeight, kWidth, CV_8UC4);
  crt::Generator generator(665);
  for (int i = 0; i < kHeight; ++i) {
    for (int j = 0; j < kWidth; ++j) {
      mx.at<float>(i, j) = static_cast<float>(j + generator.next() % 9 - 4);
      my.at<float>(i, j) = static_cast<float>(i + generator.next() % 9 - 4);
    }
  }
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  peer = [&] {
    cv::remap(src, spread, mx, my, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(spread.data);
  };
#endif
  double time = 1;
  fxtest::TimeBesidePeer(
      state,
      [&] {
        fxtest::RunOptions options = fxtest::Bands(bands);
        options.time = time++;
        if (!scatter.Run(options).image) state.SkipWithError("no output");
      },
      peer);
#ifdef FX_HAVE_OPENCV
  cv::setNumThreads(previous);
#endif
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ScatterFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ScatterFirstFrame(benchmark::State& state) {
  const int bands = fxtest::BenchmarkBands(state.range(0));
  auto input = fxtest::TestPicture(kWidth, kHeight);
  std::optional<fxtest::OperatorHarness> scatter;
  for (auto _ : state) {
    state.PauseTiming();
    scatter.reset();
    scatter.emplace("ScatterOp", "ScatterPlugIn");
    scatter->Connect("Input", *input);
    state.ResumeTiming();
    benchmark::DoNotOptimize(scatter->Run(fxtest::Bands(bands)).image);
  }
  scatter.reset();
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ScatterFirstFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
