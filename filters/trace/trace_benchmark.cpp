// Trace on a 2K frame, on one band and on one band per hardware thread, in
// turns with two peers, with the ratio (ours / peer): the plain copy of the
// frame through the host (Clean with no window: a new image, its rows
// copied in the same bands, handed over), and where OpenCV was found, the
// same contours by its threshold and 2 x 2 dilate and erode (on one thread
// beside one band, on its default threads beside many).
#include <benchmark/benchmark.h>

#include <functional>

#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// range(0): bands (0: one per hardware thread).
void BM_TraceBesideCopy(benchmark::State& state) {
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness trace("TraceOp", "TracePlugIn");
  fxtest::OperatorHarness copy("CleanOp", "CleanPlugIn");
  trace.Connect("Input", *input);
  copy.Connect("Input", *input);
  const int bands = fxtest::BenchmarkBands(state.range(0));
  fxtest::TimeRendersBesidePeer(state, trace, bands, [&] { copy.Run(fxtest::Bands(bands)); }, kWidth * kHeight);
}
BENCHMARK(BM_TraceBesideCopy)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TraceBesideOpenCv(benchmark::State& state) {
  const fxtest::ImagePtr input = fxtest::TestPicture(kWidth, kHeight);
  fxtest::OperatorHarness trace("TraceOp", "TracePlugIn");
  trace.Connect("Input", *input);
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
  fxtest::TimeRendersBesidePeer(state, trace, fxtest::BenchmarkBands(state.range(0)), peer, kWidth * kHeight);
}
BENCHMARK(BM_TraceBesideOpenCv)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
