// Rover on a 1920x1080 frame at its defaults (the lens on the top-left
// corner) and with the lens centred and the surface effects on, on one band
// and on one band per hardware thread. Where OpenCV was found, its nearest
// counterpart runs in turns with ours on the same picture and the ratio is
// printed (ours / peer): a radial magnifier map of the same lens, computed
// per render over rows split by OpenCV's parallel loop, then cv::remap with
// bilinear sampling and duplicated edges (one thread beside one band, its
// default threads beside many).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// width, height, bands (0: one per hardware thread), centred with surface effects (1) or defaults (0).
void BM_Rover(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int bands = state.range(2) > 0 ? static_cast<int>(state.range(2))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const bool surface = state.range(3) != 0;
  fxtest::OperatorHarness rover("RoverOp", "RoverPlugIn");
  auto input = fxtest::MakeImage(width, height, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                        static_cast<std::uint8_t>(y * 3), 255};
  });
  rover.Connect("Input", *input);
  const float cx = surface ? 0.5f : 0.0f, cy = surface ? 0.5f : 0.0f;
  if (surface) {
    rover.SetPoint("Lens position", cx, cy);
    rover.Set("Use surface effects", 1);
    rover.Set("Light intensity", 20);
  }
  const fxtest::RunOptions options = fxtest::Bands(bands);
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(height, width, CV_8UC4, input->Bytes());
  cv::setNumThreads(state.range(2) == 1 ? 1 : -1);
  // The default lens: R' = W x (0.14 / 2 + 0.03), magnified 2 times.
  const float radius = width * 0.1f, centre_x = width * cx, centre_y = height * cy;
  peer = [&src, radius, centre_x, centre_y, width, height] {
    cv::Mat map_x(height, width, CV_32FC1), map_y(height, width, CV_32FC1);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        float* mx = map_x.ptr<float>(y);
        float* my = map_y.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
          const float dx = x - centre_x, dy = y - centre_y;
          const float d = std::sqrt(dx * dx + dy * dy);
          const float scale = d < radius ? 0.5f : 1.0f;
          mx[x] = centre_x + dx * scale;
          my[x] = centre_y + dy * scale;
        }
      }
    });
    cv::Mat out;
    cv::remap(src, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  };
#endif
  fxtest::TimeBesidePeer(
      state,
      [&] {
        fxtest::RunResult result = rover.Run(options);
        if (!result.image) state.SkipWithError("no output");
      },
      peer);
  state.SetItemsProcessed(state.iterations() * width * height);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_Rover)
    ->ArgNames({"w", "h", "bands", "surface"})
    ->ArgsProduct({{1920}, {1080}, {1, 0}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
