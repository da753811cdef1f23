#include "filters/whisk/whisk_smear.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "host/object.h"
#include "shared/bytes/clamp_byte.h"

namespace whisk {
namespace {

struct Colour {
  float r, g, b, a;
};

Colour ColourAt(const Image& image, int x, int y) {
  const std::uint8_t* p = image.Pixel(x, y);
  return {static_cast<float>(p[kRed]), static_cast<float>(p[kGreen]), static_cast<float>(p[kBlue]),
          static_cast<float>(p[kAlpha])};
}

// The bilinear sample at (x, y), with x + 1 and y + 1 inside the image.
Colour Bilinear(const Image& image, float x, float y) {
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
  const Colour c00 = ColourAt(image, ix, iy), c10 = ColourAt(image, ix + 1, iy);
  const Colour c01 = ColourAt(image, ix, iy + 1), c11 = ColourAt(image, ix + 1, iy + 1);
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  return {w00 * c00.r + w10 * c10.r + w01 * c01.r + w11 * c11.r, w00 * c00.g + w10 * c10.g + w01 * c01.g + w11 * c11.g,
          w00 * c00.b + w10 * c10.b + w01 * c01.b + w11 * c11.b, w00 * c00.a + w10 * c10.a + w01 * c01.a + w11 * c11.a};
}

void Add(Sums& s, const Colour& c, float weight) {
  s.r += c.r * weight;
  s.g += c.g * weight;
  s.b += c.b * weight;
  s.a += c.a * weight;
  s.w += weight;
}

// Weights below 1 count as 1 (not a number as well); far above the panel's
// range they are held, so the sums stay finite.
float HeldWeight(float w) { return std::isnan(w) ? 1.0f : std::clamp(w, 1.0f, 1e6f); }

}  // namespace

void SplatAlongFlow(const Image& next, const Image& current, const FlowField& flow, const SmearSettings& settings,
                    SumPlane& sums, const AbortTest& aborted) {
  const int w = next.Width, h = next.Height;
  // A vector moves a pixel within [1, W - 2] x [1, H - 2]: a picture
  // narrower or lower than 3 has no room to move in (and no grid).
  const bool room = w >= 3 && h >= 3;
  const float max_x = static_cast<float>(w - 2), max_y = static_cast<float>(h - 2);
  const int n = std::clamp(settings.steps, 2, kMaxSteps);
  const float start = settings.start_weight, end = settings.end_weight, scale = settings.length_scale;
  // Each step's place along the vector and its weight, the same for every pixel.
  std::array<float, kMaxSteps> along, weight;
  for (int k = 0; k < n; ++k) {
    along[k] = static_cast<float>(k) / static_cast<float>(n - 1);
    weight[k] = start + along[k] * (end - start);
  }
  for (int y = 0; y < h; ++y) {
    if (aborted()) return;
    for (int x = 0; x < w; ++x) {
      const Colour c0 = ColourAt(next, x, y);
      const float u = flow.u.At(x, y), v = flow.v.At(x, y);
      if (!room || (std::abs(u) < 0.0001f && std::abs(v) < 0.0001f)) {
        Add(sums.At(x, y), c0, 1);
        continue;
      }
      const float fx0 = static_cast<float>(x), fy0 = static_cast<float>(y);
      const float ex = std::clamp(fx0 + scale * u, 1.0f, max_x), ey = std::clamp(fy0 + scale * v, 1.0f, max_y);
      // The colour at the match: the vector itself, not scaled.
      const Colour c1 = Bilinear(current, std::clamp(fx0 + u, 1.0f, max_x), std::clamp(fy0 + v, 1.0f, max_y));
      for (int k = 0; k < n; ++k) {
        const float p = along[k];
        const float qx = fx0 + p * (ex - fx0), qy = fy0 + p * (ey - fy0);
        const Colour c{c0.r + p * (c1.r - c0.r), c0.g + p * (c1.g - c0.g), c0.b + p * (c1.b - c0.b),
                       c0.a + p * (c1.a - c0.a)};
        const float omega = weight[k];
        const int ix = static_cast<int>(qx), iy = static_cast<int>(qy);
        const float fx = qx - static_cast<float>(ix), fy = qy - static_cast<float>(iy);
        const float w00 = omega * (1 - fx) * (1 - fy), w10 = omega * fx * (1 - fy);
        const float w01 = omega * (1 - fx) * fy, w11 = omega * fx * fy;
        if (iy >= 0 && iy + 1 < h && ix + 1 < w) {
          Sums* top = &sums.At(ix, iy);
          Sums* bottom = top + w;
          Add(top[0], c, w00);
          Add(top[1], c, w10);
          Add(bottom[0], c, w01);
          Add(bottom[1], c, w11);
          continue;
        }
        // A corner is left out when its row is off the picture or its
        // column beyond the right edge.
        const struct {
          int x, y;
          float weight;
        } corners[4] = {{ix, iy, w00}, {ix + 1, iy, w10}, {ix, iy + 1, w01}, {ix + 1, iy + 1, w11}};
        for (const auto& corner : corners) {
          if (corner.y < 0 || corner.y >= h || corner.x >= w) continue;
          Add(sums.At(corner.x, corner.y), c, corner.weight);
        }
      }
    }
  }
}

int HalveFloatPlane(const SumPlane& plane, SumPlane& half) {
  const int hw = plane.width / 2, hh = plane.height / 2;
  if (hw == 0 || hh == 0) return 1;
  if (!half.Allocate(hw, hh)) return -1;
  for (int y = 0; y < hh; ++y) {
    for (int x = 0; x < hw; ++x) {
      const Sums& a = plane.At(2 * x, 2 * y);
      const Sums& b = plane.At(2 * x + 1, 2 * y);
      const Sums& c = plane.At(2 * x, 2 * y + 1);
      const Sums& d = plane.At(2 * x + 1, 2 * y + 1);
      half.At(x, y) = Sums{(a.r + b.r + c.r + d.r) / 4, (a.g + b.g + c.g + d.g) / 4, (a.b + b.b + c.b + d.b) / 4,
                           (a.a + b.a + c.a + d.a) / 4, (a.w + b.w + c.w + d.w) / 4};
    }
  }
  return 0;
}

bool PushPull(PushPullLevels& levels, const Image& next, Image& output, const AbortTest& aborted) {
  int k = 1;
  for (int made; k < kPushPullLevels && (made = HalveFloatPlane(levels[k - 1], levels[k])) != 1; ++k) {
    if (made < 0) return false;
  }
  const int w = levels[0].width, h = levels[0].height;
  for (int y = 0; y < h; ++y) {
    if (aborted()) return false;
    std::uint8_t* out = output.Rows[y];
    for (int x = 0; x < w; ++x, out += 4) {
      Sums s = levels[0].At(x, y);
      // Gaps take the coarser levels' colour, in the share the finer ones
      // leave; an odd last row or column reads its level's last cell.
      for (int i = 1; i < k && !(s.w > 0.995f); ++i) {
        const SumPlane& level = levels[i];
        const Sums& c = level.At(std::min(x >> i, level.width - 1), std::min(y >> i, level.height - 1));
        const float f = 1 - s.w;
        s.r += f * c.r;
        s.g += f * c.g;
        s.b += f * c.b;
        s.a += f * c.a;
        s.w += f * c.w;
      }
      if (s.w > 0.0001f) {
        out[kRed] = static_cast<std::uint8_t>(fx::ClampByte(s.r / s.w + 0.5f));
        out[kGreen] = static_cast<std::uint8_t>(fx::ClampByte(s.g / s.w + 0.5f));
        out[kBlue] = static_cast<std::uint8_t>(fx::ClampByte(s.b / s.w + 0.5f));
        out[kAlpha] = static_cast<std::uint8_t>(fx::ClampByte(s.a / s.w + 0.5f));
      } else {
        // Nothing reached it, even from afar: frame t+1's own pixel.
        const std::uint8_t* p = next.Pixel(x, y);
        std::copy(p, p + 4, out);
      }
    }
  }
  return true;
}

bool SmearAlongFlow(Image& output, const Image& next, const Image& current, const FlowField& flow,
                    SmearSettings settings, const AbortTest& aborted) {
  settings.start_weight = HeldWeight(settings.start_weight);
  settings.end_weight = HeldWeight(settings.end_weight);
  PushPullLevels levels;
  if (!levels[0].Allocate(next.Width, next.Height)) return false;
  SplatAlongFlow(next, current, flow, settings, levels[0], aborted);
  if (aborted()) return false;
  return PushPull(levels, next, output, aborted);
}

}  // namespace whisk
