// Whisk on a 1920 x 1080 frame at its defaults, the next frame the same
// picture moved by (3, 2). Whisk renders on the calling thread, so its runs
// on one band and on one band per hardware thread take the same time.
// Beside it, where OpenCV's video module is installed, the dense optical
// flow of the same two frames by Farneback's method and by DIS at its fast
// preset, on one thread and on all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"

#ifdef FX_HAVE_OPENCV_VIDEO
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Frames {
  fxtest::ImagePtr current = fxtest::TestPicture(kWidth, kHeight);
  fxtest::ImagePtr next = fxtest::MakeImage(kWidth, kHeight, [this](int x, int y) {
    return fxtest::PixelAt(*current, std::max(x - 3, 0), std::max(y - 2, 0));
  });
};

// Argument: band count (0: one per hardware thread).
void BM_Whisk(benchmark::State& state) {
  const int bands = fxtest::BenchmarkBands(state.range(0));
  Frames frames;
  fxtest::OperatorHarness whisk("WhiskOp", "WhiskPlugIn");
  whisk.ConnectFrames("First input", {frames.current.get(), frames.next.get()});
  for (auto _ : state) benchmark::DoNotOptimize(whisk.Run(fxtest::Bands(bands)).image);
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Whisk)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV_VIDEO
struct GreyFrames {
  Frames frames;
  cv::Mat current, next;
  GreyFrames() {
    cv::cvtColor(cv::Mat(kHeight, kWidth, CV_8UC4, frames.current->Bytes()), current, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(cv::Mat(kHeight, kWidth, CV_8UC4, frames.next->Bytes()), next, cv::COLOR_BGRA2GRAY);
  }
};

// Argument: thread count (0: OpenCV's default, all cores).
void BM_OpenCvFarnebackFlow(benchmark::State& state) {
  GreyFrames grey;
  cv::Mat flow;
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  for (auto _ : state) {
    cv::calcOpticalFlowFarneback(grey.next, grey.current, flow, 0.5, 4, 15, 3, 5, 1.2, 0);
    benchmark::DoNotOptimize(flow.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvFarnebackFlow)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvDisFlowFast(benchmark::State& state) {
  GreyFrames grey;
  cv::Mat flow;
  const int previous = cv::getNumThreads();
  cv::setNumThreads(state.range(0) ? static_cast<int>(state.range(0)) : -1);
  cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  for (auto _ : state) {
    dis->calc(grey.next, grey.current, flow);
    benchmark::DoNotOptimize(flow.data);
  }
  cv::setNumThreads(previous);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvDisFlowFast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
