// Trace on a 2K frame, on one band and on one band per hardware thread, in
// turns with two peers, with the ratio (ours / peer): the plain copy of the
// frame through the host (Clean with no window: a new image, its rows
// copied in the same bands, handed over), and where OpenCV was found, the
// same contours by its threshold and 2 x 2 dilate and erode (on one thread
// beside one band, on its default threads beside many).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

int Bands(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// range(0): bands (0: one per hardware thread).
void BM_TraceBesideCopy(benchmark::State& state) {
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness trace("TraceOp", "TracePlugIn");
  fxtest::OperatorHarness copy("CleanOp", "CleanPlugIn");
  trace.Connect("Input", *input);
  copy.Connect("Input", *input);
  const fxtest::RunOptions options = fxtest::Bands(Bands(state));
  bool failed = false;
  const auto run = [&](fxtest::OperatorHarness& op) {
    const fxtest::RunResult r = op.Run(options);
    failed = failed || !r.image;
  };
  fxtest::TimeBesidePeer(state, [&] { run(trace); }, [&] { run(copy); });
  if (failed) state.SkipWithError("no picture");
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_TraceBesideCopy)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TraceBesideOpenCv(benchmark::State& state) {
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness trace("TraceOp", "TracePlugIn");
  trace.Connect("Input", *input);
  const fxtest::RunOptions options = fxtest::Bands(Bands(state));
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  const cv::Mat src(kHeight, kWidth, CV_8UC4, input->Bytes());
  const cv::Mat cell = cv::Mat::ones(2, 2, CV_8U);
  peer = [&src, &cell] {
    cv::Mat above, grown, shrunk, contours;
    cv::threshold(src, above, 127, 255, cv::THRESH_BINARY);
    cv::dilate(above, grown, cell, cv::Point(0, 0));
    cv::erode(above, shrunk, cell, cv::Point(0, 0));
    cv::absdiff(grown, shrunk, contours);
    benchmark::DoNotOptimize(contours.data);
  };
#endif
  bool failed = false;
  fxtest::TimeBesidePeer(
      state,
      [&] {
        const fxtest::RunResult r = trace.Run(options);
        failed = failed || !r.image;
      },
      peer);
  if (failed) state.SkipWithError("no picture");
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_TraceBesideOpenCv)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
