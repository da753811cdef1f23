/*
 * Simulates a cloud of particles, one per input pixel, and turns it back into a picture. A move
 * pass takes the forces from MotionAt and the array from ReleaseValues, runs CullParticles to drop
 * lost particles and count those that will draw jitter, then MoveParticles, whose table indices
 * rest on those counts. GatherParticles adds each live particle's birth colour to a target array,
 * and ResolveRow turns one row of targets into bytes and clears it for the next gathering.
 * Particles, release values and input pixels share one index, the birth pixel, however far a
 * particle has travelled. Flags on the particle carry its state from loop to loop and from pass to
 * pass.
 */
#include "disintegration/scatter/scatter_particles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "host/object.h"
#include "shared/random/random_helpers.h"

namespace scatter {
namespace {

// The factors are widened before the multiplication, so the product is formed in size_t and not in
// int. Callers also pass (0, height) to get the number of pixels.
std::size_t IndexOf(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// j + f, held below j + 1: the float sum rounds up to j + 1 for the largest
// fractions once j passes 512.
float OffsetWithin(int j, float f) {
  // At j = 1500 and f = 32767 / 32768 the plain sum rounds to 1501. The bound is the largest float
  // below 1501, which still truncates to column 1500, so the particle is gathered on its own
  // pixel.
  return std::min(static_cast<float>(j) + f, std::nextafter(static_cast<float>(j + 1), 0.0f));
}

// A release value that is not a number fails the comparison, so such a particle gets no force.
bool Moves(const Particle& p, float release, int threshold) {
  return (p.flags & kAlive) != 0 && release <= static_cast<float>(threshold);
}
// CullParticles counts with this test, and the move loops draw for the same particles. If the two
// disagreed, later bands and later loops would start at the wrong table index.
bool TakesJitter(const Particle& p, float release, int threshold) {
  return Moves(p, release, threshold) && (p.flags & kUnreleased) != 0;
}

// The table values of one loop, in visiting order.
class JitterDraws {
 public:
  JitterDraws(const fx::RandomTable& table, std::int64_t first) : table_(table), next_(first) {}
  float Next() { return table_[next_++]; }
  // Adds the push (wx, wy) to the particle's velocity; in its pass of
  // release, first times the next value times the velocity jitter.
  void Push(Particle& p, float wx, float wy, float velocity_jitter) {
    // kUnreleased stays set until the last loop of MoveParticles, so a particle in its release
    // pass draws one value in each force loop that runs, even for a push of zero. That keeps the
    // draws of a loop equal to the counted takers.
    if (p.flags & kUnreleased) {
      const float t = Next();
      wx = wx * t * velocity_jitter;
      wy = wy * t * velocity_jitter;
      p.flags |= kJittered;
    }
    p.vx += wx;
    p.vy += wy;
  }

 private:
  const fx::RandomTable& table_;
  std::int64_t next_;
};

// Visits the moving particles of `rows` in row order, the abort tested
// before each row: visit(particle, release value). False when aborted.
template <class Visit>
bool ForEachMoving(const MotionParams& m, const float* release, Particle* particles, fx::Band rows,
                   const RowAbort& aborted, Visit visit) {
  for (int i = rows.begin; i < rows.end; ++i) {
    if (aborted()) return false;
    const std::size_t row = IndexOf(0, i, m.width);
    for (int j = 0; j < m.width; ++j) {
      Particle& p = particles[row + static_cast<std::size_t>(j)];
      if (Moves(p, release[row + static_cast<std::size_t>(j)], m.threshold)) visit(p);
    }
  }
  return true;
}

// The weights add up to 16, so the shift by 4 gives a weighted mean within 0..255. Red 200, green
// 100, blue 50 make 1950, and 1950 >> 4 = 121.
int Luminance(const std::uint8_t* px) { return (5 * px[kRed] + 8 * px[kGreen] + 3 * px[kBlue]) >> 4; }

}  // namespace

void ResetParticles(Particle* particles, int width, int height) {
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      Particle& p = particles[IndexOf(j, i, width)];
      p.x = OffsetWithin(j, fx::RandomFraction());
      p.y = OffsetWithin(i, fx::RandomFraction());
      p.vx = p.vy = 0;
      p.age = 0;
      p.flags = kAlive | kUnreleased;
    }
  }
}

