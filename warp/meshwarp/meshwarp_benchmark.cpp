// Meshwarp rendering a 1920 x 1080 frame as the document renders, at its
// defaults, on one band and on one band per hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "host/preview.h"
#include "host/testing/harness.h"

namespace {

void BM_MeshwarpDefaults(benchmark::State& state) {
  const int bands = state.range(0) == 0 ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::ImagePtr picture = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness meshwarp("MeshwarpOp", "MeshwarpPlugIn");
  meshwarp.Connect("S(ource)", *picture);
  meshwarp.Connect("D(est)", *picture);
  meshwarp.Doc().DocumentBusy = 1;
  for (auto _ : state) benchmark::DoNotOptimize(meshwarp.Run(fxtest::Bands(bands)).image);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_MeshwarpDefaults)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The editor's overlay over a 1920 x 1080 preview holding twelve curve pairs
// of four segments drawn with the pointer: a full redraw (with the line-pair
// arrows or without), and one step of a drag (the XOR layer erased, the
// anchor moved, the layer drawn again). One thread: the editor draws on the
// host's calling thread.
struct OverlayRig {
  OverlayRig() {
    meshwarp.Connect("S(ource)", *picture);
    meshwarp.Connect("D(est)", *picture);
    view.SetPicture(picture.get());
    view.Show(meshwarp.Op());
    view.Redraw();
    meshwarp.Change("GET TOOL BAR", 1);
    const auto click = [this](float x, float y) {
      view.Press(x, y);
      view.Release(x, y);
    };
    const auto tool = [&](int k) { click((30.0f + 48.0f * static_cast<float>(k)) / 1920, 30.0f / 1080); };
    for (int c = 0; c < 12; ++c) {
      tool(8);  // the new-curve tool
      for (int a = 0; a < 5; ++a) click(0.1f + 0.2f * static_cast<float>(a), 0.1f + 0.07f * static_cast<float>(c));
    }
    tool(1);  // pick and move
  }
  OperatorControl* Control() { return view.Controls()[0]; }

  const fxtest::ImagePtr picture = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness meshwarp{"MeshwarpOp", "MeshwarpPlugIn"};
  PreviewView view{1920, 1080};
};

void BM_MeshwarpOverlayRedraw(benchmark::State& state) {
  OverlayRig rig;
  rig.meshwarp.Change("Draw Arrows", static_cast<double>(state.range(0)));
  for (auto _ : state) {
    rig.meshwarp.Op().DrawControls(rig.Control(), &rig.view.Dc(), &rig.view.Info(), 0);
    rig.view.Dc().ClearCalls();
  }
}
BENCHMARK(BM_MeshwarpOverlayRedraw)->ArgName("arrows")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MeshwarpOverlayDragStep(benchmark::State& state) {
  OverlayRig rig;
  rig.view.Press(0.5f, 0.1f);  // the middle anchor of the first curve
  float y = 0.1f;
  for (auto _ : state) {
    y = y > 0.3f ? 0.1f : y + 0.001f;
    rig.view.Move(0.5f, y);
    rig.view.Dc().ClearCalls();
  }
  rig.view.Release(0.5f, y);
}
BENCHMARK(BM_MeshwarpOverlayDragStep)->Unit(benchmark::kMicrosecond);
