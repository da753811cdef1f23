/*
 * Advances one particle by one step, with all state in the record passed in and none kept between
 * calls. Wind shifts the position directly and leaves no momentum, while gravity and swirl act
 * through the velocity and so carry over into later steps.
 */
#include "shared/particles/particle_motion.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

void Swirl(ParticleRecord& p, const MotionParams& m, const GradientNoise& noise, float time) {
  const float density = m.swirl_density;
  if (!(density > 0.1f)) return;
  const float time_to_max = m.swirl_time_to_max >= 1 ? m.swirl_time_to_max : 1.0f;
  const float u = density * p.x / 720, v = density * p.y / 576;
  const float w = static_cast<float>(density * time * 0.04);
  const float gx = noise.GradientNoise3(u, v, w);
  // The same noise field is read at a shifted point; without the shift gx would equal gy and every
  // push would lie on the diagonal.
  const float gy =
      noise.GradientNoise3(static_cast<float>(u + 3.14), static_cast<float>(v + 2.71), static_cast<float>(w + 4.35));
  const float a = m.swirl_amplitude * std::min(1.0f, p.age / time_to_max);
  p.vx += gx * a;
  p.vy += gy * a;
}

}  // namespace

void BlowWind(float& x, float& y, const WindCone& wind) {
  if (!(wind.strength > 0.0001f)) return;
  float dx = x - wind.source_x, dy = y - wind.source_y;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0) {
    dx /= length;
    dy /= length;
  }
  const float c = dx * wind.direction_x + dy * wind.direction_y;
  if (!(c > wind.threshold)) return;
  // With strength 2 and threshold 0.5, c = 1 gives 2 and c = 0.8 gives 0.96, falling to 0 at the
  // cone's edge.
  const float push = wind.strength * (c * (c - wind.threshold) / std::max(1 - wind.threshold, 1e-6f));
  x += push * wind.direction_x;
  y += push * wind.direction_y;
}

WindCone WindBetween(float source_x, float source_y, float target_x, float target_y, float threshold,
                     float strength) {
  WindCone wind{source_x, source_y, 0, 0, threshold, strength};
  const float dx = target_x - source_x, dy = target_y - source_y;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0) {
    wind.direction_x = dx / length;
    wind.direction_y = dy / length;
  }
  return wind;
}

void AimGravity(MotionParams& m, float gravity, float degrees) {
  const double radians = degrees * 0.017453292522222223;
  m.gravity = gravity;
  m.gravity_cos = static_cast<float>(std::cos(radians));
  m.gravity_sin = static_cast<float>(std::sin(radians));
}

bool AgeParticle(ParticleRecord& p) {
  p.age += 1;
  return static_cast<float>(p.lifetime) > p.age && static_cast<float>(p.extinction) > p.age;
}

void MoveParticle(ParticleRecord& p, const MotionParams& m, const GradientNoise& noise, float time, Kick kick) {
  p.previous_x = p.x;
  p.previous_y = p.y;
  const float keep = 1 - m.friction;
  // Gravity is added after friction, so the velocity settles at gravity / friction: 0.5 and 0.1
  // tend to 5 pixels per step.
  p.vx = keep * (p.vx + kick.sideways) + m.gravity * m.gravity_cos;
  p.vy = keep * (p.vy * kick.factor) + m.gravity * m.gravity_sin;
  p.x += p.vx;
  p.y += p.vy;
  BlowWind(p.x, p.y, m.wind);
  // Runs last, so this change first moves the particle in the next call, after friction has damped
  // it.
  Swirl(p, m, noise, time);
}

}  // namespace fx