bool ReleaseValues(const ReleaseParams& p, const fx::RandomTable& table, int frame, float* release, int width,
                   int height, const RowAbort& aborted) {
  const std::size_t pixels = IndexOf(0, height, width);
  // A value of 0 passes every threshold from 0 up, so without a matte all particles are due
  // together. The jitter and the stretch are skipped as well.
  if (!p.matte) {
    std::fill_n(release, pixels, 0.0f);
    return true;
  }
  // The start depends on the table and the frame alone, so rendering a frame again gives the same
  // release values.
  std::int64_t r = fx::TruncToInt(table[frame] * 32767);
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    const std::uint8_t* px = p.matte->Rows[i];
    float* out = release + IndexOf(0, i, width);
    for (int j = 0; j < width; ++j, px += 4) {
      const int lum = p.invert ? 255 - Luminance(px) : Luminance(px);
      // The inversion touches the luminance only; the jitter is added after it and keeps its sign.
      out[j] = table[r++] * p.jitter + static_cast<float>(lum);
    }
  }
  // With no pixels minmax_element returns the end, which must not be read.
  if (!p.stretch || pixels == 0) return true;
  const auto [lo, hi] = std::minmax_element(release, release + pixels);
  // Copied out before the loop below, which overwrites the very elements lo and hi point to.
  const float low = *lo, range = *hi - *lo;
  // For values from 3 to 192 the scale is 255 / 189, so 192 becomes 255. A flat matte has no range
  // to divide by; its range, about 0, then serves as the scale and every value becomes about 0.
  const float s = range > 0.00001f ? 255 / range : range;
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    float* out = release + IndexOf(0, i, width);
    for (int j = 0; j < width; ++j) out[j] = (out[j] - low) * s;
  }
  return true;
}

MotionParams MotionAt(const Settings& c, int width, int height, int frame) {
  MotionParams m{};
  m.width = width;
  m.height = height;
  if (c.use_time_matte) {
    // Frame 24 with a full range of 25 gives 244.8, so 244. A full range of 0 makes the quotient
    // infinite or not a number, and TruncToInt has to settle the result.
    m.threshold = fx::TruncToInt(static_cast<float>(frame) / c.full_range_from * 255);
    // The cap stops the release at a fixed level: 100 gives 255.27, so 255, and 1 gives 3.81, so
    // 3.
    if (c.fixed) m.threshold = std::min(m.threshold, fx::TruncToInt((c.fixed_luminance + 0.5) * 2.54));
  } else {
    m.threshold = 256;
  }
  m.friction = fx::ToFloat(c.friction * 0.01);
  // Degrees to radians. The factor is slightly above pi / 180, so at 90 degrees the cosine is a
  // tiny negative number and not 0.
  const double angle = c.gravity_angle * 0.017453292522222223;
  // The two long factors are 1 / 720 and 1 / 576. Gravity 100 at 90 degrees therefore adds one
  // pixel a frame in each pass at 720 x 576, and proportionally more on a larger picture.
  m.gravity_x = fx::ToFloat(std::cos(angle) * width * 0.001388888888888889 * c.gravity * 0.01);
  m.gravity_y = fx::ToFloat(std::sin(angle) * height * 0.001736111111111111 * c.gravity * 0.01);
  m.velocity_jitter = c.velocity_jitter;

  m.wind_strength = fx::ToFloat(c.wind_speed * width * 0.001388888888888889);
  m.wind_source_x = fx::ToFloat(static_cast<double>(c.wind_source.first) * width);
  m.wind_source_y = fx::ToFloat(static_cast<double>(c.wind_source.second) * height);
  const float dx = fx::ToFloat(width * static_cast<double>(c.wind_target.first) - m.wind_source_x);
  const float dy = fx::ToFloat(height * static_cast<double>(c.wind_target.second) - m.wind_source_y);
  const float length = std::sqrt(dx * dx + dy * dy);
  // When source and target coincide there is no direction to normalise. The near-zero difference
  // is kept, and the length gets a floor because the radial wind divides by it.
  if (length > 0.0001f) {
    m.wind_direction_x = dx / length;
    m.wind_direction_y = dy / length;
    m.wind_length = length;
  } else {
    m.wind_direction_x = dx;
    m.wind_direction_y = dy;
    m.wind_length = 0.0001f;
  }
  // The factor is half a degree in radians, so the spread is the full opening of the cone: 100
  // degrees gives cos 50 = 0.643.
  m.wind_threshold = fx::ToFloat(std::cos(c.wind_spread * 0.00872663888888889));
  m.multidirectional = c.multidirectional;

  const float d = c.swirl_density;
  if (d > 0.1f) {  // at most 0.1: no swirl
    const float time_to_max = std::max(c.swirl_time_to_max, 1.0f);
    const float amplitude = c.swirl_amplitude * std::min(1.0f, static_cast<float>(frame) / time_to_max);
    // At frame 0 the ramp is 0 and the swirl loop is skipped, so it takes no jitter values in that
    // pass either.
    m.swirl = amplitude > 0;
    m.swirl_amplitude = amplitude;
    m.swirl_scale_x = fx::ToFloat(d * 0.001388888888888889);
    m.swirl_scale_y = fx::ToFloat(d * 0.001736111111111111);
    // The frame moves the noise along its third axis, so the field changes with time; at density
    // 60 it advances by 2.4 a frame.
    m.swirl_z = fx::ToFloat(static_cast<float>(frame) * d * 0.04);
  }

  m.suck_x = c.suck_centre.first * static_cast<float>(width);
  m.suck_y = c.suck_centre.second * static_cast<float>(height);
  m.suck_strength = fx::ToFloat(c.suck_strength * 0.1);
  // The control is a fraction of the width used as a diameter: 0.1 at 720 pixels is a radius of
  // 36.
  m.suck_radius = fx::ToFloat(c.suck_radius * static_cast<double>(width) * 0.5);
  m.suck_swirl = c.suck_swirl;
  m.sink_radius = fx::ToFloat(c.sink_radius * static_cast<double>(width) * 0.5);
  return m;
}

