/*
 * Turns source positions into integer pixels along a line and makes the random draws that start a
 * particle there. EmitterPoints::Line fills one buffer, from which RandomPoint and RandomIndex
 * pick; DrawStreamMotion chains the point, the disc and the velocity jitter into one birth. The
 * draws come from one shared sequence, so adding, dropping or swapping a draw changes the
 * particles that follow.
 */
#include "shared/particles/particle_birth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "shared/particles/line_walk.h"
#include "shared/random/random_helpers.h"

namespace fx {
namespace {

// Without a cap an infinite x would be redrawn for ever: inf - inf is NaN, which no comparison
// with the radius accepts.
constexpr int kMaxDiscRounds = 64;
constexpr int kMaxLifespanDraws = 64;

// Truncating after adding 0.5 rounds negatives upwards: -0.6 gives trunc(-0.1) = 0 and -2 gives
// trunc(-1.5) = -1.
int RoundToInt(double v) { return TruncToInt(v + 0.5); }

// An emitter end point rounded to a pixel: NaN counts as 0, and the
// coordinate is clamped to +-2^30 first.
std::int64_t RoundEnd(float v) {
  if (std::isnan(v)) return 0;
  return RoundToInt(std::clamp(v, -kMaxEmitterCoordinate, kMaxEmitterCoordinate));
}

}  // namespace

int EmitterLine(std::span<const float> xs, std::span<const float> ys, float* out_x, float* out_y, int capacity) {
  const std::size_t n = std::min(xs.size(), ys.size());
  if (n == 0 || capacity <= 0) return 0;
  if (n == 1) {
    out_x[0] = xs[0];
    out_y[0] = ys[0];
    return 1;
  }
  int count = 0;
  const auto put = [&](std::int64_t x, std::int64_t y) {
    out_x[count] = static_cast<float>(x);
    out_y[count] = static_cast<float>(y);
    ++count;
  };
  for (std::size_t s = 0; s + 1 < n && count < capacity; ++s) {
    LineWalk walk(RoundEnd(xs[s]), RoundEnd(ys[s]), RoundEnd(xs[s + 1]), RoundEnd(ys[s + 1]));
    if (walk.major == 0) {
      put(walk.x, walk.y);
      // The loop has tested for room for one point only, so the second copy needs its own test.
      if (count < capacity) put(walk.x, walk.y);
      continue;
    }
    // i runs to major inclusive, so a joint between two segments is written by both.
    for (long long i = 0; i <= walk.major && count < capacity; ++i, walk.Step()) put(walk.x, walk.y);
  }
  return count;
}

void EmitterPoints::Line(float x0, float y0, float x1, float y1) {
  const float xs[] = {x0, x1};
  const float ys[] = {y0, y1};
  count_ = Allocated() ? EmitterLine(xs, ys, xy_.get(), xy_.get() + kEmitterCapacity, kEmitterCapacity) : 0;
}

std::pair<float, float> EmitterPoints::RandomPoint() const {
  // Line must have left a point: with a count of 0 the index would be -1.
  const int index = std::min(TruncToInt(RandomFraction() * static_cast<float>(count_)), count_ - 1);
  return {X(index), Y(index)};
}

int EmitterPoints::RandomIndex() const {
  return std::min(TruncToInt(RandomFraction() * static_cast<float>(count_)), count_ - 1);
}

float RandomAround(float base, float spread) { return static_cast<float>(base + spread * RandomSigned()); }

void RandomInDisc(float& x, float& y, float radius) {
  // The negated test also catches NaN, for which a plain radius + 1 <= radius would be false.
  if (!(radius + 1.0f > radius)) return;
  const float r = std::fabs(radius);
  for (int round = 0; round < kMaxDiscRounds; ++round) {
    const float nx = static_cast<float>(x + r * RandomSigned());
    const float ny = static_cast<float>(y + r * RandomSigned());
    const double dx = static_cast<double>(nx) - x, dy = static_cast<double>(ny) - y;
    if (std::sqrt(dx * dx + dy * dy) <= r) {
      x = nx;
      y = ny;
      return;
    }
  }
}

void JitterVelocity(float& vx, float& vy, float speed_variance, float spread, float scale) {
  const double g = std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy) * scale;
  const double angle = vx == 0 && vy == 0 ? 0.0 : std::atan2(static_cast<double>(vy), static_cast<double>(vx));
  // Both draws are made even for a zero velocity, and in separate statements, so that their number
  // and order hold.
  const double s = RandomSigned();
  const double f = RandomFraction();
  const double turned = angle + s * spread * 3.141592;
  const double h = (1 + f * speed_variance) * g;
  vx = static_cast<float>(h * std::cos(turned));
  vy = static_cast<float>(h * std::sin(turned));
}

void VaryColour(const ColourVariance& variance, ParticleRecord& p) {
  const auto varied = [&](float base) { return static_cast<float>(RandomSigned() * variance.colour * 255 + base); };
  p.red = varied(variance.red);
  p.green = varied(variance.green);
  p.blue = varied(variance.blue);
  p.alpha = varied(variance.alpha);
  const double m = RandomSigned() * variance.mono * 255;
  for (float* channel : {&p.red, &p.green, &p.blue, &p.alpha}) *channel = static_cast<float>(*channel + m);
}

std::optional<int> DrawLifespan(float mean, float spread) {
  for (int i = 0; i < kMaxLifespanDraws; ++i) {
    const int steps = RoundToInt(RandomAround(mean, spread));
    if (steps >= 1) return steps;
  }
  return std::nullopt;
}

long PlannedBirths(float mean, float spread) {
  return std::clamp<long>(RoundToInt(RandomAround(mean, spread)), 0, RecordPool<ParticleRecord>::kMaxRecords);
}

bool MatteAllows(const Image& matte, float x, float y) {
  // Tested before the casts, because converting NaN or a float beyond the range of int to int is
  // undefined.
  if (!WithinReach(x, y)) return false;
  const int column = static_cast<int>(x), row = static_cast<int>(y);
  return column >= 0 && column < matte.Width && row >= 0 && row < matte.Height && matte.Pixel(column, row)[kRed] != 0;
}

BirthMotion DrawStreamMotion(const EmitterPoints& points, const BirthParams& params) {
  auto [x, y] = points.RandomPoint();
  RandomInDisc(x, y, params.disc_radius);
  float vx = static_cast<float>(RandomSigned() * 0.01745);
  float vy = params.speed + RandomFraction() * params.speed_spread;
  // speed_spread acts twice: with speed -8, spread -0.8, scale 1 and both fractions 0.5, vy is
  // first -8.4, and the jitter then shortens the vector by the factor 0.6 to about 5.04.
  JitterVelocity(vx, vy, params.speed_spread, 0, params.jitter_scale);
  return {x, y, vx, vy};
}

}  // namespace fx
