// The summed-area table and the footprint average over a 1920x1080 frame.
// Where OpenCV was found, its integral image (32-bit sums of the four
// channels) is timed beside the table build, in turns, and the ratio
// printed (ours / peer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "host/testing/peer_ratio.h"
#include "shared/area_sampler/area_sampler.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace fx;

struct Frame {
  int w, h;
  std::vector<std::uint8_t> px;
  std::vector<const std::uint8_t*> rows;
  Frame(int width, int height) : w(width), h(height), px(4 * static_cast<std::size_t>(width) * height), rows(height) {
    std::mt19937 gen(1);
    for (auto& b : px) b = static_cast<std::uint8_t>(gen());
    for (int y = 0; y < h; ++y) rows[y] = px.data() + 4 * static_cast<std::size_t>(w) * y;
  }
};

int Threads(long requested) {
  return requested > 0 ? static_cast<int>(requested) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The table of a frame, new each time as a render makes it: in one sweep on
// one thread, or in bands of rows and then of columns on `bands` threads.
std::unique_ptr<SummedAreaTable> Build(const Frame& f, int bands) {
  if (bands == 1) return BuildSummedAreaTable(f.rows.data(), f.w, f.h);
  auto table = NewSummedAreaTable(f.rows.data(), f.w, f.h);
  const auto pass = [&](bool rows) {
    std::vector<std::thread> threads;
    const int n = rows ? f.h : f.w;
    for (int k = 0; k < bands; ++k) {
      const int begin = k * (n / bands), end = k == bands - 1 ? n : begin + n / bands;
      threads.emplace_back([&, begin, end] {
        if (rows) {
          SumTableRows(*table, begin, end);
        } else {
          SumTableColumns(*table, begin, end);
        }
      });
    }
    for (std::thread& t : threads) t.join();
  };
  pass(true);
  pass(false);
  return table;
}

// Arguments: width, height, bands (0: one per hardware thread; the peer then
// runs with its default threads).
void BM_BuildTable(benchmark::State& state) {
  const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int bands = Threads(state.range(2));
  std::function<void()> peer;
#ifdef FX_HAVE_OPENCV
  const cv::Mat src(f.h, f.w, CV_8UC4, const_cast<std::uint8_t*>(f.px.data()));
  cv::setNumThreads(state.range(2) == 1 ? 1 : -1);
  peer = [&] {
    cv::Mat sums;
    cv::integral(src, sums, CV_32S);
    benchmark::DoNotOptimize(sums.data);
  };
#endif
  fxtest::TimeBesidePeer(state, [&] { benchmark::DoNotOptimize(Build(f, bands)); }, peer);
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_BuildTable)
    ->ArgsProduct({{1920}, {1080}, {1, 0}})
    ->ArgsProduct({{3840}, {2160}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One footprint of half-size r about every pixel of a 1920x1080 frame, in
// the given mode: r 0.3 is the bilinear case, 2 the interpolated table, 12
// whole pixels. Duplicate edges and inside footprints are the hot path;
// Black and Wrap add the border pieces along the frame's edges.
void BM_AreaSample(benchmark::State& state) {
  const Frame f(1920, 1080);
  const auto t = BuildSummedAreaTable(f.rows.data(), f.w, f.h);
  const float r = static_cast<float>(state.range(0)) / 10;
  const int mode = static_cast<int>(state.range(1));
  for (auto _ : state) {
    unsigned acc = 0;
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x)
        acc += AreaSample(*t, x - r - 0.5f, y - r - 0.5f, x + r - 0.5f, y + r - 0.5f, mode)[1];
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_AreaSample)
    ->ArgsProduct({{3, 20, 120}, {kFillDuplicateEdges, kFillBlack, kFillWrap}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