std::int64_t JitterStart(const fx::RandomTable& table) { return fx::TruncToInt(table[0] * 32767); }

std::int64_t CullParticles(const MotionParams& m, const float* release, Particle* particles, fx::Band rows,
                           const RowAbort& aborted) {
  const float w = static_cast<float>(m.width), h = static_cast<float>(m.height);
  std::int64_t takers = 0;
  for (int i = rows.begin; i < rows.end; ++i) {
    if (aborted()) return -1;
    const std::size_t row = IndexOf(0, i, m.width);
    for (int j = 0; j < m.width; ++j) {
      Particle& p = particles[row + static_cast<std::size_t>(j)];
      if ((p.flags & kAlive) == 0) continue;
      // Written so that a position that is not a number fails the test too.
      if (!(p.x >= -1 && p.x < w && p.y >= -1 && p.y < h)) p.flags &= ~kAlive;
      // Counted after the test above, so a particle that has just died is left out, as it will be
      // in the move loops.
      takers += TakesJitter(p, release[row + static_cast<std::size_t>(j)], m.threshold);
    }
  }
  return takers;
}

void MoveParticles(const MotionParams& m, const float* release, Particle* particles, fx::Band rows,
                   const fx::RandomTable& table, JitterIndex jitter, const fx::GradientNoise& noise,
                   const RowAbort& aborted) {
  // One loop over the moving particles, its jitter values starting where
  // the previous loop's would end; false when aborted.
  std::int64_t loop_start = jitter.first;
  // With first 100 and stride 10 the friction loop reads from 100 and the next loop that runs from
  // 110. A loop that is switched off is not called, so it does not advance the start. A band with
  // three takers before it begins at 103, then 113.
  const auto each_moving = [&](auto visit) {
    JitterDraws draws(table, loop_start);
    loop_start += jitter.stride;
    return ForEachMoving(m, release, particles, rows, aborted, [&](Particle& p) { visit(p, draws); });
  };

  // Friction and gravity; the pass of release scales the velocity by a
  // jitter value.
  const float keep = 1 - m.friction;
  // This loop runs even with no friction and no gravity, so each particle in its release pass gets
  // kJittered here. The jitter scales the whole velocity, while the later loops scale only their
  // own push.
  if (!each_moving([&](Particle& p, JitterDraws& draws) {
        p.vx = keep * p.vx + m.gravity_x;
        p.vy = keep * p.vy + m.gravity_y;
        if (p.flags & kUnreleased) {
          const float j = draws.Next() * m.velocity_jitter;
          p.vx = j * p.vx;
          p.vy = j * p.vy;
          p.flags |= kJittered;
        }
      })) {
    return;
  }

  if (m.wind_strength > 0.0001f && !each_moving([&](Particle& p, JitterDraws& draws) {
        float ux = p.x - m.wind_source_x, uy = p.y - m.wind_source_y;
        const float d = std::sqrt(ux * ux + uy * uy);
        // A particle on the source keeps its near-zero offset and is not divided by zero.
        if (d > 0.00001f) {
          ux /= d;
          uy /= d;
        }
        float wx = 0, wy = 0;
        if (m.multidirectional) {
          // The push fades in a straight line: half the strength at half the length, none from the
          // full length on.
          const float q = std::min(1.0f, d / m.wind_length);
          wx = (1 - q) * m.wind_strength * ux;
          wy = (1 - q) * m.wind_strength * uy;
        } else {
          const float c = ux * m.wind_direction_x + uy * m.wind_direction_y;
          if (c > m.wind_threshold) {
            const float den = std::max(1 - m.wind_threshold, 0.000001f);
            // The push is 0 at the cone's edge and full on its axis. With threshold 0.5, strength
            // 3 and c = 0.8 it is 0.3 / 0.5 x 3 x 0.8 = 1.44. The floor on den covers a cone so
            // narrow that its cosine is 1.
            const float push = (c - m.wind_threshold) / den * m.wind_strength * c;
            wx = m.wind_direction_x * push;
            wy = m.wind_direction_y * push;
          }
        }
        draws.Push(p, wx, wy, m.velocity_jitter);
      })) {
    return;
  }

  if (m.swirl && !each_moving([&](Particle& p, JitterDraws& draws) {
        const float sx = p.x * m.swirl_scale_x, sy = p.y * m.swirl_scale_y;
        const float k = m.swirl_amplitude * noise.GradientNoise3(sx, sy, m.swirl_z);
        // The second component samples the same noise at a shifted place; without the shift both
        // components would be equal and the push would lie on a diagonal.
        const float l = m.swirl_amplitude * noise.GradientNoise3(static_cast<float>(sx + 3.14),
                                                                 static_cast<float>(sy + 2.71),
                                                                 static_cast<float>(m.swirl_z + 4.35));
        draws.Push(p, k, l, m.velocity_jitter);
      })) {
    return;
  }

  // Every alive particle moves by its velocity (0 until its release).
  for (int i = rows.begin; i < rows.end; ++i) {
    if (aborted()) return;
    Particle* p = particles + IndexOf(0, i, m.width);
    for (int j = 0; j < m.width; ++j, ++p) {
      if ((p->flags & kAlive) == 0) continue;
      p->x += p->vx;
      p->y += p->vy;
    }
  }

  if (std::fabs(m.suck_strength) > 0.0001f && !each_moving([&](Particle& p, JitterDraws& draws) {
        float ux = m.suck_x - p.x, uy = m.suck_y - p.y;
        const float d = std::sqrt(ux * ux + uy * uy);
        float wx = 0, wy = 0;
        if (d > 0.00001f && d < m.suck_radius) {
          ux /= d;
          uy /= d;
          const float ratio = d / m.suck_radius;
          const float q = ratio * ratio;
          const float s = (1 - q) * m.suck_strength;
          // s pulls towards the centre and t pushes at right angles to it. At half the radius with
          // strength 1 and swirl 2, q = 0.25, s = 0.75 and t = 0.375. Both fade to 0 at the rim.
          const float t = s * q * m.suck_swirl;
          wx = s * ux - t * uy;
          wy = s * uy + t * ux;
        }
        // The particle still goes through Push below, so it draws its counted value and the
        // particles after it keep theirs.
        if (d < m.sink_radius) p.flags &= ~kAlive;
        draws.Push(p, wx, wy, m.velocity_jitter);
      })) {
    return;
  }

  // The pass of release ends the jitter; the age counts the passes since.
  for (int i = rows.begin; i < rows.end; ++i) {
    if (aborted()) return;
    Particle* p = particles + IndexOf(0, i, m.width);
    for (int j = 0; j < m.width; ++j, ++p) {
      // The flags are cleared before the age is tested, so a particle ends its release pass at age
      // 1. The age stops at INT32_MAX, where another step would overflow.
      if (p->flags & kJittered) p->flags &= ~(kJittered | kUnreleased);
      if ((p->flags & kUnreleased) == 0 && p->age < INT32_MAX) ++p->age;
    }
  }
}

