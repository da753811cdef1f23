/*
 * Blends particles into pixels with truncating integer arithmetic, along two paths. Points gather
 * in an accumulation layer, which has to be allocated and cleared row by row before the first
 * splat and is then composited over an input image; streaks and puffs blend straight into the
 * image. The colour and density helpers return unclamped numbers while the blends expect 0..255,
 * so clamping belongs between the two. Apart from the layer's buffer, no state is kept between
 * calls.
 */
#include "shared/particles/particle_drawing.h"

#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shared/particles/line_walk.h"

namespace fx {
namespace {

// Blends an image pixel toward the colour with weight w of 255; alpha
// toward 255.
void BlendPixel(std::uint8_t* px, Rgb c, int w) {
  // With c and w in 0..255 the two weights sum to 255, so no channel leaves the byte range; w =
  // 255 stores the colour exactly and w = 0 leaves the pixel as it was.
  const int keep = 255 - w;
  px[kRed] = static_cast<std::uint8_t>((px[kRed] * keep + c.red * w) / 255);
  px[kGreen] = static_cast<std::uint8_t>((px[kGreen] * keep + c.green * w) / 255);
  px[kBlue] = static_cast<std::uint8_t>((px[kBlue] * keep + c.blue * w) / 255);
  px[kAlpha] = static_cast<std::uint8_t>((px[kAlpha] * keep + 255 * w) / 255);
}

}  // namespace

FadedColour Fade(const ParticleRecord& p, int mode) {
  const float e = static_cast<float>(p.extinction);
  // Falls from 1 at age 0 to 0 when age reaches extinction, which must not be 0 because it is the
  // divisor.
  const float q = (e - p.age) / e;
  float red = p.red, green = p.green, blue = p.blue, alpha = p.alpha;
  if (mode == kFadeColourAndDensity || mode == kFadeColour) {
    red *= q;
    green *= q;
    blue *= q;
  }
  if (mode == kFadeColourAndDensity || mode == kFadeDensity) alpha *= q;
  return {TruncToInt(red), TruncToInt(green), TruncToInt(blue), TruncToInt(alpha)};
}

int Density(const ParticleRecord& p, int alpha, float intensity, float condensation) {
  const int span = std::max(1, std::min(p.lifetime, p.extinction));
  // The cap stops the sine at its peak, so a particle older than the span stays dense instead of
  // fading again.
  const float progress = std::min(1.0f, condensation + p.age / static_cast<float>(span));
  return TruncToInt(intensity * std::sin(progress * 1.57078) * alpha);
}

bool AccumulationBuffer::Allocate(int width, int height) {
  // Releasing first means the old and new buffers never coexist, and a failed allocation leaves a
  // layer of size 0 x 0.
  Release();
  const std::size_t bytes = 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  bytes_.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!bytes_) return false;
  width_ = width;
  height_ = height;
  return true;
}

void AccumulationBuffer::Release() {
  bytes_.reset();
  width_ = height_ = 0;
}

// Zero bytes are a transparent pixel: in the composite, alpha 0 keeps the whole input and the
// colour adds nothing.
void AccumulationBuffer::ClearRow(int y) { std::fill_n(Pixel(0, y), 4 * static_cast<std::size_t>(width_), 0); }

void SplatPoint(AccumulationBuffer& layer, PixelPos at, Rgb colour, int density, Band rows) {
  // Rows are tested against the band alone, so the band must lie inside the layer's height.
  if (at.x < 0 || at.x >= layer.Width() || at.y < rows.begin || at.y >= rows.end) return;
  const int l = SplatWeight(density), m = 255 - l;
  // At density 255, coverage is 256 and l is 64, so a cleared pixel gets alpha 256 * 64 >> 8 = 64,
  // where 255 would give 63.
  const int coverage = density > 128 ? density + 1 : density;
  std::uint8_t* px = layer.Pixel(at.x, at.y);
  px[kLayerRed] = static_cast<std::uint8_t>((px[kLayerRed] * m + colour.red * l) >> 8);
  px[kLayerGreen] = static_cast<std::uint8_t>((px[kLayerGreen] * m + colour.green * l) >> 8);
  px[kLayerBlue] = static_cast<std::uint8_t>((px[kLayerBlue] * m + colour.blue * l) >> 8);
  px[kLayerAlpha] = static_cast<std::uint8_t>((px[kLayerAlpha] * m + coverage * l) >> 8);
}

