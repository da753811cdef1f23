/*
 * Simulates raindrops on water and turns them into a height field. AdvanceDrops or PrerollDrops
 * lands batches and sets each drop's age and amplitude; BuildHeightField then reads both, adds up
 * the rings in z and smooths z into s, which ShowHeightMap can paint as grey. Ageing has to come
 * before the field, because a new drop starts at age 0 and amplitude 1, and PurgeDrops after it,
 * because it frees by the flags the field sets. An abort returns false and leaves list and planes
 * as far as they got.
 */
#include "nature/puddle/raindrops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "host/crt.h"
#include "host/object.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/random/random_helpers.h"

namespace fx {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The negated test makes a NaN amplitude count as faded too, so such a drop is freed and cannot
// spread NaN over the field.
bool Faded(const Raindrop& d) { return !(d.amplitude >= kFadedAmplitude); }

// floor(v) as an int, held well inside the int range; NaN gives 0.
int FloorToInt(double v) {
  constexpr double kLimit = 1 << 30;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::floor(std::clamp(v, -kLimit, kLimit)));
}

// The half-width of a drop's box for a ring of `pixels` pixels:
// 2 x (ceil(pixels) div 2) + 2, the reach held to the largest image.
int BoxMargin(double pixels) {
  const double reach = std::isnan(pixels) ? 0 : std::clamp(pixels, 0.0, 2.0 * Image::kMaxSide);
  // The result is always even, so that an even centre minus the margin is again an even column or
  // row: 5.2 pixels give ceil 6 and a margin of 8.
  return 2 * (static_cast<int>(std::ceil(reach)) / 2) + 2;
}

// Clearing the lowest bit rounds down for negative values as well: 7 gives 6 and -3 gives -4.
int EvenBelow(int v) { return v & ~1; }

// Lands the batch of `frame`. A drop that cannot be allocated is skipped, or
// with end_at_lost_drop ends the batch and *lost is set.
bool LandBatch(DropList& drops, const RainSettings& rain, int frame, const std::function<bool()>& aborted,
               bool end_at_lost_drop, bool* lost) {
  const long n = BatchSize(rain.frequency);
  const float decay = static_cast<float>(-std::log(0.004) / rain.endurance);
  for (long k = 0; k < n; ++k) {
    // Tested before Add, so an abort never leaves a drop in the list with its fields not yet
    // filled in.
    if (aborted()) return false;
    Raindrop* d = drops.Add();
    if (!d) {
      *lost = true;
      if (end_at_lost_drop) return true;
      continue;
    }
    d->birth = frame;
    // The draws keep the order x, y, speed; swapping them would give a different rain from the
    // same seed.
    d->x = RandomFraction();
    d->y = RandomFraction() * rain.depth;
    d->purge = false;
    d->decay = decay;
    d->speed = (rain.radius + RandomFraction() * rain.radius * 0.5f) / rain.endurance;
  }
  return true;
}

bool AgeDrops(DropList& drops, int frame, const std::function<bool()>& aborted) {
  for (Raindrop* d = drops.Head(); d; d = d->next) {
    if (aborted()) return false;
    d->age = static_cast<float>(static_cast<long long>(frame) - d->birth) * 0.05f;
    d->amplitude = std::exp(-d->age * d->decay);
  }
  return true;
}

// Adds one drop's ring to the even rows and columns of z.
bool AddRing(const Raindrop& d, const FieldShape& shape, float sx, float sy, float* z,
             const std::function<bool()>& aborted) {
  const int w = shape.width, h = shape.height;
  const std::array<float, 1024>& table = HalfSineTable();
  // The table holds half a sine, so the factor 2 restores the full amplitude; for a positive
  // impact the minus puts a crest just behind the ring's front.
  const float a = -2 * d.amplitude;
  const float rho = d.speed * d.age;
  // Columns reach rho / sx = R pixels; rows rho / sy, which is more than R
  // for a pixel aspect below 1 (the box must not cut the ring's top and
  // bottom off).
  const int margin = BoxMargin(rho * static_cast<float>(w - 1));
  const int row_margin = std::max(margin, BoxMargin(static_cast<double>(rho) / sy));
  const int cx = EvenBelow(FloorToInt(d.x * static_cast<float>(w - 1)));
  const int cy = EvenBelow(FloorToInt(d.y / sy));
  // The starts are even or 0 and the ends exclusive, which keeps the steps of 2 on even pixels and
  // off the last column and row.
  const int c0 = std::max(cx - margin, 0), c1 = std::min(cx + margin, w - 1);
  const int r0 = std::max(cy - row_margin, 0), r1 = std::min(cy + row_margin, h - 1);
  const float ten_impact = shape.impact * 10;
  for (int r = r0; r < r1; r += 2) {
    if (aborted()) return false;
    const float dy = static_cast<float>(r) * sy - d.y;
    float* row = z + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
    for (int c = c0; c < c1; c += 2) {
      const float dx = static_cast<float>(c) * sx - d.x;
      const float e = std::sqrt(dx * dx + dy * dy) - rho;
      // With impact 1 and e = -0.125 the table is asked for -1.25, whose fraction leads to entry
      // 768, which is -0.5, and so +amplitude is added.
      if (e <= 0) row[c] += a * table[HalfSineIndex(ten_impact * e)];
    }
  }
  return true;
}

}  // namespace

void DropList::Clear() {
  while (head_) {
    Raindrop* next = head_->next;
    delete head_;
    head_ = next;
  }
  size_ = 0;
}

Raindrop* DropList::Add() {
  if (size_ >= kMaxDrops) return nullptr;
  Raindrop* d = new (std::nothrow) Raindrop;
  if (!d) return nullptr;
  d->next = head_;
  head_ = d;
  ++size_;
  return d;
}

