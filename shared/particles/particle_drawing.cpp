#include "shared/particles/particle_drawing.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace fx {
namespace {

// Blends an image pixel toward the colour with weight w of 255; alpha
// toward 255.
void BlendPixel(std::uint8_t* px, Rgb c, int w) {
  const int keep = 255 - w;
  px[kRed] = static_cast<std::uint8_t>((px[kRed] * keep + c.red * w) / 255);
  px[kGreen] = static_cast<std::uint8_t>((px[kGreen] * keep + c.green * w) / 255);
  px[kBlue] = static_cast<std::uint8_t>((px[kBlue] * keep + c.blue * w) / 255);
  px[kAlpha] = static_cast<std::uint8_t>((px[kAlpha] * keep + 255 * w) / 255);
}

}  // namespace

FadedColour Fade(const ParticleRecord& p, int mode) {
  const float e = static_cast<float>(p.extinction);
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
  const float progress = std::min(1.0f, condensation + p.age / static_cast<float>(span));
  return TruncToInt(intensity * std::sin(progress * 1.57078) * alpha);
}

bool AccumulationBuffer::Allocate(int width, int height) {
  Release();
  const std::size_t bytes = 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  bytes_.reset(new (std::nothrow) std::uint8_t[bytes]());
  if (!bytes_) return false;
  width_ = width;
  height_ = height;
  return true;
}

void AccumulationBuffer::Release() {
  bytes_.reset();
  width_ = height_ = 0;
}

void AccumulationBuffer::Clear() {
  std::fill_n(bytes_.get(), 4 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
}

void SplatPoint(AccumulationBuffer& layer, PixelPos at, Rgb colour, int density, Band rows) {
  if (at.x < 0 || at.x >= layer.Width() || at.y < rows.begin || at.y >= rows.end) return;
  const int l = SplatWeight(density), m = 255 - l;
  const int coverage = density > 128 ? density + 1 : density;
  std::uint8_t* px = layer.Pixel(at.x, at.y);
  px[kLayerRed] = static_cast<std::uint8_t>((px[kLayerRed] * m + colour.red * l) >> 8);
  px[kLayerGreen] = static_cast<std::uint8_t>((px[kLayerGreen] * m + colour.green * l) >> 8);
  px[kLayerBlue] = static_cast<std::uint8_t>((px[kLayerBlue] * m + colour.blue * l) >> 8);
  px[kLayerAlpha] = static_cast<std::uint8_t>((px[kLayerAlpha] * m + coverage * l) >> 8);
}

void AntialiasedStreak(Image& image, PixelPos tail, PixelPos head, Rgb colour, int density, Band rows,
                       Glisten glisten) {
  using Wide = unsigned __int128;
  const int width = image.Width, height = image.Height;
  const long long dx = static_cast<long long>(head.x) - tail.x, dy = static_cast<long long>(head.y) - tail.y;
  const double length = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  const float v = length > 0 ? static_cast<float>(1 / (2 * length)) : 100000.0f;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool y_major = std::llabs(dy) > std::llabs(dx);
  const long long major = y_major ? std::llabs(dy) : std::llabs(dx);
  const long long minor = y_major ? std::llabs(dx) : std::llabs(dy);

  // The steps whose pixel can matter to this band: along x those inside the
  // image columns; along y those in the band's rows (the neighbour shares
  // the row).
  long long first = 0, last = major;
  const long long start = y_major ? tail.y : tail.x;
  const int step = y_major ? sy : sx;
  const long long low = y_major ? rows.begin : 0, high = y_major ? rows.end : width;
  if (step > 0) {
    first = std::max(first, low - start);
    last = std::min(last, high - 1 - start);
  } else {
    first = std::max(first, start - (high - 1));
    last = std::min(last, start - low);
  }
  if (first > last) return;

  // The walk's state after `first` steps: the minor axis has stepped m times.
  const long long m =
      major > 0 ? static_cast<long long>((Wide(2 * minor) * Wide(first) + Wide(major - 1)) / Wide(2 * major)) : 0;
  long long err = -major + static_cast<long long>(Wide(2 * minor) * Wide(first) - Wide(2 * major) * Wide(m));
  long long x = tail.x + (y_major ? sx * m : sx * first);
  long long y = tail.y + (y_major ? sy * first : sy * m);

  const long long profile = static_cast<long long>(glisten.profile.size());
  for (long long i = first; i <= last; ++i) {
    if (x >= 0 && x < width && y >= 0 && y < height) {
      Rgb c = colour;
      int d = density;
      if (profile > 0 && i > major - profile) {
        const int e = glisten.strength * glisten.profile[i - (major - profile) - 1] / 255;
        c = {ClampByte(c.red + e), ClampByte(c.green + e), ClampByte(c.blue + e)};
        d = ClampByte(d + e);
      }
      const int a = major > 0 ? static_cast<int>(i * d * 255 / major / 255) : 0;
      const float f = static_cast<float>(major + err) * v;
      const int cover = ClampByte(static_cast<int>(std::fabs(f) * 255));
      const int side = f >= 0 ? 1 : -1;
      const long long nx = y_major ? x + side * sx : x, ny = y_major ? y : y + side * sy;
      const bool main_here = y >= rows.begin && y < rows.end;
      const bool neighbour_here = nx >= 0 && nx < width && ny >= rows.begin && ny < rows.end;
      if (neighbour_here) {
        const int w = a * cover / 255;
        if (w > 0) BlendPixel(image.Pixel(static_cast<int>(nx), static_cast<int>(ny)), c, w);
      }
      if (main_here) {
        const int w = (255 - cover) * a / 255;
        if (w > 0) BlendPixel(image.Pixel(static_cast<int>(x), static_cast<int>(y)), c, w);
      }
    }
    err += 2 * minor;
    if (err > 0) {
      if (y_major) {
        x += sx;
      } else {
        y += sy;
      }
      err -= 2 * major;
    }
    if (y_major) {
      y += sy;
    } else {
      x += sx;
    }
  }
}

int KernelRowStep(float aspect) {
  if (!std::isfinite(aspect)) return 1;
  return std::max(1, TruncToInt(static_cast<double>(aspect) + 0.5));
}

void StampPuff(Image& image, const SquareKernel& kernel, PixelPos centre, int row_step, Rgb colour, int density,
               Band rows) {
  StampKernel(kernel, centre, row_step, image.Width, rows, [&](int x, int y, int weight) {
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
  std::uint8_t* target = out.Rows[row];
  for (int x = 0; x < out.Width; ++x, source += 4, target += 4) {
    const std::uint8_t* l = layer.Pixel(x, row);
    const int k = 255 - l[kLayerAlpha];
    target[kRed] = static_cast<std::uint8_t>(std::min(255, source[kRed] * k / 255 + l[kLayerRed]));
    target[kGreen] = static_cast<std::uint8_t>(std::min(255, source[kGreen] * k / 255 + l[kLayerGreen]));
    target[kBlue] = static_cast<std::uint8_t>(std::min(255, source[kBlue] * k / 255 + l[kLayerBlue]));
    target[kAlpha] = static_cast<std::uint8_t>(std::min(255, l[kLayerAlpha] + source[kAlpha] * k / 255));
  }
}

void CompositeLayer(Image& out, const AccumulationBuffer& layer, const Image& in) {
  for (int y = 0; y < out.Height; ++y) CompositeLayerRow(out, layer, in, y);
}

}  // namespace fx