void AntialiasedStreak(Image& image, PixelPos tail, PixelPos head, Rgb colour, int density, Band rows,
                       Glisten glisten) {
  const int width = image.Width, height = image.Height;
  LineWalk walk(tail.x, tail.y, head.x, head.y);
  const double dx = static_cast<double>(head.x) - tail.x, dy = static_cast<double>(head.y) - tail.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  // Scales the walk's error term to a distance from the pixel centre. A line of no length has
  // major = 0 and therefore ramp 0, so the fallback never shows.
  const float v = length > 0 ? static_cast<float>(1 / (2 * length)) : 100000.0f;
  const long long major = walk.major;

  // The steps whose pixel can matter to this band: along x those inside the
  // image columns; along y those in the band's rows (the neighbour shares
  // the row).
  long long first = 0, last = major;
  const long long start = walk.y_major ? tail.y : tail.x;
  const long long low = walk.y_major ? rows.begin : 0, high = walk.y_major ? rows.end : width;
  if ((walk.y_major ? walk.sy : walk.sx) > 0) {
    // Step i lies at start + i, which must fall in low..high - 1: from -1000000000 into 8 columns,
    // only steps 1000000000 to 1000000007 remain.
    first = std::max(first, low - start);
    last = std::min(last, high - 1 - start);
  } else {
    // Walking backwards, step i lies at start - i, so the upper bound now gives the first step.
    first = std::max(first, start - (high - 1));
    last = std::min(last, start - low);
  }
  if (first > last) return;
  // The walk's position and error term must belong to step i, or the ramp and the cover would
  // disagree.
  walk.Skip(first);

  const long long profile = static_cast<long long>(glisten.profile.size());
  for (long long i = first; i <= last; ++i, walk.Step()) {
    const long long x = walk.x, y = walk.y;
    // Tests the image, not the band: a pixel in the adjoining band's row can still have its
    // neighbour in this band.
    if (x < 0 || x >= width || y < 0 || y >= height) continue;
    Rgb c = colour;
    int d = density;
    if (profile > 0 && i > major - profile) {
      // Step major reads the last entry: with 3 entries and major = 4, steps 2, 3 and 4 read
      // entries 0, 1 and 2.
      const int e = glisten.strength * glisten.profile[i - (major - profile) - 1] / 255;
      c = {ClampByte(c.red + e), ClampByte(c.green + e), ClampByte(c.blue + e)};
      d = ClampByte(d + e);
    }
    // For i = 1, d = 255 and major = 2 this is 65025 / 2 / 255 = 127, half the density.
    const int a = major > 0 ? static_cast<int>(i * d * 255 / major / 255) : 0;
    const float f = static_cast<float>(major + walk.err) * v;
    const int cover = ClampByte(static_cast<int>(std::fabs(f) * 255));
    // The sign of f tells on which side of the pixel the line runs, and the neighbour on that side
    // takes the share.
    const int side = f >= 0 ? 1 : -1;
    const long long nx = walk.y_major ? x + side * walk.sx : x, ny = walk.y_major ? y : y + side * walk.sy;
    if (nx >= 0 && nx < width && ny >= rows.begin && ny < rows.end) {
      const int w = a * cover / 255;
      if (w > 0) BlendPixel(image.Pixel(static_cast<int>(nx), static_cast<int>(ny)), c, w);
    }
    if (y >= rows.begin && y < rows.end) {
      const int w = (255 - cover) * a / 255;
      if (w > 0) BlendPixel(image.Pixel(static_cast<int>(x), static_cast<int>(y)), c, w);
    }
  }
}

