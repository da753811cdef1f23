#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"
#ifdef FX_PEER_MAGICK
#include "film/unstep/unstep_peers.h"
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A plain copy of the frame into a new image, rows split over `threads`
// threads: the memory floor of a streaming filter.
void CopyFrame(const Image& input, int threads) {
  fxtest::ImagePtr copy(new Image(input.Width, input.Height));
  const auto rows = [&](int begin, int end) {
    for (int y = begin; y < end; ++y) std::memcpy(copy->Rows[y], input.Rows[y], 4 * static_cast<std::size_t>(input.Width));
  };
  if (threads <= 1) {
    rows(0, input.Height);
  } else {
    std::vector<std::thread> workers;
    const int per = input.Height / threads;
    for (int t = 0; t < threads; ++t) workers.emplace_back(rows, t * per, t + 1 == threads ? input.Height : (t + 1) * per);
    for (auto& w : workers) w.join();
  }
  benchmark::DoNotOptimize(copy->Rows[0]);
}

// Unstep over a 1920x1080 photograph-like frame at its defaults: range(0)
// the mode (0 noise, 1 shuffle), range(1) 1 for a single band, 0 for one
// band per hardware thread. Beside it, timed in turns: the plain copy of the
// frame on as many threads ("copy"), and ImageMagick's uniform noise or its
// spread over the area's reach on as many threads ("magick"). Run with
// OMP_WAIT_POLICY=passive, so that the peer's idle threads do not spin on
// the cores while ours run.
void BM_Unstep(benchmark::State& state) {
  fxtest::OperatorHarness unstep("UnstepOp", "UnstepPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  unstep.Connect("Input image", *input);
  const bool noise = state.range(0) == 0;
  unstep.Set("Mode", noise ? 0 : 1);
  const bool single = state.range(1) == 1;
  const fxtest::RunOptions options = single ? fxtest::Bands(1) : fxtest::RunOptions{};
  const int threads = single ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::function<void()> peer;
#ifdef FX_PEER_MAGICK
  fxtest::MagickPicture image(input->Bytes(), kWidth, kHeight, threads);
  peer = [&] {
    if (!(noise ? unstep_peers::UniformNoise(image) : unstep_peers::Spread(image, 2))) {
      state.SkipWithError("ImageMagick failed");
    }
  };
#endif
  fxtest::TimeInTurns(
      state,
      [&] {
        fxtest::RunResult r = unstep.Run(options);
        if (!r.image) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.image.get());
      },
      {{"copy", [&] { CopyFrame(*input, threads); }}, {"magick", peer}});
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Unstep)->ArgsProduct({{0, 1}, {1, 0}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