void DropList::FreeIf(const std::function<bool(const Raindrop&)>& doomed) {
  // link points at the pointer that leads to the drop, head_ or a next, so the first drop needs no
  // special case; after a removal it stays put, because that pointer already leads to the
  // following drop.
  Raindrop** link = &head_;
  while (Raindrop* d = *link) {
    if (doomed(*d)) {
      *link = d->next;
      delete d;
      --size_;
    } else {
      link = &d->next;
    }
  }
}

float RowStep(int width, int height, float aspect) {
  if (height < 2 || width < 1) return 0;
  return static_cast<float>(height) / static_cast<float>(width) / static_cast<float>(height - 1) * aspect;
}

long BatchSize(float frequency) {
  const double q = frequency;
  double g = 0;
  if (q > 0.1) g = (crt::rand() * 10 - 163830) / 16384.0;
  const double n = q * 10 + g;
  // The negated test also sends NaN to 0; with q = 1 and g = -9.5, n is 0.5 and no drop lands.
  if (!(n >= 1)) return 0;
  return n >= static_cast<double>(kMaxDrops) ? static_cast<long>(kMaxDrops) : static_cast<long>(n);
}

bool AdvanceDrops(DropList& drops, const RainSettings& rain, int frame, const std::function<bool()>& aborted) {
  if (aborted()) return false;
  // When the frame has moved back, drops born later would get a negative age and an amplitude
  // above 1.
  drops.FreeIf([frame](const Raindrop& d) { return d.birth > frame; });
  bool lost = false;
  if (!LandBatch(drops, rain, frame, aborted, false, &lost)) return false;
  return AgeDrops(drops, frame, aborted);
}

bool PrerollDrops(DropList& drops, const RainSettings& rain, int from, int frame,
                  const std::function<bool()>& aborted) {
  drops.Clear();
  // Frame 2000000 with from = 0 starts at 951424; when from is not below frame, the loop does not
  // run and the list stays empty.
  const long long first = std::max(static_cast<long long>(from), frame - kMaxPrerollFrames);
  for (long long b = first; b < frame; ++b) {
    if (aborted()) return false;
    bool lost = false;
    if (!LandBatch(drops, rain, static_cast<int>(b), aborted, true, &lost)) return false;
    if (lost) return true;
    if (!AgeDrops(drops, static_cast<int>(b), aborted)) return false;
    drops.FreeIf(Faded);
  }
  return true;
}

void PurgeDrops(DropList& drops) {
  drops.FreeIf([](const Raindrop& d) { return d.purge; });
}

const std::array<float, 1024>& HalfSineTable() {
  static const std::array<float, 1024> table = [] {
    std::array<float, 1024> t{};
    const float step = static_cast<float>(kTwoPi / 1024);
    for (int i = 0; i < 1024; ++i) t[i] = static_cast<float>(0.5 * std::sin(static_cast<float>(i) * step));
    return t;
  }();
  return table;
}

bool BuildHeightField(DropList& drops, const FieldShape& shape, float* z, float* s,
                      const std::function<bool()>& aborted) {
  if (aborted()) return false;
  const int w = shape.width, h = shape.height;
  const std::size_t stride = static_cast<std::size_t>(w);
  std::fill(z, z + stride * static_cast<std::size_t>(h), 0.0f);
  if (w >= 2 && h >= 2) {
    const float sx = 1.0f / static_cast<float>(w - 1);
    const float sy = RowStep(w, h, shape.aspect);
    for (Raindrop* d = drops.Head(); d; d = d->next) {
      d->purge = Faded(*d);
      if (!d->purge && !AddRing(*d, shape, sx, sy, z, aborted)) return false;
    }
  }
  // Fill in between the even rows and columns.
  for (int r = 0; r < h; r += 2) {
    if (aborted()) return false;
    float* row = z + static_cast<std::size_t>(r) * stride;
    for (int c = 1; c < w - 1; c += 2) row[c] = (row[c - 1] + row[c + 1]) * 0.5f;
  }
  // Runs after the even rows are complete, since each odd row averages the rows above and below
  // it.
  for (int r = 1; r < h - 1; r += 2) {
    if (aborted()) return false;
    float* row = z + static_cast<std::size_t>(r) * stride;
    const float* above = row - stride;
    const float* below = row + stride;
    for (int c = 0; c < w; ++c) row[c] = (above[c] + below[c]) * 0.5f;
  }
  // Smooth over 2x2; the last row and column copy z's.
  for (int r = 0; r < h; ++r) {
    if (aborted()) return false;
    const float* top = z + static_cast<std::size_t>(r) * stride;
    float* out = s + static_cast<std::size_t>(r) * stride;
    if (r == h - 1) {
      std::copy(top, top + w, out);
      continue;
    }
    const float* bottom = top + stride;
    for (int c = 0; c < w - 1; ++c) out[c] = (top[c] + top[c + 1] + bottom[c] + bottom[c + 1]) * 0.25f;
    out[w - 1] = top[w - 1];
  }
  return true;
}

bool ShowHeightMap(const float* s, Image& output, const std::function<bool()>& aborted) {
  const int w = output.Width;
  for (int r = 0; r < output.Height; ++r) {
    if (aborted()) return false;
    const float* field = s + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
    std::uint8_t* p = output.Rows[r];
    for (int c = 0; c < w; ++c, p += 4) {
      // A flat field of 0 gives 127.5, stored as 127; heights beyond -0.5 or 0.5 saturate.
      const auto v = static_cast<std::uint8_t>(ClampByte((field[c] + 0.5f) * 255));
      p[0] = p[1] = p[2] = p[3] = v;
    }
  }
  return true;
}

}  // namespace fx
