// The particles of the flames: their record with a colour for each of the
// three stages they pass through by age (hearth, flame, smoke), the
// parameters scaled from the panel, the births along the emitter line, the
// colour a particle shows at its age, and its move. Births and moves draw
// from the calling thread's generator or change records: they belong on the
// calling thread of Process; the colour is read in the bands.
#pragma once

#include <utility>

#include "shared/gradient_noise/gradient_noise.h"
#include "shared/particles/particle_birth.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_motion.h"
#include "shared/particles/particle_pool.h"

class Image;

namespace fx {

// A colour on a 0..255 scale, not clamped when stored.
struct StageColour {
  float red = 0, green = 0, blue = 0, alpha = 0;
};

struct FlameParticle {
  float previous_x = 0, previous_y = 0;  // before the last move
  float x = 0, y = 0;                    // pixels
  float vx = 0, vy = 0;                  // pixels per step
  StageColour smoke, flame, hearth;
  float age = 0;      // steps lived
  int life = 0;       // it dies in the move where its age reaches this
  int flame_end = 0;  // the age after which it is smoke
  FlameParticle* next = nullptr;
};

// The controls of one request, as floats; points as fractions of the image.
struct FlameControls {
  float preroll_frames, quantity, position_radius;
  std::pair<float, float> left, right;
  float use_birth_matte, initial_velocity, velocity_variance, velocity_direction, acceleration;
  float gravity, gravity_angle, swirl_density, swirl_amplitude, swirl_time_to_max, friction, wind_speed;
  std::pair<float, float> wind_source, wind_target;
  float wind_spread;
  float hearth_red, hearth_green, hearth_blue, hearth_variance, hearth_lifetime, fire_scale, to_flame_rate;
  float flame_red, flame_green, flame_blue, flame_variance, flame_lifetime, flame_length, to_smoke_rate;
  float smoke_red, smoke_green, smoke_blue, smoke_variance, smoke_lifetime, smoke_billow, smoke_amplitude;
  float smoke_radius;
};

// The system's parameters, scaled from the controls at every Process.
struct FlameParams {
  // Births.
  float quantity = 0, quantity_spread = 0;
  float life = 0, flame_end = 0;  // before rounding
  float disc_radius = 0;
  float speed = 0, velocity_variance = 0, acceleration = 0;
  float direction_cos = 0, direction_sin = 0;  // of the velocity direction
  float turned_cos = 0, turned_sin = 0;        // of its negative
  float gravity = 0, gravity_cos = 0, gravity_sin = 0;
  StageColour hearth, flame, smoke;
  float hearth_variance = 0, flame_variance = 0, smoke_variance = 0;
  const Image* matte = nullptr;  // the birth matte when it is used and connected
  // Moves.
  float friction = 0;
  WindCone wind;
  float swirl_density = 0, swirl_amplitude = 0, swirl_time_to_max = 0;
  float flame_length = 0, smoke_billow = 0, smoke_amplitude = 0;
  // Colours and kernels.
  float hearth_lifetime = 0, to_flame = 0, to_smoke = 0;
  float fire_scale = 1, smoke_radius = 1;  // at least 1
};

// The parameters of a width x height picture; `matte` is the birth matte or
// null.
FlameParams LoadFlameParams(const FlameControls& c, int width, int height, const Image* matte);

// Where a candidate is born and how fast, drawn in this order: the emitter
// index (one draw), the disc about its point, the speed, JitterVelocity's two
// draws (with spread and variance 0, it keeps the velocity but for
// rounding). Then it is advanced by the sub-frame fraction f = (count - index
// - 1) / count of a step: gravity and acceleration times f are added to the
// velocity, and the velocity times f to the position.
struct FlameBirth {
  float x, y, vx, vy;
};
FlameBirth DrawFlameBirth(const EmitterPoints& points, const FlameParams& params);

// The stage colours of a birth: for hearth, flame and smoke in that order,
// the system's colour, varied, when that stage's variance is above 0, by t =
// RandomSigned * variance * 255 (one draw): each of red, green and blue c +
// t c / 255, alpha 255 + t.
void VaryStageColours(const FlameParams& params, FlameParticle& p);

// The births of one step: round(RandomAround(quantity, quantity * 0.1)) of
// them. Every candidate draws its birth; the birth matte may refuse it, and
// emission ends once more than 10 x the planned births were refused, when
// the life or the flame end rounds below 1, or when the pool cannot grow.
// Polls aborted() before each candidate; false when it was raised.
template <class Aborted>
bool EmitFlames(RecordPool<FlameParticle>& pool, const EmitterPoints& points, const FlameParams& params,
                Aborted&& aborted) {
  const long planned = PlannedBirths(params.quantity, params.quantity_spread);
  const int life = TruncToInt(static_cast<double>(params.life) + 0.5);
  const int flame_end = TruncToInt(static_cast<double>(params.flame_end) + 0.5);
  long born = 0, refused = 0;
  while (born < planned) {
    if (aborted()) return false;
    if (refused > 10 * planned || life < 1 || flame_end < 1) break;
    const FlameBirth b = DrawFlameBirth(points, params);
    if (params.matte && !MatteAllows(*params.matte, b.x, b.y)) {
      ++refused;
      continue;
    }
    FlameParticle* p = pool.TakeRecord();
    if (!p) break;
    p->previous_x = p->x = b.x;
    p->previous_y = p->y = b.y;
    p->vx = b.vx;
    p->vy = b.vy;
    p->life = life;
    p->flame_end = flame_end;
    VaryStageColours(params, *p);
    pool.PushLive(p);
    ++born;
  }
  return true;
}

// What a particle shows at its age: the hearth colour fading into the flame
// colour after the hearth lifetime (by ((flame end - age) / flame end) to the
// to-flame exponent), that fading into the smoke colour after the flame end
// (by ((life - age) / (life - flame end)) to the to-smoke exponent), each
// blend of weights summing to 255 or 256 shifted down by 8. Smoke that is
// more than 100 / 256 smoke colour uses the smoke kernel, the rest the fire
// kernel.
struct FlameLook {
  Rgb colour;
  bool smoke_kernel;
};
FlameLook LookOf(const FlameParticle& p, const FlameParams& params);

// age += 1; false when its life is reached (the particle dies). Otherwise
// the move: the acceleration fading as 1 / age, friction and gravity, the
// position moved by the velocity and pushed by the wind cone, then swirl
// noise in the frame of the velocity direction added to the velocity,
// stretched across by the flame length while it flames, by the billow once
// it is smoke.
bool AdvanceFlame(FlameParticle& p, const FlameParams& params, const GradientNoise& noise, float time);

}  // namespace fx
