#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/testing/harness.h"
#if defined(FX_PEER_OPENCV) || defined(FX_PEER_MAGICK)
#include "filters/clean/clean_peers.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

fxtest::ImagePtr Picture() {
  return fxtest::MakeImage(kWidth, kHeight, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                        static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF)};
  });
}

int Threads(benchmark::State& state) {
  return state.range(1) > 0 ? static_cast<int>(state.range(1))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// range(0): the window's side (5, 15, 101); range(1): threads (0: one per
// hardware thread).
void BM_Clean(benchmark::State& state) {
  fxtest::OperatorHarness clean("CleanOp", "CleanPlugIn");
  auto input = Picture();
  clean.Connect("Input", *input);
  clean.Set("Filter size", (state.range(0) / 2 + 0.5) / kWidth);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state));
  for (auto _ : state) {
    fxtest::RunResult r = clean.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Clean)->ArgsProduct({{5, 15, 101}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_PEER_OPENCV
void BM_OpenCvMedianBlur(benchmark::State& state) {
  auto input = Picture();
  std::vector<std::uint8_t> out(input->ByteCount());
  for (auto _ : state) {
    clean_peers::OpenCvMedian(input->Bytes(), out.data(), kWidth, kHeight, static_cast<int>(state.range(0)),
                              state.range(1) == 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvMedianBlur)->ArgsProduct({{5, 15, 101}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef FX_PEER_MAGICK
// ImageMagick's median statistic gathers the whole window at every pixel,
// so its time grows with the window's area: about 5 s for 5 x 5 and a minute
// for 15 x 15 on one thread, and so about 45 minutes for 101 x 101, which is
// left out. Each runs once.
void BM_MagickMedian(benchmark::State& state) {
  auto input = Picture();
  fxtest::MagickPicture image(input->Bytes(), kWidth, kHeight, Threads(state));
  for (auto _ : state) {
    if (!clean_peers::MagickMedian(image, static_cast<int>(state.range(0)))) state.SkipWithError("ImageMagick failed");
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_MagickMedian)->ArgsProduct({{5, 15}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