int EvaporateOpacity(std::int32_t age, float after) {
  // Age 12 of 25 gives 122.88, so 122 is taken off and 134 is left. A negative result, from a
  // negative `after`, counts as not faded.
  const int faded = fx::TruncToInt(age * 256.0 / after);
  return faded <= 0 ? 256 : (faded >= 256 ? 0 : 256 - faded);
}

namespace {

// Particles land on any row, and kSingle and kEvaporate depend on what landed before, so the visit
// in birth order is part of the result.
template <PixelType kType>
bool GatherAs(const GatherParams& p, const Particle* particles, const Image& input, Target* targets,
              const RowAbort& aborted) {
  const int width = input.Width, height = input.Height;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    const std::uint8_t* s = input.Rows[i];
    const Particle* q = particles + IndexOf(0, i, width);
    for (int j = 0; j < width; ++j, s += 4, ++q) {
      // Truncation toward zero puts -1 < x < 0 into column 0.
      if ((q->flags & kAlive) == 0 || !(q->x > -1 && q->x < w && q->y > -1 && q->y < h)) continue;
      Target& t = targets[IndexOf(fx::TruncToInt(q->x), fx::TruncToInt(q->y), width)];
      if constexpr (kType == kPixel) {
        for (int c = 0; c < 4; ++c) t.sum[c] += s[c];
        ++t.count;
      } else if constexpr (kType == kSmear) {
        // The product is formed in 64 bits, so a large weight does not overflow an int. A weight
        // of 128 halves the channel.
        for (int c = 0; c < 4; ++c) t.sum[c] += (static_cast<std::int64_t>(p.smear) * s[c]) >> 8;
        ++t.count;
      } else if constexpr (kType == kSingle) {
        for (int c = 0; c < 4; ++c) t.sum[c] = s[c];
        t.count = 1;
      } else {
        const int o = EvaporateOpacity(q->age, p.evaporate_after);
        // Laid over what earlier particles left here: opacity 134 and channel 200 on a clear
        // target give 26800 >> 8 = 104.
        for (int c = 0; c < 4; ++c) t.sum[c] = (o * s[c] + (256 - o) * t.sum[c]) >> 8;
        ++t.count;
      }
    }
  }
  return true;
}

}  // namespace

