// Lightning on a 1920 x 1080 frame at its defaults and with the widest
// airglow the panel shows ("Airglow radius" 1: 800 pixels, 1601 taps), in
// one band and in as many bands as the machine has threads. The airglow's
// two scatters are the cost: the main channel's lit pixels times the taps
// along the rows, then every glowing pixel times the taps down the columns.
//
// Beside it at the defaults, where ImageMagick is installed, its peer in
// turns: the same bolt's paths drawn as polylines of the brushes' widths, the
// main channel blurred by ImageMagick's separable Gaussian of the same radius
// and sigma, and both added to the picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/crt.h"
#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"
#include "nature/lightning/bolt.h"
#ifdef FX_PEER_MAGICK
#include "nature/lightning/lightning_peer.h"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Threads(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#ifdef FX_PEER_MAGICK
// The default bolt's paths, drawn the way the operator draws them.
struct Strokes {
  lightning_peer::Stroke main;
  std::vector<lightning_peer::Stroke> branches;
};
Strokes DefaultBolt() {
  using namespace lightning;
  const double u = kWidth / 720.0;
  const auto subdivide = [](Path path, double push) {
    for (int level = 1; level <= kSubdivisionLevels; ++level) path = SubdivideOnce(path, LevelPush(push, level));
    return path;
  };
  crt::srand(100);
  WobbleProfile(kWidth, 0);
  WobbleProfile(kHeight, 0);
  Strokes s;
  s.main = {subdivide(MainPath({0.05f * kWidth, 0.05f * kHeight}, {0.95f * kWidth, 0.95f * kHeight}), 20 * u),
            12 * u};
  for (const Branch& b : PickBranches(s.main.path, {0.1, 0.1, 20, 50})) {
    const Path path = subdivide({b.start, b.end}, 6 * u);
    s.branches.push_back({path, 5 * u});
    for (const Branch& sub : PickBranches(path, {0.15, 0.15, 20, 50})) {
      s.branches.push_back({subdivide({sub.start, sub.end}, 3 * u), 0.2 * u});
    }
  }
  return s;
}
#endif

// range(0): bands (0: one per hardware thread); range(1): "Airglow radius"
// in hundredths.
void BM_Lightning(benchmark::State& state) {
  fxtest::OperatorHarness lightning("LightningOp", "LightningPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  lightning.Connect("Input", *input);
  const double radius = state.range(1) / 100.0;
  lightning.Set("Airglow radius", radius);
  const fxtest::RunOptions options = fxtest::Bands(Threads(state));
  const std::function<void()> ours = [&] {
    fxtest::RunResult r = lightning.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  };
  std::function<void()> peer;
#ifdef FX_PEER_MAGICK
  // At the defaults only: ImageMagick's blur over the widest airglow takes
  // half a minute a frame.
  const Strokes strokes = DefaultBolt();
  std::unique_ptr<lightning_peer::MagickBolt> magick;
  if (state.range(1) == 10) {
    magick = std::make_unique<lightning_peer::MagickBolt>(input->Bytes(), kWidth, kHeight, Threads(state));
    peer = [&] {
      if (!magick->Render(strokes.main, strokes.branches, radius * 300 * kWidth / 720.0)) {
        state.SkipWithError("ImageMagick failed");
      }
    };
  }
#endif
  fxtest::TimeBesidePeer(state, ours, peer);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Lightning)
    ->ArgsProduct({{1, 0}, {10, 100}})
    ->ArgNames({"bands", "glow"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
