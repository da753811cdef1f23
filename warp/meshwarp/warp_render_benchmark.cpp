// The warp render on a 1920 x 1080 frame, on one band and on one band per
// hardware thread: at the operator's defaults (no curves: the grid and the
// resampling alone), a warp along twelve bent curve pairs, and the morph of
// the same pairs. Where OpenCV was found, its remap with bilinear
// interpolation over the frame runs as a rough peer of the resample stage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#include "warp/meshwarp/warp_test_operator.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace meshwarp;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum Scene { kDefaults = 0, kCurves = 1, kMorphCurves = 2 };

int Bands(long threads) { return threads == 1 ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Twelve bent curves of three segments around the centre, each destination
// turned and pulled in a little.
void AddBentPairs(ShapeState& state) {
  for (int k = 0; k < 12; ++k) {
    const float a = static_cast<float>(k) * 0.5236f;
    const auto curve = [a](float turn, float scale) {
      auto c = std::make_unique<Curve>();
      for (int p = 0; p <= 9; ++p) {
        const float r = scale * (0.1f + 0.035f * static_cast<float>(p));
        const float t = a + turn + 0.12f * static_cast<float>(p) + (p % 3 ? 0.08f : 0.0f);
        c->points.push_back({0.5f + r * std::cos(t), 0.5f + r * std::sin(t), kFree});
      }
      c->capacity = c->count();
      return c;
    };
    CurvePtr s = curve(0, 1);
    CurvePtr d = curve(0.15f, 0.9f);
    s->group = d->group = k % 3;
    testing::AddPair(state, std::move(s), std::move(d));
  }
  state.groupMove = {1, 0.7f, 0.4f, 0, 0, 0, 0};
  state.groupMix = {0.2f, 0.6f, 1, 0, 0, 0, 0};
}

void BM_WarpRender(benchmark::State& bench) {
  const fxtest::ImagePtr source = fxtest::TestPicture(kWidth, kHeight);
  const fxtest::ImagePtr dest = fxtest::TestPicture(kWidth, kHeight);
  testing::WarpTestOp op;
  op.SourceImage->Connect(source.get());
  op.DestImage->Connect(dest.get());
  // The operator's defaults: "S to D", "Duplicate Edges", under-sample 16.
  op.state->fillMode = fx::kFillDuplicateEdges;
  const auto scene = static_cast<Scene>(bench.range(0));
  if (scene != kDefaults) AddBentPairs(*op.state);
  if (scene == kMorphCurves) op.state->direction = kMorph;
  const int bands = Bands(bench.range(1));
  setenv("NUM_PROC_ZQ", std::to_string(bands).c_str(), 1);
  for (auto _ : bench) {
    Request request;
    RunRequest(op, request);
    benchmark::DoNotOptimize(request.OutputData(op.OutputImage));
  }
  unsetenv("NUM_PROC_ZQ");
  const auto list = BuildLinePairs(*op.state, op.state->direction);
  bench.counters["bands"] = bands;
  bench.counters["line_pairs"] = list ? static_cast<double>(list->pairs.size()) : 0;
}
BENCHMARK(BM_WarpRender)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{kDefaults, kCurves, kMorphCurves}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef FX_HAVE_OPENCV
void BM_OpenCvRemap(benchmark::State& bench) {
  cv::setNumThreads(bench.range(0) == 1 ? 1 : -1);
  cv::Mat in(kHeight, kWidth, CV_8UC4, cv::Scalar(30, 90, 150, 255));
  cv::Mat mapX(kHeight, kWidth, CV_32FC1), mapY(kHeight, kWidth, CV_32FC1), out;
  for (int i = 0; i < kHeight; ++i)
    for (int j = 0; j < kWidth; ++j) {
      mapX.at<float>(i, j) = static_cast<float>(j) + 0.3f * std::sin(i * 0.01f);
      mapY.at<float>(i, j) = static_cast<float>(i) + 0.3f * std::cos(j * 0.01f);
    }
  for (auto _ : bench) {
    cv::remap(in, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvRemap)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
