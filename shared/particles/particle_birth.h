// Where and how particles are born: the emitter line between the two
// sources, and the random functions of a birth. Every function here draws
// from the calling thread's generator (crt::rand) in a fixed order and
// number, which is part of the result; they belong on the calling thread of
// Process, never in the bands.
#pragma once

#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "shared/particles/particle_pool.h"

class Image;

namespace fx {

inline constexpr int kEmitterCapacity = 16384;
// Emitter end points are clamped to this before rounding, so that any
// source position rounds to an int.
inline constexpr float kMaxEmitterCoordinate = 1073741824.0f;  // 2^30

// The pixels of the emitter line, at most kEmitterCapacity of them. Their
// room is allocated with the points, without throwing: when memory runs out
// Allocated() is false and the line has no point, and the operator ends its
// render before the step, handing nothing over.
class EmitterPoints {
 public:
  EmitterPoints() : xy_(new (std::nothrow) float[2 * kEmitterCapacity]) {}
  bool Allocated() const { return xy_ != nullptr; }
  // The line from (x0, y0) to (x1, y1), in pixels.
  void Line(float x0, float y0, float x1, float y1);
  int Count() const { return count_; }
  float X(int i) const { return xy_[i]; }
  float Y(int i) const { return xy_[kEmitterCapacity + i]; }
  // The point of a random index trunc(RandomFraction * count): one draw.
  std::pair<float, float> RandomPoint() const;
  // That random index itself, 0..count - 1: one draw.
  int RandomIndex() const;

 private:
  std::unique_ptr<float[]> xy_;  // the x, then the y of every point
  int count_ = 0;
};

// Rasterises the polyline through the points (xs[i], ys[i]) into integer
// pixels, at most `capacity` of them, and returns the count. One point is
// copied unrounded. Each segment's end points are rounded as trunc(v + 0.5)
// (NaN counts as 0); the major axis is y only when |dy| > |dx|; a segment
// of length 0 writes its point twice, any other major + 1 points from its
// first end, stepping the minor axis when the error becomes positive.
int EmitterLine(std::span<const float> xs, std::span<const float> ys, float* out_x, float* out_y, int capacity);

// base + spread * RandomSigned(), as a float: one draw.
float RandomAround(float base, float spread);

// Moves (x, y) to a random point within `radius` of it: rounds of two
// RandomSigned draws (x first) until the offset lies within the radius. A
// radius of 0 takes one round and leaves the point; a negative radius acts
// as its magnitude; one that is not finite (radius + 1 not above radius)
// draws nothing. After 64 rejected rounds the point stays.
void RandomInDisc(float& x, float& y, float radius);

// Randomises a velocity's length and direction: RandomSigned s, then
// RandomFraction f; the angle turns by s * spread * 3.141592 and the length
// becomes (1 + f * speed_variance) * |v| * scale.
void JitterVelocity(float& vx, float& vy, float speed_variance, float spread, float scale);

// The colour of a birth and its variance: the base on a 0..255 scale, and
// Colour variance and Monochrome variance as fractions (input * 0.01).
struct ColourVariance {
  float red = 255, green = 255, blue = 255, alpha = 255;
  float colour = 0;
  float mono = 0;
};
// Five RandomSigned draws: one per channel (red, green, blue, alpha) times
// colour * 255, then one times mono * 255 added to all four. Not clamped.
void VaryColour(const ColourVariance& variance, ParticleRecord& p);

// round(RandomAround(mean, spread)) drawn again while below 1, at most 64
// times; none when every draw was below 1. A huge value saturates.
std::optional<int> DrawLifespan(float mean, float spread);

// The births planned for one step: round(RandomAround(mean, spread)),
// within 0..RecordPool::kMaxRecords.
long PlannedBirths(float mean, float spread);

// True when the birth matte lets a particle be born at (x, y): the pixel
// (trunc(x), trunc(y)) lies inside the matte and its red byte is not 0. A
// position that is not finite or lies beyond 2^30 is refused untested.
bool MatteAllows(const Image& matte, float x, float y);

// The birth parameters of the smoke and rain operators, already scaled.
struct BirthParams {
  float births_mean = 0, births_spread = 0;
  float lifetime_mean = 1, lifetime_spread = 0;
  float extinction_mean = 1, extinction_spread = 0;
  float disc_radius = 0;
  float speed = 0;           // along y; the sideways component is small and random
  float speed_spread = 0;    // also the jitter's speed variance
  float jitter_scale = 1;
  ColourVariance colour;
  const Image* matte = nullptr;  // the birth matte when it is used and connected
};

// Where a smoke or rain particle starts and how fast: the emitter point,
// the disc, the sideways component (RandomSigned * 0.01745), the speed
// (speed + RandomFraction * speed_spread), then JitterVelocity with spread 0.
struct BirthMotion {
  float x, y, vx, vy;
};
BirthMotion DrawStreamMotion(const EmitterPoints& points, const BirthParams& params);

// The births of one smoke or rain step, drawn in this order for each:
// lifetime and extinction (DrawLifespan; a birth whose draws stay below 1 is
// skipped), DrawStreamMotion, the matte test (a refusal counts one
// rejection; emission stops once they exceed 10 x the planned births), the
// record (emission stops when the pool cannot grow), then words(record)
// (the operator's own fields, with any draws of its own) and VaryColour.
// Polls aborted() before each birth; returns false when it was raised.
template <class Aborted, class Words>
bool EmitStream(RecordPool<ParticleRecord>& pool, const EmitterPoints& points, const BirthParams& params,
                Aborted&& aborted, Words&& words) {
  const long planned = PlannedBirths(params.births_mean, params.births_spread);
  long rejections = 0;
  long born = 0;
  while (born < planned) {
    if (aborted()) return false;
    const std::optional<int> lifetime = DrawLifespan(params.lifetime_mean, params.lifetime_spread);
    const std::optional<int> extinction =
        lifetime ? DrawLifespan(params.extinction_mean, params.extinction_spread) : std::nullopt;
    if (!extinction) {
      ++born;
      continue;
    }
    const BirthMotion m = DrawStreamMotion(points, params);
    if (params.matte && !MatteAllows(*params.matte, m.x, m.y)) {
      if (++rejections > 10 * planned) break;
      continue;
    }
    ParticleRecord* p = pool.TakeRecord();
    if (!p) break;
    p->previous_x = p->x = m.x;
    p->previous_y = p->y = m.y;
    p->vx = m.vx;
    p->vy = m.vy;
    p->lifetime = *lifetime;
    p->extinction = *extinction;
    words(*p);
    VaryColour(params.colour, *p);
    pool.PushLive(p);
    ++born;
  }
  return true;
}

}  // namespace fx
