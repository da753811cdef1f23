/*
 * Works out how one flame particle starts, moves and looks. LoadFlameParams turns panel values
 * into per-step quantities for one picture size, and the other functions only read that result. A
 * birth draws its place and velocity first and its stage colours afterwards; AdvanceFlame then
 * ages and moves it, and LookOf derives the shown colour from the age and those stored colours.
 * The sequence of random draws shapes the picture, so reordering the draws changes later particles
 * too.
 */
#include "disintegration/flames/flame_particles.h"

#include <algorithm>
#include <cmath>

#include "shared/random/random_helpers.h"

namespace fx {
namespace {

StageColour ColourOf(float red, float green, float blue) { return {red * 255, green * 255, blue * 255, 255}; }

// A scale control held to at least 1; not a number counts as 1.
float AtLeastOne(float v) { return v >= 1 ? v : 1.0f; }

// Scales red, green and blue by the same factor 1 + t / 255, so the hue stays and a zero channel
// remains zero: t = 51 turns 200 into 240. Results may leave 0..255; LookOf clamps them when the
// colour is shown.
StageColour Varied(const StageColour& base, float variance) {
  if (!(variance > 0)) return base;
  const double t = RandomSigned() * variance * 255;
  const auto channel = [t](float c) { return ToFloat(c + t * static_cast<float>(c * 0.00392156862745098)); };
  return {channel(base.red), channel(base.green), channel(base.blue), ToFloat(255 + t)};
}

// trunc(wa a + wb b) >> 8: a blend whose weights sum to about 256.
int Blend(float a, float wa, float b, float wb) { return TruncToInt(wa * a + wb * b) >> 8; }

}  // namespace

FlameParams LoadFlameParams(const FlameControls& c, int width, int height, const Image* matte) {
  FlameParams p;
  p.quantity = c.quantity;
  p.quantity_spread = c.quantity * 0.1f;
  p.life = c.smoke_lifetime + c.hearth_lifetime + c.flame_lifetime;
  p.flame_end = c.hearth_lifetime + c.flame_lifetime;
  // Keeps the flame end below the life when the smoke lifetime adds nothing, because LookOf
  // divides by the difference of the two. Lifetimes of 9, 24 and 64 give a life of 97 and a flame
  // end of 33.
  if (!(p.flame_end < p.life)) p.flame_end = p.life - 1;
  p.disc_radius = ToFloat(width * static_cast<double>(c.position_radius) * 0.01);
  p.velocity_variance = c.velocity_variance * 0.01f;
  // The factor is 1 / 720, so the speed grows with the picture: a velocity of 8 gives 16 pixels a
  // step at width 1440. Acceleration and gravity are not scaled by the width.
  p.speed = ToFloat(width * 0.001388888888888889 * c.initial_velocity);
  p.acceleration = c.acceleration;
  const double direction = c.velocity_direction * 0.01745327777777778;
  p.direction_cos = static_cast<float>(std::cos(direction));
  p.direction_sin = static_cast<float>(std::sin(direction));
  p.turned_cos = static_cast<float>(std::cos(-direction));
  p.turned_sin = static_cast<float>(std::sin(-direction));
  p.gravity = c.gravity * 0.01f;
  const double gravity_angle = c.gravity_angle * 0.017453292522222223;
  p.gravity_cos = static_cast<float>(std::cos(gravity_angle));
  p.gravity_sin = static_cast<float>(std::sin(gravity_angle));
  p.friction = c.friction * 0.01f;
  p.hearth = ColourOf(c.hearth_red, c.hearth_green, c.hearth_blue);
  p.flame = ColourOf(c.flame_red, c.flame_green, c.flame_blue);
  p.smoke = ColourOf(c.smoke_red, c.smoke_green, c.smoke_blue);
  p.hearth_variance = c.hearth_variance * 0.01f;
  p.flame_variance = c.flame_variance * 0.01f;
  p.smoke_variance = c.smoke_variance * 0.01f;
  p.swirl_density = c.swirl_density;
  p.swirl_amplitude = c.swirl_amplitude;
  p.swirl_time_to_max = c.swirl_time_to_max;
  // The wind's direction is taken in pixels; a source and target less than
  // 0.00001 pixels apart give none.
  p.wind.source_x = width * c.wind_source.first;
  p.wind.source_y = height * c.wind_source.second;
  const float dx = ToFloat(width * static_cast<double>(c.wind_target.first - c.wind_source.first));
  const float dy = ToFloat(height * static_cast<double>(c.wind_target.second - c.wind_source.second));
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0.00001f) {
    p.wind.direction_x = dx / length;
    p.wind.direction_y = dy / length;
  }
  // The factor is pi / 360, which halves the spread: 30 degrees give the cosine of 15, about
  // 0.966.
  p.wind.threshold = static_cast<float>(std::cos(c.wind_spread * 0.008726646261111111));
  p.wind.strength = ToFloat(c.wind_speed * static_cast<double>(width) * 0.001388888888888889);
  p.flame_length = c.flame_length;
  p.smoke_billow = c.smoke_billow * 0.1f;
  p.smoke_amplitude = c.smoke_amplitude;
  p.hearth_lifetime = c.hearth_lifetime;
  p.to_flame = c.to_flame_rate * 0.1f;
  p.to_smoke = c.to_smoke_rate * 0.1f;
  p.matte = TruncToInt(c.use_birth_matte) != 0 ? matte : nullptr;
  p.fire_scale = AtLeastOne(c.fire_scale);
  p.smoke_radius = AtLeastOne(c.smoke_radius);
  return p;
}

