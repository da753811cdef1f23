// MapResample over a 1920x1080 frame, on one thread and in one band per
// hardware thread, for a smooth swirl (magnified and squeezed regions) and a
// halving map (2x2 footprints). Where OpenCV was found, its remap with
// bilinear interpolation runs over the same maps as a rough peer, in turns
// with ours, and the ratio is printed (ours / peer): it takes one bilinear
// sample per pixel and averages no footprint, so it does less work. The peer
// runs on one thread beside one band, on its default threads beside many.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "host/testing/peer_ratio.h"
#include "shared/map_resample/map_resample.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace fx;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum MapKind { kSwirl = 0, kHalving = 1 };

struct Fixture {
  std::unique_ptr<Image, void (*)(Image*)> source{new Image(kWidth, kHeight), [](Image* i) { i->Recycle(); }};
  std::unique_ptr<Image, void (*)(Image*)> output{new Image(kWidth, kHeight), [](Image* i) { i->Recycle(); }};
  std::unique_ptr<SummedAreaTable> table;
  std::unique_ptr<SourceMap> map = MakeSourceMap(kWidth, kHeight);

  explicit Fixture(MapKind kind) {
    std::mt19937 gen(1);
    for (std::size_t b = 0; b < source->ByteCount(); ++b) source->Bytes()[b] = static_cast<std::uint8_t>(gen());
    table = BuildSummedAreaTable(source->Rows, kWidth, kHeight);
    const float cx = kWidth / 2.0f, cy = kHeight / 2.0f;
    for (int i = 0; i < kHeight; ++i)
      for (int j = 0; j < kWidth; ++j) {
        float x = 2.0f * j, y = 2.0f * i;
        if (kind == kSwirl) {
          const float dx = j - cx, dy = i - cy;
          const float r = std::hypot(dx, dy);
          const float a = std::atan2(dy, dx) + 2.0f * std::exp(-r / 300.0f);
          const float s = 0.6f + r / 1200.0f;
          x = cx + s * r * std::cos(a);
          y = cy + s * r * std::sin(a);
        }
        map->XRow(i)[j] = x;
        map->YRow(i)[j] = y;
      }
  }

  MapResampleParams Params() const { return {table.get(), map.get(), output.get(), kFillDuplicateEdges, -1}; }
};

int AllThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Arguments: map kind, band count (0: one per hardware thread).
void BM_MapResample(benchmark::State& state) {
  const Fixture f(static_cast<MapKind>(state.range(0)));
  const int bands = state.range(1) ? static_cast<int>(state.range(1)) : AllThreads();
  const MapResampleParams p = f.Params();
  const auto band = [&](int k) {
    const int begin = k * (kHeight / bands);
    MapResample(p, begin, k == bands - 1 ? kHeight : begin + kHeight / bands, [] { return false; });
  };
  const auto ours = [&] {
    if (bands == 1) {
      band(0);
    } else {
      std::vector<std::thread> threads;
      for (int k = 0; k < bands; ++k) threads.emplace_back(band, k);
      for (std::thread& t : threads) t.join();
    }
    FinishMapResample(p);
    benchmark::DoNotOptimize(f.output->Bytes());
  };
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(kHeight, kWidth, CV_8UC4, f.source->Bytes());
  cv::Mat mx(kHeight, kWidth, CV_32FC1), my(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i)
    for (int j = 0; j < kWidth; ++j) {
      mx.at<float>(i, j) = f.map->XRow(i)[j];
      my.at<float>(i, j) = f.map->YRow(i)[j];
    }
  cv::Mat dst(kHeight, kWidth, CV_8UC4);
  cv::setNumThreads(state.range(1) == 1 ? 1 : -1);
  peer = [&] {
    cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  };
#endif
  fxtest::TimeBesidePeer(state, ours, peer);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_MapResample)->ArgsProduct({{kSwirl, kHalving}, {1, 0}})->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