bool GatherParticles(const GatherParams& p, const Particle* particles, const Image& input, Target* targets,
                     const RowAbort& aborted) {
  switch (p.type) {
    case kPixel:
      return GatherAs<kPixel>(p, particles, input, targets, aborted);
    case kSmear:
      return GatherAs<kSmear>(p, particles, input, targets, aborted);
    case kSingle:
      return GatherAs<kSingle>(p, particles, input, targets, aborted);
    case kEvaporate:
      return GatherAs<kEvaporate>(p, particles, input, targets, aborted);
  }
  return true;
}

void ResolveRow(PixelType type, Target* targets, const Image* background, Image& output, int y) {
  const int width = output.Width;
  Target* t = targets + IndexOf(0, y, width);
  // The row's targets are left clear for the next gathering.
  struct ClearRow {
    Target* row;
    int width;
    // The loop below advances t, so the start of the row is kept here; the destructor clears it
    // after the last pixel is read.
    ~ClearRow() { std::fill_n(row, width, Target{}); }
  } clear{t, width};
  std::uint8_t* out = output.Rows[y];
  const std::uint8_t* under = background ? background->Rows[y] : nullptr;
  for (int x = 0; x < width; ++x, ++t, out += 4) {
    if (type == kEvaporate) {
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(t->sum[c], 0, 255));
      if (!under) continue;
      // The background's weight. Alpha 255 gives 0, so the background vanishes; alpha 0 gives 256,
      // so it shows unchanged. The extra 1 above 128 is what makes the opaque end exact.
      const int a = out[kAlpha], l = 256 - a - (a > 128 ? 1 : 0);
      const std::uint8_t* b = under + 4 * static_cast<std::size_t>(x);
      for (int c : {kBlue, kGreen, kRed}) {
        // The particle colour goes in whole and only the background is weighted by alpha, so the
        // sum can pass 255 and is held there.
        out[c] = static_cast<std::uint8_t>(std::min(255, (out[c] * 256 + b[c] * l) >> 8));
      }
      out[kAlpha] = static_cast<std::uint8_t>(std::min(255, (b[kAlpha] * l + a * 256) >> 8));
      continue;
    }
    if (t->count > 0) {
      for (int c = 0; c < 4; ++c) {
        out[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(t->sum[c] / t->count, 0, 255));
      }
    } else if (under) {
      std::copy_n(under + 4 * static_cast<std::size_t>(x), 4, out);
    } else {
      std::fill_n(out, 4, 0);
    }
  }
}

}  // namespace scatter
