#include "shared/refraction/refraction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "shared/bytes/clamp_byte.h"

namespace fx {

namespace {

std::unique_ptr<float[]> NewPlane(int width, int height) {
  return std::unique_ptr<float[]>(new (std::nothrow)
                                      float[static_cast<std::size_t>(width) * static_cast<std::size_t>(height)]);
}

// The first row that pass 3 renders: row 0 is copied from row 1, except in
// an image of two rows, whose only row above the bottom one is row 0.
int FirstResampledRow(int height) { return height > 2 ? 1 : 0; }

std::uint8_t Byte(float v) { return static_cast<std::uint8_t>(ClampByte(v)); }

// While the highlight is on: colour byte x contrast + highlight x light
// colour, and highlight + alpha x contrast, each truncated and held to 255.
struct Highlighted {
  const RefractionBuffers* buffers;
  float contrast, red, green, blue;

  Bgra operator()(Bgra s, int i, int j) const {
    const float g = buffers->Highlights(i)[j];
    return Bgra{Byte(s[kBlue] * contrast + g * blue), Byte(s[kGreen] * contrast + g * green),
                Byte(s[kRed] * contrast + g * red), Byte(g + s[kAlpha] * contrast)};
  }
};

MapResampleParams ResampleParams(const RefractionParams& p, const RefractionBuffers* b, int channel) {
  static constexpr ChannelFlags kChannels[4] = {{true, true, true}, {true, false, false}, {false, true, false},
                                                {false, false, true}};
  MapResampleParams m;
  m.table = b ? &b->Table() : nullptr;
  m.map = b ? &b->Sources() : nullptr;
  m.output = p.output;
  m.fill_mode = p.fill_mode;
  m.row_offset = 0;  // the maps hold the row less 1 already
  m.channels = kChannels[std::clamp(channel, 0, 3)];
  m.edge_bytes = channel == 0 || channel == 3 ? kAllBytes : kNoBytes;
  return m;
}

}  // namespace

int RefractionParams::NormalStep() const { return std::clamp(smoothing, 0, Image::kMaxSide - 1) + 1; }

std::unique_ptr<RefractionBuffers> RefractionBuffers::Make(const Image& source, bool raw_heights) {
  std::unique_ptr<RefractionBuffers> b(new (std::nothrow) RefractionBuffers);
  if (!b) return nullptr;
  const int w = source.Width, h = source.Height;
  b->table_ = BuildSummedAreaTable(source.Rows, w, h);
  if (!b->table_) return nullptr;
  b->sources_ = MakeSourceMap(w, h);
  if (!b->sources_) return nullptr;
  b->heights_ = NewPlane(w, h);
  b->highlights_ = NewPlane(w, h);
  if (!b->heights_ || !b->highlights_) return nullptr;
  if (raw_heights) {
    b->raw_ = NewPlane(w, h);
    if (!b->raw_) return nullptr;
  }
  b->width_ = w;
  b->height_ = h;
  return b;
}

void ApplyMatte(int i, float* heights, const RefractionParams& p) {
  const Image* matte = p.matte;
  if (!matte || matte->Width != p.width || matte->Height != p.height) return;
  const std::uint8_t* m = matte->Rows[i];
  for (int j = 0; j < p.width; ++j, m += 4) {
    float weight = static_cast<float>(m[kBlue] + m[kGreen] + m[kRed]) * 0.001307189f;
    if (p.invert_matte) weight = 1 - weight;
    heights[j] = (heights[j] - 0.5f) * weight + 0.5f;
  }
}

void RefractRows(const RefractionParams& p, RefractionBuffers& b, int channel, Band rows,
                 const std::function<bool()>& aborted) {
  const int w = p.width, h = p.height;
  const float n = std::fabs(p.index) < 0.01f ? 0.01f : p.index;
  const int s = p.NormalStep();
  const float step_x = static_cast<float>(s) * p.inv_width;
  const float step_y = static_cast<float>(s) * p.inv_height;
  const float depth_step = p.chroma * static_cast<float>(channel);
  const float scale_x = static_cast<float>(w - 1), scale_y = static_cast<float>(h - 1);
  const bool lit = p.HighlightOn();
  const float light_height = 1 + p.light_z;
  const double gloss = p.gloss, multiplier = static_cast<double>(p.highlight) * 255;
  for (int i = std::max(rows.begin, 0); i < std::min(rows.end, h); ++i) {
    if (aborted()) return;
    const float* up = b.Heights(std::max(i - s, 0));
    const float* down = b.Heights(std::min(i + s, h - 1));
    const float* middle = b.Heights(i);
    float* source_x = b.Sources().XRow(i);
    float* source_y = b.Sources().YRow(i);
    float* highlight = b.Highlights(i);
    for (int j = 0; j < w; ++j) {
      // The normal from the diagonal differences, neighbours held to the image.
      const int left = std::max(j - s, 0), right = std::min(j + s, w - 1);
      Vec3 normal = Cross3(Vec3{step_x, step_y, down[right] - up[left]}, Vec3{-step_x, step_y, down[left] - up[right]});
      Normalise3(normal);
      // Snell's law for the ray (0, 0, -1): the refracted ray is
      // (beta Nx / n, beta Ny / n, f); beta 1 under total reflection. q in
      // double, so that an index of 1 gives beta 0 and no refraction.
      const double q = static_cast<double>(normal.z) * normal.z + static_cast<double>(n) * n - 1;
      const float beta = q >= 0 ? normal.z - static_cast<float>(std::sqrt(q)) : 1.0f;
      const float f = (beta * normal.z - 1) / n;
      const float depth = middle[j] + depth_step;
      // The pixel's own position plus the offset scaled to pixels: a flat
      // surface lands exactly on (j, i - 1) at every image size.
      source_x[j] = static_cast<float>(j) + scale_x * ((beta * normal.x / n) / f * depth);
      source_y[j] = static_cast<float>(i - 1) + scale_y * ((beta * normal.y / n) * depth / f);
      if (lit) {
        Vec3 light{static_cast<float>(j) - p.light_x, static_cast<float>(i) - p.light_y, light_height};
        Normalise3(light);
        const float c = Dot3(normal, light);
        highlight[j] = c < 0 ? 0.0f : ToFloat(std::pow(static_cast<double>(c), gloss) * multiplier);
      }
    }
  }
}

void ResampleRows(const RefractionParams& p, const RefractionBuffers& b, int channel, Band rows,
                  const std::function<bool()>& aborted) {
  const MapResampleParams m = ResampleParams(p, &b, channel);
  const int begin = std::max(rows.begin, FirstResampledRow(p.height));
  if (p.HighlightOn()) {
    MapResample(m, begin, rows.end, aborted, Highlighted{&b, p.contrast, p.light_red, p.light_green, p.light_blue});
  } else {
    MapResample(m, begin, rows.end, aborted);
  }
}

void FinishResample(const RefractionParams& p) {
  FinishMapResample(ResampleParams(p, nullptr, 0));
  const Image& out = *p.output;
  if (out.Width >= 3 && out.Height > 2)
    std::memcpy(out.Rows[0], out.Rows[1], 4 * static_cast<std::size_t>(out.Width));
}

void PassThrough(const RefractionParams& p) {
  const Image& in = *p.source;
  Image& out = *p.output;
  for (int y = 0; y < in.Height; ++y) std::memcpy(out.Rows[y], in.Rows[y], 4 * static_cast<std::size_t>(in.Width));
}

}  // namespace fx
