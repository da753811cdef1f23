// Clean on a 1920x1080 photograph-like picture (opaque, as photographs
// are), on one band and on one band per hardware thread, in turns with the
// peers where they are installed, with the ratio (ours / peer): OpenCV's
// medianBlur (on one thread beside one band, on its default threads beside
// many) and ImageMagick's median statistic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/testing/harness.h"
#include "host/testing/render_benchmark.h"
#if defined(FX_PEER_OPENCV) || defined(FX_PEER_MAGICK)
#include "filters/clean/clean_peers.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

fxtest::ImagePtr Picture() {
  fxtest::ImagePtr picture = fxtest::TestPicture(kWidth, kHeight);
  for (std::size_t i = kAlpha; i < picture->ByteCount(); i += 4) picture->Bytes()[i] = 255;
  return picture;
}

// Ours, timed in turns with `peer` (none: alone).
void TimeClean(benchmark::State& state, const Image& input, const std::function<void()>& peer) {
  fxtest::OperatorHarness clean("CleanOp", "CleanPlugIn");
  clean.Connect("Input", const_cast<Image&>(input));
  clean.Set("Filter size", (state.range(0) / 2 + 0.5) / kWidth);
  fxtest::TimeRendersBesidePeer(state, clean, fxtest::BenchmarkBands(state.range(1)), peer, kWidth * kHeight);
}

// range(0): the window's side (3, 5, 7, 15, 101); range(1): threads (0: one
// per hardware thread).
void BM_Clean(benchmark::State& state) {
  const fxtest::ImagePtr input = Picture();
  std::function<void()> peer;
#ifdef FX_PEER_OPENCV
  std::vector<std::uint8_t> out(input->ByteCount());
  const int side = static_cast<int>(state.range(0));
  const bool one = state.range(1) == 1;
  peer = [&] { clean_peers::OpenCvMedian(input->Bytes(), out.data(), kWidth, kHeight, side, one); };
#endif
  TimeClean(state, *input, peer);
}
BENCHMARK(BM_Clean)->ArgsProduct({{3, 5, 7, 15, 101}, {1, 0}})->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef FX_PEER_MAGICK
// ImageMagick's median statistic gathers the whole window at every pixel,
// so its time grows with the window's area: seconds for 5 x 5 and about a
// minute for 15 x 15 on one thread; one turn each.
void BM_CleanBesideMagick(benchmark::State& state) {
  const fxtest::ImagePtr input = Picture();
  fxtest::MagickPicture image(input->Bytes(), kWidth, kHeight, fxtest::BenchmarkBands(state.range(1)));
  const int side = static_cast<int>(state.range(0));
  TimeClean(state, *input, [&] {
    if (!clean_peers::MagickMedian(image, side)) state.SkipWithError("ImageMagick failed");
  });
}
BENCHMARK(BM_CleanBesideMagick)
    ->ArgsProduct({{5, 15}, {1, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
