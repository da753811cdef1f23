#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "filters/glint/glint_ghosts.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Threads(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One render of a 1920 x 1080 frame at the defaults: the ghosts of the
// first lens that its rays reach, each traced by every band.
// range(0): bands (0: one per hardware thread).
void BM_Glint(benchmark::State& state) {
  fxtest::OperatorHarness glint("GlintOp", "GlintPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  glint.Connect("Input", *input);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state));
  for (auto _ : state) {
    fxtest::RunResult r = glint.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(Threads(state)) + " bands");
}
BENCHMARK(BM_Glint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// The peer: the same ghosts filled flat by OpenCV's fillConvexPoly at twice
// the resolution, brought down by area averaging and added to the picture
// (no falloff, highlight or boost).
void BM_OpenCvFillConvexPoly(benchmark::State& state) {
  cv::setNumThreads(state.range(0) == 1 ? 1 : -1);
  auto input = fxtest::TestPicture(kWidth, kHeight);
  const cv::Mat picture(kHeight, kWidth, CV_8UC4, input->Bytes());
  std::array<glint::LensPrescription, glint::kLensCount> lenses = glint::BuiltInLenses();
  glint::NormaliseLens(lenses[0]);
  const glint::GhostParams p{0.02f, 5, -0.8f, -0.8f, 0.8f, 0.8f, 0.2f, 6.0f, 1.0f, 1.0f, 0.5f, 0, 0, false, 0};
  std::vector<std::vector<cv::Point>> ghosts;
  constexpr int kShift = 4;  // fixed-point vertices, sixteenths of a supersample
  for (int i = 0; i < lenses[0].count; ++i) {
    glint::Ghost g;
    if (!glint::TraceGhost(lenses[0], i, p, g)) continue;
    std::vector<cv::Point> v;
    for (int j = 0; j < g.polygon.count; ++j) {
      v.emplace_back(static_cast<int>((g.polygon.v[j].x + 1) * kWidth * (1 << kShift)),
                     static_cast<int>((g.polygon.v[j].y + 1) * kHeight * (1 << kShift)));
    }
    ghosts.push_back(std::move(v));
  }
  cv::Mat planes(2 * kHeight, 2 * kWidth, CV_16UC4), layer(planes.size(), CV_16UC4), small, sum;
  const cv::Rect whole(0, 0, planes.cols, planes.rows);
  for (auto _ : state) {
    planes.setTo(cv::Scalar::all(0));
    for (const std::vector<cv::Point>& ghost : ghosts) {
      // Filled in a layer over the ghost's box, then added.
      cv::Rect box = cv::boundingRect(ghost);
      box = cv::Rect(box.x >> kShift, box.y >> kShift, (box.width >> kShift) + 2, (box.height >> kShift) + 2) & whole;
      if (box.empty()) continue;
      std::vector<cv::Point> local;
      for (const cv::Point& q : ghost) local.emplace_back(q.x - (box.x << kShift), q.y - (box.y << kShift));
      cv::Mat part = layer(box);
      part.setTo(cv::Scalar::all(0));
      cv::fillConvexPoly(part, local, cv::Scalar(40, 80, 120, 0), cv::LINE_8, kShift);
      planes(box) += part;
    }
    cv::resize(planes, small, picture.size(), 0, 0, cv::INTER_AREA);
    small.convertTo(sum, CV_8UC4);
    cv::add(picture, sum, sum);
    benchmark::DoNotOptimize(sum.data);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvFillConvexPoly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