int KernelRowStep(float aspect) {
  if (!std::isfinite(aspect)) return 1;
  // StampKernel divides by this step, so small and negative aspects are raised to 1.
  return std::max(1, TruncToInt(static_cast<double>(aspect) + 0.5));
}

void StampPuff(Image& image, const SquareKernel& kernel, PixelPos centre, int row_step, Rgb colour, int density,
               Band rows) {
  StampKernel(kernel, centre, row_step, image.Width, rows, [&](int x, int y, int weight) {
    // The largest weight and density give 257 * 255 >> 8 = 255, so o fits a byte and r never goes
    // negative.
    const int o = (weight * density) >> 8, r = 255 - o;
    std::uint8_t* px = image.Pixel(x, y);
    px[kRed] = static_cast<std::uint8_t>((px[kRed] * r + colour.red * o) / 255);
    px[kGreen] = static_cast<std::uint8_t>((px[kGreen] * r + colour.green * o) / 255);
    px[kBlue] = static_cast<std::uint8_t>((px[kBlue] * r + colour.blue * o) / 255);
    px[kAlpha] = static_cast<std::uint8_t>((px[kAlpha] * r + 255 * o) / 255);
  });
}

void CompositeLayerRow(Image& out, const AccumulationBuffer& layer, const Image& in, int row) {
  const std::uint8_t* source = in.Rows[row];
  const std::uint8_t* l = layer.Pixel(0, row);
  std::uint8_t* target = out.Rows[row];
  int x = 0;
#if defined(__SSE2__)
  // Four pixels a step in 16-bit lanes: v / 255 for v = byte * k <= 65025 is
  // (v * 0x8081) >> 23 exactly, and the pack saturates at 255 as min does.
  const __m128i zero = _mm_setzero_si128(), magic = _mm_set1_epi16(static_cast<short>(0x8081));
  const __m128i full = _mm_set1_epi16(255);
  for (; x + 4 <= out.Width; x += 4, source += 16, l += 16, target += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
    // The layer's bytes alpha, blue, green, red turned into image order.
    const __m128i turned = _mm_or_si128(_mm_srli_epi32(a, 8), _mm_slli_epi32(a, 24));
    __m128i parts[2];
    for (int half = 0; half < 2; ++half) {
      const __m128i s16 = half ? _mm_unpackhi_epi8(s, zero) : _mm_unpacklo_epi8(s, zero);
      const __m128i a16 = half ? _mm_unpackhi_epi8(a, zero) : _mm_unpacklo_epi8(a, zero);
      const __m128i t16 = half ? _mm_unpackhi_epi8(turned, zero) : _mm_unpacklo_epi8(turned, zero);
      // 255 - alpha in the four lanes of each pixel.
      const __m128i k = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a16, 0x00), 0x00));
      // The low 16 bits hold the whole product; the high half of the second multiply shifts by 16
      // and the last shift adds 7.
      const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(s16, k), magic), 7);
      parts[half] = _mm_add_epi16(q, t16);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_packus_epi16(parts[0], parts[1]));
  }
#endif
  // Image byte c (blue, green, red, alpha) takes layer byte c + 1 (mod 4):
  // blue, green, red, alpha.
  for (; x < out.Width; ++x, source += 4, l += 4, target += 4) {
    const int k = 255 - l[kLayerAlpha];
    for (int c = 0; c < 4; ++c) {
      target[c] = static_cast<std::uint8_t>(std::min(255, source[c] * k / 255 + l[(c + 1) & 3]));
    }
  }
}

void CompositeLayer(Image& out, const AccumulationBuffer& layer, const Image& in) {
  for (int y = 0; y < out.Height; ++y) CompositeLayerRow(out, layer, in, y);
}

}  // namespace fx