FlameBirth DrawFlameBirth(const EmitterPoints& points, const FlameParams& params) {
  const int count = points.Count();
  const int index = points.RandomIndex();
  float x = points.X(index), y = points.Y(index);
  RandomInDisc(x, y, params.disc_radius);
  // The index also places the birth in time: of 5 points, index 4 gives f = 0 and index 0 gives
  // 0.8, so births are spread over the step.
  const float f = static_cast<float>(count - index - 1) / static_cast<float>(count);
  const float speed = params.speed + RandomFraction() * params.velocity_variance * params.speed;
  float vx = speed * params.direction_cos, vy = speed * params.direction_sin;
  JitterVelocity(vx, vy, 0, 0, 1);
  vx += params.gravity * params.gravity_cos * f;
  vy += params.gravity * params.gravity_sin * f;
  vx += params.acceleration * params.direction_cos * f;
  vy += params.acceleration * params.direction_sin * f;
  return {x + vx * f, y + vy * f, vx, vy};
}

void VaryStageColours(const FlameParams& params, FlameParticle& p) {
  p.hearth = Varied(params.hearth, params.hearth_variance);
  p.flame = Varied(params.flame, params.flame_variance);
  p.smoke = Varied(params.smoke, params.smoke_variance);
}

FlameLook LookOf(const FlameParticle& p, const FlameParams& params) {
  int g = 255;
  if (!(p.age <= params.hearth_lifetime)) {
    const float flame_end = static_cast<float>(p.flame_end);
    // Past the flame end q is held at 0, since a negative base has no real power for a fractional
    // exponent. With flame end 33, age 10 and exponent 5, q = 23 / 33 gives g = 41.
    const float q = std::max(0.0f, (flame_end - p.age) / flame_end);
    g = std::min(255, TruncToInt(std::pow(static_cast<double>(q), static_cast<double>(params.to_flame)) * 255));
  }
  // These weights sum to 255 while Blend divides by 256, so a full channel of 255 shows as 254.
  const float wg = static_cast<float>(g), wh = static_cast<float>(255 - g);
  const int fire[3] = {Blend(p.hearth.red, wg, p.flame.red, wh), Blend(p.hearth.green, wg, p.flame.green, wh),
                       Blend(p.hearth.blue, wg, p.flame.blue, wh)};
  if (p.age <= static_cast<float>(p.flame_end)) {
    return {{ClampByte(fire[0]), ClampByte(fire[1]), ClampByte(fire[2])}, false};
  }
  // A drawn particle is younger than its life, so q lies in (0, 1).
  const float life = static_cast<float>(p.life);
  const float q = (life - p.age) / (life - static_cast<float>(p.flame_end));
  const int b =
      std::clamp(TruncToInt(std::pow(static_cast<double>(q), static_cast<double>(params.to_smoke)) * 255), 0, 255);
  // The smoke's share. With life 97, flame end 33 and exponent 2, age 46 gives b = 161 and c = 95,
  // age 47 gives 155 and 101: the smoke kernel starts there.
  const int c = 256 - b;
  const float wb = static_cast<float>(b), wc = static_cast<float>(c);
  const auto smoky = [&](float smoke, int flame) { return ClampByte(Blend(smoke, wc, static_cast<float>(flame), wb)); };
  return {{smoky(p.smoke.red, fire[0]), smoky(p.smoke.green, fire[1]), smoky(p.smoke.blue, fire[2])}, c > 100};
}

bool AdvanceFlame(FlameParticle& p, const FlameParams& params, const GradientNoise& noise, float time) {
  p.age += 1;
  if (static_cast<double>(p.life) <= p.age) return false;
  p.previous_x = p.x;
  p.previous_y = p.y;
  // The age is already raised, so a particle that was at age 0 divides by 1; the tenth move gets a
  // tenth of the push.
  p.vx += params.acceleration * params.direction_cos / p.age;
  p.vy += params.acceleration * params.direction_sin / p.age;
  const float keep = 1 - params.friction;
  p.vx = keep * p.vx + params.gravity * params.gravity_cos;
  p.vy = keep * p.vy + params.gravity * params.gravity_sin;
  p.x += p.vx;
  p.y += p.vy;
  BlowWind(p.x, p.y, params.wind);
  const float d = params.swirl_density;
  if (!(d > 0.1f)) return true;
  const bool flaming = p.age <= static_cast<float>(p.flame_end);
  const float across = d * (flaming ? params.flame_length : params.smoke_billow);
  const double x = p.x * 0.001388888888888889, y = p.y * 0.001736111111111111;
  // Turns the position into the frame of the velocity direction, a along it and b across it. A
  // factor above 1 on b packs the noise tighter across, which draws the flames out along their
  // motion.
  const float a = ToFloat(d * (x * params.turned_cos - y * params.turned_sin));
  const float b = ToFloat(across * (x * params.turned_sin + y * params.turned_cos));
  const float c = ToFloat(time * static_cast<double>(d) * 0.04);
  const float time_to_max = params.swirl_time_to_max >= 1 ? params.swirl_time_to_max : 1.0f;
  float amplitude = params.swirl_amplitude * std::min(1.0f, p.age / time_to_max);
  if (!flaming) amplitude *= params.smoke_amplitude;
  const float k = amplitude * noise.GradientNoise3(a, b, c);
  // The offsets read the same noise field at another place, so l does not simply repeat k.
  const float l = amplitude * noise.GradientNoise3(ToFloat(a + 3.14), ToFloat(b + 2.71), ToFloat(c + 4.37));
  // Turned back into image axes. The position has already moved, so this swirl shows from the next
  // step on.
  p.vx += k * params.direction_cos - l * params.direction_sin;
  p.vy += k * params.direction_sin + l * params.direction_cos;
  return true;
}

}  // namespace fx
