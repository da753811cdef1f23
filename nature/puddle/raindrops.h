// The puddle's rain: drops that land on the water frame by frame, each
// sending out a ring that widens and fades, and the height field that their
// rings make. All of it runs on the calling thread before the refraction
// passes; the random numbers come from the thread's generator (crt::rand).
//
// Drop units: x runs 0..1 across the image width (pixel column c lies at
// c / (W - 1)); y is measured in the same unit, corrected by the pixel
// aspect, so that row r lies at r x RowStep(W, H, aspect).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>

class Image;

namespace fx {

// A drop whose amplitude is below this has faded and is freed.
inline constexpr float kFadedAmplitude = 0.004f;
// The most drops the rain holds at once: a drop beyond it is treated as one
// that could not be allocated.
inline constexpr std::size_t kMaxDrops = 1000000;
// A preroll starts at most this many frames before the current frame.
inline constexpr long long kMaxPrerollFrames = 1LL << 20;

// The rain's settings of one render.
struct RainSettings {
  float frequency = 0;  // q: about 10 q drops land per frame
  float radius = 0;     // r: a ring grows to r .. 1.5 r image widths before it fades
  float endurance = 1;  // e: a drop fades after 20 e frames; above 0
  float depth = 0;      // landing places lie in [0, depth) down the image: (H - 1) x RowStep
};

struct Raindrop {
  float x = 0, y = 0;   // landing place in drop units
  int birth = 0;        // the frame it landed at
  bool purge = false;   // faded in the last height field: freed after the render
  float age = 0;        // (frame - birth) x 0.05
  float decay = 0;      // -ln(0.004) / e: the amplitude is 0.004 at age e
  float speed = 0;      // growth of the ring's radius per unit of age, in drop units
  float amplitude = 1;  // exp(-age x decay)
  Raindrop* next = nullptr;
};

// The drops, newest first; owns them.
class DropList {
 public:
  DropList() = default;
  ~DropList() { Clear(); }
  DropList(const DropList&) = delete;
  DropList& operator=(const DropList&) = delete;

  // Frees every drop.
  void Clear();
  // A new drop at the head, to be filled in; null (and nothing added) when
  // the list holds kMaxDrops or memory runs out.
  Raindrop* Add();
  // Frees the drops for which doomed(drop) is true, keeping the order of the
  // rest.
  void FreeIf(const std::function<bool(const Raindrop&)>& doomed);

  Raindrop* Head() { return head_; }
  const Raindrop* Head() const { return head_; }
  std::size_t Size() const { return size_; }

 private:
  Raindrop* head_ = nullptr;
  std::size_t size_ = 0;
};

// The height of the image's rows in drop units: (H / W) / (H - 1) x aspect;
// 0 for an image of one row.
float RowStep(int width, int height, float aspect);

// The size of a batch: with q above 0.1 (in double, so that a frequency of 1,
// whose float q is a hair above 0.1, counts) one draw g = (rand x 10 -
// 163830) / 16384, uniform in about -10..10, and n = trunc(10 q + g);
// without it no draw and n = trunc(10 q). Never below 0 nor above kMaxDrops.
long BatchSize(float frequency);

// One render's move of the rain to `frame`: drops born after it freed, a
// batch landed at it (three draws per drop: x, y, speed; a drop that cannot
// be allocated is skipped), every drop aged for it. False when aborted
// (tested on entry, before each new drop and before each drop's ageing).
bool AdvanceDrops(DropList& drops, const RainSettings& rain, int frame, const std::function<bool()>& aborted);

// The rain rebuilt before `frame`: the list emptied, then for each frame b
// from `from` (at most kMaxPrerollFrames back) to frame - 1 a batch landed at
// b and every drop aged for b, the faded ones freed. A drop that cannot be
// allocated ends the preroll. False when aborted.
bool PrerollDrops(DropList& drops, const RainSettings& rain, int from, int frame, const std::function<bool()>& aborted);

// Frees the drops that the last height field marked as faded.
void PurgeDrops(DropList& drops);

// 1024 floats, entry i = 0.5 sin(i x 2 pi / 1024) with the step held as a
// float.
const std::array<float, 1024>& HalfSineTable();

// Index into HalfSineTable of the wave value at t = 10 x impact x (d - rho):
// trunc(frac(t) x 1024), plus 1024 when negative; 0 for a t that is not
// finite.
inline int HalfSineIndex(float t) {
  if (!std::isfinite(t)) return 0;
  const int k = static_cast<int>((t - std::trunc(t)) * 1024);
  return k < 0 ? k + 1024 : k;
}

struct FieldShape {
  int width = 0;
  int height = 0;
  float aspect = 1;  // the image's pixel aspect
  float impact = 0;  // "Rain impact": a ring holds 10 x impact waves per drop unit of radius
};

// The ring field z of the drops and its smoothed copy s, W x H row-major
// planes. Each drop that has not faded adds -amplitude sin(2 pi frac(10
// impact (d - rho))) inside its ring (d <= rho = speed x age) on the pixels
// of even rows and columns of its box; a faded drop is marked for purging
// instead (and a drop that is not faded unmarked). The odd columns of even
// rows, then the odd rows, are interpolated; s is the 2x2 average of z. The
// last row and column of z are never reached and stay 0, as in s. False
// when aborted (tested before each row).
bool BuildHeightField(DropList& drops, const FieldShape& shape, float* z, float* s,
                      const std::function<bool()>& aborted);

// The output map: every pixel grey at trunc((s + 0.5) x 255), held to
// 0..255, in all four bytes. False when aborted (tested before each row).
bool ShowHeightMap(const float* s, Image& output, const std::function<bool()>& aborted);

}  // namespace fx
