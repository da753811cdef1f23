// The simulation skeleton of the particle operators. An operator keeps its
// particles in the operator object and advances them by exactly one step per
// Process (plus the preroll steps when asked), whatever the request time:
// the time only feeds the swirl noise. A step emits on the calling thread,
// draws every live particle over the bands, then moves and ages them on the
// calling thread again, so the lists and records change only while no band
// runs.
//
// The operator's Process, after reading its inputs:
//   SeedOnFirstCall();
//   ...its parameters...
//   EmitterPoints points;
//   if (!points.Allocated()) return HandOver(request, OutputImage, output, false);
//   Picture = {input, output, layer or nullptr};
//   PrepareCanvas(request);
//   points.Line(W * left.x, H * left.y, W * right.x, H * right.y);
//   const bool done = Simulate(request, points, {.preroll_steps = ..., .time = t});
//   if (done) CompositeCanvas(request);
//   HandOver(request, OutputImage, output, done);
// and implements the three per-particle parts: EmitParticles, DrawParticle
// (called from the bands, on any worker thread) and AdvanceParticle, and
// may hook Restarted and BeforeDrawing (on the calling thread). The
// whole-picture work (the copy of the input or the clear of the layer, the
// composite) runs over the bands' rows too.
#pragma once

#include <algorithm>
#include <cstddef>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "shared/gradient_noise/gradient_noise.h"
#include "shared/particles/particle_birth.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_pool.h"

namespace fx {

// What an abort during the preroll does to the preroll flag: kept raised,
// so that the next Process prerolls again from the particles reached, or
// cleared (the rain operator).
enum class PrerollAbort { kKeepFlag, kClearFlag };

// A preroll runs at most this many steps, whatever the frame count asks.
inline constexpr long kMaxPrerollSteps = 1L << 20;

template <class Record>
class ParticleOperator : public FrameOperator {
 public:
  // Band k of the pass in Phase: the canvas prepared, the particles drawn or
  // the layer composited.
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(&Picture, k, &ParticleOperator::PrepareBand, &ParticleOperator::DrawBand,
                  &ParticleOperator::CompositeBand);
  }

 protected:
  using FrameOperator::FrameOperator;

  // The images of one Process. The particles draw on the output, which
  // starts as a copy of the input, or, with a layer, into the layer, which
  // starts cleared and is laid over the input into the output after the
  // step. The three have the same size.
  struct Canvas {
    const Image* input = nullptr;
    Image* output = nullptr;
    AccumulationBuffer* layer = nullptr;
  };

  // Before the steps: the layer cleared, or the input copied into the
  // output, over the bands' rows.
  void PrepareCanvas(Request* request) { RunPass(request, kPreparePass); }
  // After a completed step: the layer laid over the input into the output,
  // over the bands' rows; nothing without a layer.
  void CompositeCanvas(Request* request) {
    if (Picture.layer) RunPass(request, kCompositePass);
  }

  // The first Process of the operator (a reloaded operator is a new one)
  // seeds the swirl noise with 665, which seeds the calling thread's
  // generator too. Restart does not reseed.
  void SeedOnFirstCall() {
    if (!seed_pending_) return;
    Noise.SeedGradients(665);
    seed_pending_ = false;
  }

  struct SimulationPlan {
    long preroll_steps = 0;  // the steps of a raised preroll flag, at times 0, 1, ...
    PrerollAbort preroll_abort = PrerollAbort::kKeepFlag;
    float time = 0;  // of this Process' step
  };

  // A raised restart flag: cleared, every live particle recycled (the blocks
  // stay). A raised preroll flag: its steps, without drawing, then the flag
  // cleared. Then one step at plan.time, drawn. False when the render was
  // aborted on the way.
  bool Simulate(Request* request, const EmitterPoints& points, const SimulationPlan& plan) {
    if (RestartFlag.Raised()) {
      RestartFlag.Clear();
      Particles.RecycleParticles();
      Restarted();
    }
    if (PrerollFlag.Raised()) {
      const long steps = std::clamp(plan.preroll_steps, 0L, kMaxPrerollSteps);
      for (long i = 0; i < steps; ++i) {
        if (Aborted()) {
          if (plan.preroll_abort == PrerollAbort::kKeepFlag) return false;
          break;
        }
        Step(request, points, static_cast<float>(i), false);
      }
      PrerollFlag.Clear();
    }
    return Step(request, points, plan.time, true);
  }

  // One step at `time`: the births, then (when drawing) BeforeDrawing and the
  // bands over the picture, then the move, each stopping at a raised abort
  // flag. No emitter point: nothing happens. False when aborted.
  bool Step(Request* request, const EmitterPoints& points, float time, bool draw) {
    if (points.Count() < 1) return true;
    if (Aborted() || !EmitParticles(points)) return false;
    if (draw) {
      BeforeDrawing();
      RunPass(request, kDrawPass);
    }
    Particles.Sweep([this] { return Aborted(); }, [&](Record& p) { return AdvanceParticle(p, time); });
    return AbortFlag.load(std::memory_order_relaxed) == 0;
  }

  // The births of one step; polls Aborted() before each and returns false
  // when it was raised.
  virtual bool EmitParticles(const EmitterPoints& points) = 0;
  // Draws one particle into the rows of one band; runs in the bands.
  virtual void DrawParticle(const Record& p, Band rows) = 0;
  // Ages and moves one particle after the drawing; false when it dies.
  virtual bool AdvanceParticle(Record& p, float time) = 0;
  // After a restart recycled the particles.
  virtual void Restarted() {}
  // In a drawn step, after the births and before the bands draw, on the
  // calling thread: what is decided once for all bands.
  virtual void BeforeDrawing() {}

  RecordPool<Record> Particles;
  GradientNoise Noise;
  ButtonFlag RestartFlag;
  ButtonFlag PrerollFlag;
  // Set by Process before PrepareCanvas.
  Canvas Picture;

 private:
  enum Pass { kPreparePass = 1, kDrawPass = 2, kCompositePass = 3 };

  void RunPass(Request* request, int pass) {
    SetUpBands(Picture.output->Width, Picture.output->Height);
    Phase = pass;
    DoMultiProcess(request, ThreadCount);
  }

  void PrepareBand(const Canvas& c, long k) {
    const Band rows = BandRows(k);
    const std::size_t row_bytes = 4 * static_cast<std::size_t>(c.output->Width);
    for (int y = rows.begin; y < rows.end; ++y) {
      if (Aborted()) return;
      if (c.layer) {
        c.layer->ClearRow(y);
      } else {
        std::copy_n(c.input->Rows[y], row_bytes, c.output->Rows[y]);
      }
    }
  }

  // Every live particle, in list order, clipped to the band's rows.
  void DrawBand(const Canvas&, long k) {
    const Band rows = BandRows(k);
    for (const Record* p = Particles.Live(); p; p = p->next) {
      if (Aborted()) return;
      DrawParticle(*p, rows);
    }
  }

  void CompositeBand(const Canvas& c, long k) {
    const Band rows = BandRows(k);
    for (int y = rows.begin; y < rows.end; ++y) {
      if (Aborted()) return;
      CompositeLayerRow(*c.output, *c.layer, *c.input, y);
    }
  }

  bool seed_pending_ = true;
};

}  // namespace fx
