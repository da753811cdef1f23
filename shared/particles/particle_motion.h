// How particles move after each drawing: ageing and death, friction and
// gravity, the cone of wind and the swirl noise. All of it runs on the
// calling thread of Process, after the bands have drawn.
#pragma once

#include "shared/gradient_noise/gradient_noise.h"
#include "shared/particles/particle_pool.h"

namespace fx {

// Wind that pushes the particles in a cone about a direction: a particle
// whose direction from the source makes cosine c > threshold with it moves
// (its position, not its velocity) by strength * c * (c - threshold) /
// max(1 - threshold, 1e-6) along the direction. No wind unless strength >
// 0.0001.
struct WindCone {
  float source_x = 0, source_y = 0;  // pixels
  float direction_x = 0, direction_y = 0;  // unit, or (0, 0): no direction
  float threshold = 1;  // cos of half the spread
  float strength = 0;   // pixels per step at the cone's axis
};
// Moves the position (x, y) by the cone of wind.
void BlowWind(float& x, float& y, const WindCone& wind);
// The cone from the source toward the target (both in pixels); source and
// target on the same spot give no direction, so no particle is pushed.
WindCone WindBetween(float source_x, float source_y, float target_x, float target_y, float threshold,
                     float strength);

struct MotionParams {
  float friction = 0;  // fraction of the velocity lost per step
  float gravity = 0;   // pixels per step, added each step
  float gravity_cos = 0, gravity_sin = 1;
  WindCone wind;
  float swirl_density = 0;  // no swirl unless above 0.1
  float swirl_amplitude = 0;
  float swirl_time_to_max = 0;  // steps; below 1 counts as 1
};
// Gravity of strength `gravity` toward `degrees` (90 points down the image),
// converted with 3.141592654 / 180.
void AimGravity(MotionParams& m, float gravity, float degrees);

// Rain's bounce for one move: a sideways kick added to vx and a factor that
// scales vy, both before friction.
struct Kick {
  float sideways = 0;
  float factor = 1;
};

// age += 1; true while the particle lives on, that is while its lifetime and
// its extinction are both above its age.
bool AgeParticle(ParticleRecord& p);

// The move of a living particle: previous position = position; vx = (1 -
// friction)(vx + kick) + gravity cos, vy = (1 - friction)(vy * factor) +
// gravity sin; position += velocity; then the wind cone, then the swirl at
// the new position: with density d, the noise at (d x / 720, d y / 576,
// d time 0.04) and at that point offset by (3.14, 2.71, 4.35), times
// amplitude * min(1, age / time to max), is added to the velocity.
void MoveParticle(ParticleRecord& p, const MotionParams& m, const GradientNoise& noise, float time, Kick kick = {});

}  // namespace fx
