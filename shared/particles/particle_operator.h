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
//   ...its parameters, its output prepared, CanvasWidth/CanvasHeight set...
//   EmitterPoints points;
//   points.Line(W * left.x, H * left.y, W * right.x, H * right.y);
//   const bool done = Simulate(request, points, {.preroll_steps = ..., .time = t});
//   ...its composite when done...
//   HandOver(request, OutputImage, output, done);
// and implements the three per-particle parts: EmitParticles, DrawParticle
// (called from the bands, on any worker thread) and AdvanceParticle.
#pragma once

#include <algorithm>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "shared/gradient_noise/gradient_noise.h"
#include "shared/particles/particle_birth.h"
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
  // Band k draws every live particle, in list order, clipped to its rows.
  void ProcessChunk(Request*, long k) override {
    const Band rows = BandRows(k);
    for (const Record* p = Particles.Live(); p; p = p->next) {
      if (Aborted()) return;
      DrawParticle(*p, rows);
    }
  }

 protected:
  using FrameOperator::FrameOperator;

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

  // One step at `time`: the births, then (when drawing) the bands over a
  // CanvasWidth x CanvasHeight picture, then the move, each stopping at a
  // raised abort flag. No emitter point: nothing happens. False when
  // aborted.
  bool Step(Request* request, const EmitterPoints& points, float time, bool draw) {
    if (points.Count() < 1) return true;
    if (Aborted() || !EmitParticles(points)) return false;
    if (draw) {
      SetUpBands(CanvasWidth, CanvasHeight);
      DoMultiProcess(request, ThreadCount);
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

  RecordPool<Record> Particles;
  GradientNoise Noise;
  ButtonFlag RestartFlag;
  ButtonFlag PrerollFlag;
  // The size of the picture the bands draw, set by Process before Simulate.
  int CanvasWidth = 0;
  int CanvasHeight = 0;

 private:
  bool seed_pending_ = true;
};

}  // namespace fx
