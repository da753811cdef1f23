// A small particle operator for the engine's tests and benchmark: smoke's
// births and moves with every parameter set directly, drawing points (into
// an accumulation layer composited over the input), streaks or puffs.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "host/host.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_motion.h"
#include "shared/particles/particle_operator.h"
#include "shared/random/random_helpers.h"

namespace fxtest {

// Process sets up what the overridden hooks read (Picture, row_step_, layer_) and then runs
// Simulate. The hooks take the rest from settings, which must therefore stay unchanged until
// Process returns.
class ParticleTestOp final : public fx::ParticleOperator<fx::ParticleRecord> {
 public:
  enum Kind { kPoint, kStreak, kPuff };
  struct Settings {
    float left_x = 0, left_y = 0, right_x = 0, right_y = 0;  // the emitter, in pixels
    fx::BirthParams birth;  // with the birth matte, when there is one
    fx::MotionParams motion;
    Kind kind = kPoint;
    int fade_mode = fx::kFadeColour;
    float intensity = 1, condensation = 0;
    bool draws_kernel = false;  // one RandomSigned per birth, as smoke's kernel size
    bool log_drawn = false;  // fill `drawn`
    fx::SquareKernel kernel{1, {257}};
    // Process works on a copy and replaces its time with the input's, so a time set here has no
    // effect.
    SimulationPlan plan;
  };
  // A particle drawn by the band that holds its head row.
  struct Drawn {
    // Points into the pool, where later steps change or recycle the record; age and faded are
    // therefore copies taken at the moment of drawing.
    const fx::ParticleRecord* record;
    float age;
    fx::FadedColour faded;
  };

  ParticleTestOp() : ParticleOperator(nullptr, nullptr, nullptr) {
    RestartButton = Button("Restart", "Kill");
    PrerollButton = Button("Preroll", "Prol");
    InputImage = ImageIn("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(nullptr);
  }

  void Process(Request* request) override {
    Image* input = fx::ImageOf(request, InputImage);
    Image* output = NewImage(request, input);
    row_step_ = fx::KernelRowStep(input->Aspect);
    SeedOnFirstCall();
    // Only points need the layer, so streaks and puffs skip the allocation. If it fails, the
    // output is handed over with false and nothing is simulated.
    if (settings.kind == kPoint && !layer_.Allocate(input->Width, input->Height)) {
      return HandOver(request, OutputImage, output, false);
    }
    fx::EmitterPoints points;
    if (!points.Allocated()) return HandOver(request, OutputImage, output, false);
    // DrawParticle dereferences the layer for kPoint alone, the one kind for which it is set.
    Picture = {input, output, settings.kind == kPoint ? &layer_ : nullptr};
    PrepareCanvas(request);
    points.Line(settings.left_x, settings.left_y, settings.right_x, settings.right_y);
    SimulationPlan plan = settings.plan;
    plan.time = static_cast<float>(request->GetInputTime(InputImage, 0));
    const bool done = Simulate(request, points, plan);
    if (done) CompositeCanvas(request);
    // Picture points at this request's images and at layer_, so it is cleared before the layer is
    // released.
    Picture = {};
    layer_.Release();
    HandOver(request, OutputImage, output, done);
  }

  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

  bool PrerollRaised() const { return PrerollFlag.Raised(); }
  const fx::RecordPool<fx::ParticleRecord>& Pool() const { return Particles; }

  Settings settings;
  std::vector<Drawn> drawn;
  // At each BeforeDrawing: the live count and how many had been drawn.
  std::vector<std::pair<long, std::size_t>> before_drawing;
  Input* RestartButton;
  Input* PrerollButton;
  Input* InputImage;
  Output* OutputImage;

 private:
  static constexpr fx::Reaction<ParticleTestOp> kReactions[] = {
      {.input = &ParticleTestOp::RestartButton, .flag = &ParticleTestOp::RestartFlag},
      {.input = &ParticleTestOp::PrerollButton, .flag = &ParticleTestOp::PrerollFlag}};

  bool EmitParticles(const fx::EmitterPoints& points) override {
    return fx::EmitStream(Particles, points, settings.birth, [this] { return Aborted(); },
                          [this](fx::ParticleRecord& p) {
                            // DrawParticle does not read this index: it stamps settings.kernel for
                            // each puff.
                            if (settings.draws_kernel) p.kernel = static_cast<int>(fx::RandomSigned() * 20 + 20);
                          });
  }

  void DrawParticle(const fx::ParticleRecord& p, fx::Band rows) override {
    if (!fx::WithinReach(p.x, p.y)) return;
    const fx::PixelPos head = fx::PixelOf(p.x, p.y);
    const fx::FadedColour faded = fx::Fade(p, settings.fade_mode);
    const int density = fx::ClampByte(fx::Density(p, faded.alpha, settings.intensity, settings.condensation));
    const fx::Rgb colour{fx::ClampByte(faded.red), fx::ClampByte(faded.green), fx::ClampByte(faded.blue)};
    // Bands are half-open: with bands 0..100 and 100..200, a head on row 100 is logged by the
    // second alone, even when the shape reaches into the first. The lock lets bands drawn in
    // parallel append, so the order of entries can depend on timing.
    if (settings.log_drawn && head.y >= rows.begin && head.y < rows.end) {
      std::lock_guard<std::mutex> lock(log_lock_);
      drawn.push_back({&p, p.age, faded});
    }
    switch (settings.kind) {
      case kPoint:
        fx::SplatPoint(*Picture.layer, head, colour, density, rows);
        break;
      case kStreak:
        // A head within reach says nothing about the tail, which has to pass the same test before
        // PixelOf. A streak dropped here may already have been logged.
        if (fx::WithinReach(p.previous_x, p.previous_y)) {
          const fx::PixelPos tail = fx::PixelOf(p.previous_x, p.previous_y);
          if (fx::StreakTouches(tail.y, head.y, rows)) {
            fx::AntialiasedStreak(*Picture.output, tail, head, colour, density, rows);
          }
        }
        break;
      case kPuff:
        fx::StampPuff(*Picture.output, settings.kernel, head, row_step_, colour, density, rows);
        break;
    }
  }

  // Reads drawn without log_lock_, so no band may still be drawing when this runs.
  void BeforeDrawing() override { before_drawing.emplace_back(Particles.LiveCount(), drawn.size()); }

  // Ageing comes first: a particle that dies at this step returns false and is not moved.
  bool AdvanceParticle(fx::ParticleRecord& p, float time) override {
    if (!fx::AgeParticle(p)) return false;
    fx::MoveParticle(p, settings.motion, Noise, time);
    return true;
  }

  fx::AccumulationBuffer layer_;
  int row_step_ = 1;
  std::mutex log_lock_;
};

}  // namespace fxtest
