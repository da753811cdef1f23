/*
 * Turns outline edges into quads of light running away from a light point, sums them in float
 * planes and lays the sum over a foreground. MakeBeams thins the outlines and passes their edges
 * to BeamQuad; FillBeam then adds one finished beam to the planes, band by band if wanted. BlurRow
 * fills the scratch plane that BlurColumnsOfRow reads, so the rows a column pass reaches must be
 * blurred first. SpillMix rewrites the eroded buffer in place, and CompositeRow reads its result
 * together with the planes.
 */
#include "light/rays/rays_beams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>
#include <new>

#include "shared/shear_rotation/smooth_step.h"

namespace rays {
namespace {

// Samples per pixel along each axis, so a fully covered pixel counts 4 x 4 = 16 samples.
constexpr int kSupersample = 4;

// v held to 0..1; not a number gives 0.
float Unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// (x, y) divided by its length when that exceeds 0.0001.
void Normalise(float& x, float& y) {
  const float length = std::sqrt(x * x + y * y);
  // A point lying on the light has no direction; its vector stays near zero instead of being
  // divided by zero.
  if (length > 0.0001f) {
    x /= length;
    y /= length;
  }
}

// The falloff between the bright and the dim radius at distance d.
float Falloff(const BeamSettings& s, float d) { return fx::SmoothStep(d, s.dim_radius, s.bright_radius); }

}  // namespace

// Gives 1 for falloff measured from the beam's midpoint, 2 for falloff measured from the light,
// and 0 for none.
int FalloffOf(const BeamSettings& s) {
  // Written as a negated test so that a radius that is not a number also ends in 0, as does a dim
  // radius less than 0.0001 beyond the bright one.
  if (!(s.dim_radius - s.bright_radius >= 0.0001f)) return 0;
  return s.shading == 1 || s.shading == 2 ? s.shading : 0;
}

// Keeps a point once the path walked since the last kept one exceeds the tolerance. The result
// never has more points than the input, so out needs room for points.Count() entries.
int ThinOutline(const PointList& points, float tolerance, fx::PolyVertex* out) {
  const int n = points.Count();
  const auto vertex = [&points](int i) {
    return fx::PolyVertex{static_cast<float>(points[i].x), static_cast<float>(points[i].y)};
  };
  if (n == 0) return 0;
  // Zero needs its own branch: the walk below would drop repeated points, while this copy keeps
  // them.
  if (tolerance == 0.0f) {
    for (int i = 0; i < n; ++i) out[i] = vertex(i);
    return n;
  }
  // Points are in sixteenths of a pixel and the tolerance in pixels. With tolerance 1 the limit is
  // 16: points at 0, 10, 20 and 30 on a line keep 0 and 20, then the 10 left over replaces 20 with
  // 30.
  const float limit = tolerance * 16.0f;
  int kept = 0;
  out[kept++] = vertex(0);
  float walked = 0.0f;
  for (int i = 1; i < n; ++i) {
    const float dx = static_cast<float>(points[i].x - points[i - 1].x);
    const float dy = static_cast<float>(points[i].y - points[i - 1].y);
    walked += std::sqrt(dx * dx + dy * dy);
    if (walked > limit) {
      out[kept++] = vertex(i);
      walked = 0.0f;
    }
  }
  // A length left over: the last point takes the place of the last kept
  // one, or joins the first when that is all that was kept.
  if (walked > 0.0f) {
    if (kept == 1) {
      out[kept++] = vertex(n - 1);
    } else {
      out[kept - 1] = vertex(n - 1);
    }
  }
  return kept;
}

// Averages the pixels on the line from end to end, both ends included. Pixels off the image are
// walked over but not counted, and a line wholly outside gives black.
std::array<int, 3> LineAverage(const Image& image, float x0, float y0, float x1, float y1) {
  const auto round = [](float v) { return fx::TruncToInt(static_cast<double>(v) + 0.5); };
  int x = round(x0), y = round(y0);
  const int end_x = round(x1), end_y = round(y1);
  const long dx = std::labs(static_cast<long>(end_x) - x);
  const long dy = -std::labs(static_cast<long>(end_y) - y);
  const int step_x = x < end_x ? 1 : -1;
  const int step_y = y < end_y ? 1 : -1;
  long error = dx + dy;
  std::int64_t sum[3] = {0, 0, 0};
  std::int64_t counted = 0;
  for (;;) {
    if (x >= 0 && x < image.Width && y >= 0 && y < image.Height) {
      const std::uint8_t* p = image.Pixel(x, y);
      sum[0] += p[kRed];
      sum[1] += p[kGreen];
      sum[2] += p[kBlue];
      ++counted;
    }
    if (x == end_x && y == end_y) break;
    // Both tests use the error from before either step, so one turn can move diagonally. From (0,
    // 0) to (2, 1) the walk visits (0, 0), (1, 1) and (2, 1).
    const long e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x += step_x;
    }
    if (e2 <= dx) {
      error += dx;
      y += step_y;
    }
  }
  if (counted == 0) return {0, 0, 0};
  return {static_cast<int>(sum[0] / counted), static_cast<int>(sum[1] / counted), static_cast<int>(sum[2] / counted)};
}

// Builds the beam thrown by the edge e0 to e1. On false the beam may be partly written and must
// not be used.
bool BeamQuad(const BeamSettings& s, fx::PolyVertex e0, fx::PolyVertex e1, int origin_x, int origin_y,
              const Image& colour_source, BeamPolygon& beam) {
  const auto pixel = [&](fx::PolyVertex e) {
    // Sixteenths become pixels, and the half shifts pixel centres onto whole numbers: origin 10
    // with e.x 40 gives 10 + 2.5 - 0.5 = 12.
    return fx::PolyVertex{static_cast<float>(origin_x) + e.x * 0.0625f - 0.5f,
                          static_cast<float>(origin_y) + e.y * 0.0625f - 0.5f};
  };
  const fx::PolyVertex p0 = pixel(e0), p1 = pixel(e1);
  beam.mid_x = (p0.x + p1.x) * 0.5f;
  beam.mid_y = (p0.y + p1.y) * 0.5f;
  beam.dir_x = beam.mid_x - s.light_x;
  beam.dir_y = beam.mid_y - s.light_y;
  Normalise(beam.dir_x, beam.dir_y);

  if (s.colour_mode == 1) {
    const std::array<int, 3> average = LineAverage(colour_source, p0.x, p0.y, p1.x, p1.y);
    for (int c = 0; c < 3; ++c) {
      // The factor is about 1 / (255 * 255), as two byte-range values are multiplied: 255 times
      // 255 comes to about 1 before beam_scale.
      beam.colour[c] = s.beam_scale * static_cast<float>(s.ray[c] * average[c]) * 0.000015379f;
    }
  } else {
    for (int c = 0; c < 3; ++c) beam.colour[c] = s.beam_scale * static_cast<float>(s.ray[c]) * 0.003922f;
  }

  // Each end is carried away from the light past the far side of the image.
  const float reach = std::sqrt(static_cast<float>(s.width) * static_cast<float>(s.width) +
                                static_cast<float>(s.height) * static_cast<float>(s.height)) +
                      1.0f;
  float u0x = p0.x - s.light_x, u0y = p0.y - s.light_y;
  float u1x = p1.x - s.light_x, u1y = p1.y - s.light_y;
  Normalise(u0x, u0y);
  Normalise(u1x, u1y);
  const fx::PolyVertex q0{p0.x + reach * u0x, p0.y + reach * u0y};
  const fx::PolyVertex q1{p1.x + reach * u1x, p1.y + reach * u1y};
  // The cosine between the middle direction and the side that strays further from it, the lowest
  // value expected inside the beam.
  beam.min_cos = std::min(static_cast<double>(beam.dir_x) * u0x + static_cast<double>(beam.dir_y) * u0y,
                          static_cast<double>(beam.dir_x) * u1x + static_cast<double>(beam.dir_y) * u1y);
  // Stretches min_cos..1 to 0..1 for Weight. The floor keeps the division finite when the sides
  // coincide with the middle direction.
  beam.shard_scale = 1.0 / std::max(1.0 - beam.min_cos, 1e-10);

  fx::PolygonBuffer quad;
  quad.count = 4;
  // The corners go round the quad; listing both near points and then q0, q1 would make its sides
  // cross.
  const fx::PolyVertex corners[4] = {p0, q0, q1, p1};
  for (int i = 0; i < 4; ++i) quad.v[i] = {corners[i].x * kSupersample, corners[i].y * kSupersample};
  const fx::ClipRect image{0.0f, static_cast<float>(kSupersample * s.width - 1), 0.0f,
                           static_cast<float>(kSupersample * s.height)};
  if (!fx::ClipToRect(quad, image) || quad.count > fx::kFillMaxClippedVertices) return false;
  beam.count = quad.count;
  float top = quad.v[0].y, bottom = quad.v[0].y;
  for (int i = 0; i < quad.count; ++i) {
    // Converting a value that is not finite to int is undefined, so such a beam is dropped before
    // its rows are worked out.
    if (!std::isfinite(quad.v[i].x) || !std::isfinite(quad.v[i].y)) return false;
    beam.v[i] = quad.v[i];
    top = std::min(top, quad.v[i].y);
    bottom = std::max(bottom, quad.v[i].y);
  }
  // Rows the fill can reach, with a row to spare either way.
  beam.top_row = static_cast<int>(std::floor(top)) - 1;
  beam.bottom_row = static_cast<int>(std::ceil(bottom)) + 1;
  return true;
}

// Replaces the contents of out. An abort leaves the beams made so far with a matching count; a
// failed allocation leaves no array and a count of 0.
BeamsMade MakeBeams(const OutlineList& list, const BeamSettings& s, const Image& colour_source, BeamSet& out,
                    const AbortTest& aborted) {
  std::size_t edges = 0;
  int longest = 0;
  for (const OutlineGroup* g = list.first; g; g = g->next) {
    for (int i = 0; i < g->count; ++i) {
      // Outlines are closed, so each point starts one edge. Thinning cannot add points, which
      // makes this total a sufficient size for the beam array.
      edges += static_cast<std::size_t>(g->outlines[i].points.Count());
      longest = std::max(longest, g->outlines[i].points.Count());
    }
  }
  out.count = 0;
  out.beams.reset(new (std::nothrow) BeamPolygon[std::max<std::size_t>(edges, 1)]);
  std::unique_ptr<fx::PolyVertex[]> thinned(new (std::nothrow) fx::PolyVertex[std::max(longest, 1)]);
  if (!out.beams || !thinned) {
    out.beams.reset();
    return BeamsMade::kNoMemory;
  }
  for (const OutlineGroup* g = list.first; g; g = g->next) {
    for (int i = 0; i < g->count; ++i) {
      if (aborted()) return BeamsMade::kAborted;
      const int n = ThinOutline(g->outlines[i].points, s.length_tolerance, thinned.get());
      for (int j = 0; j < n; ++j) {
        BeamPolygon& beam = out.beams[out.count];
        // The count moves only on success, so the next edge overwrites a rejected slot and the
        // array has no gaps. The modulo joins the last point to the first.
        if (BeamQuad(s, thinned[j], thinned[(j + 1) % n], g->origin_x, g->origin_y, colour_source, beam)) ++out.count;
      }
    }
  }
  return BeamsMade::kMade;
}

namespace {

// BeamWeight with the falloff chosen once per beam.
inline float Weight(const BeamSettings& s, int falloff, const BeamPolygon& beam, int x, int y) {
  const float px = static_cast<float>(x), py = static_cast<float>(y);
  const float lx = px - s.light_x, ly = py - s.light_y;
  float f = 1.0f;
  switch (falloff) {
    case 1: {
      const float mx = px - beam.mid_x, my = py - beam.mid_y;
      f = Falloff(s, std::sqrt(mx * mx + my * my));
      break;
    }
    case 2:
      f = Falloff(s, std::sqrt(lx * lx + ly * ly));
      break;
    default:
      break;
  }
  // Without shard the angle has no effect, and the square root and division are skipped.
  if (s.shard == 0.0f) return f;
  float tx = lx, ty = ly;
  Normalise(tx, ty);
  const double along = static_cast<double>(beam.dir_x) * tx + static_cast<double>(beam.dir_y) * ty;
  // Blends from full weight to one that peaks along the middle direction. With min_cos 0.8 the
  // scale is 5, so a cosine of 0.9 gives 0.5; at shard 0.4 the weight is 0.6 + 0.4 * 0.5 = 0.8.
  return f * Unit(static_cast<float>((1.0 - s.shard) + s.shard * (along - beam.min_cos) * beam.shard_scale));
}

// The spans of the four 4x rows of one pixel row, as ranges of samples.
struct PixelRowSpans {
  // -1 matches no pixel row, so the first span always starts a new one.
  int row = -1;
  // Four places suffice only while the fill hands over at most one span for each 4x row.
  int first[4];
  int last[4];
  int count = 0;
};

// Adds a pixel row's samples: every pixel gets its colour times its weight
// once for each of its samples inside the beam.
void AddPixelRow(const BeamSettings& s, int falloff, const BeamPolygon& beam, const LightPlanes& planes,
                 const PixelRowSpans& spans) {
  // Also covers the flush before the first span, when row is still -1 and must not be used as an
  // index.
  if (spans.count == 0) return;
  int lo = spans.first[0], hi = spans.last[0];
  for (int i = 1; i < spans.count; ++i) {
    lo = std::min(lo, spans.first[i]);
    hi = std::max(hi, spans.last[i]);
  }
  const std::size_t at = static_cast<std::size_t>(spans.row) * static_cast<std::size_t>(planes.width);
  for (int column = lo / kSupersample; column <= hi / kSupersample; ++column) {
    const int left = kSupersample * column, right = left + kSupersample - 1;
    int samples = 0;
    for (int i = 0; i < spans.count; ++i) {
      // Counts the overlap of span and pixel, both ends included. A span 2..9 gives 2, 4 and 2
      // samples to columns 0, 1 and 2; the max stops a span that misses the column from
      // subtracting.
      samples += std::max(0, std::min(right, spans.last[i]) - std::max(left, spans.first[i]) + 1);
    }
    if (samples == 0) continue;
    const float w = Weight(s, falloff, beam, column, spans.row) * static_cast<float>(samples);
    planes.red[at + column] += beam.colour[0] * w;
    planes.green[at + column] += beam.colour[1] * w;
    planes.blue[at + column] += beam.colour[2] * w;
  }
}

}  // namespace

float BeamWeight(const BeamSettings& s, const BeamPolygon& beam, int x, int y) {
  return Weight(s, FalloffOf(s), beam, x, y);
}

// Adds the part of the beam within 4x rows y_low to y_high. The planes are added to without a
// lock, so calls running at the same time must not touch the same pixel row.
void FillBeam(const BeamSettings& s, const BeamPolygon& beam, const LightPlanes& planes, int y_low, int y_high) {
  if (beam.bottom_row < y_low || beam.top_row > y_high) return;
  const int last_sample = kSupersample * s.width - 1;
  // The fill gives the 4x rows from the top down; each pixel row is added
  // once its four rows are in, so that its weights are worked out once.
  const int falloff = FalloffOf(s);
  PixelRowSpans spans;
  fx::FillPolygon(std::span<const fx::PolyVertex>(beam.v.data(), beam.count), y_low, y_high,
                  fx::kFillMaxClippedVertices, [&](int y, float left, float right) {
                    // A sample counts when its centre, at index + 0.5, lies in the span: 2.2 to
                    // 5.9 gives samples 2 to 5.
                    const int first = std::max(static_cast<int>(std::ceil(left - 0.5f)), 0);
                    const int last = std::min(static_cast<int>(std::floor(right - 0.5f)), last_sample);
                    if (first > last) return;
                    const int row = y / kSupersample;
                    if (row != spans.row) {
                      AddPixelRow(s, falloff, beam, planes, spans);
                      spans.row = row;
                      spans.count = 0;
                    }
                    spans.first[spans.count] = first;
                    spans.last[spans.count] = last;
                    ++spans.count;
                  });
  // No later span arrives to push out the last pixel row, so it is added here.
  AddPixelRow(s, falloff, beam, planes, spans);
}

// Works on three bytes per pixel. Byte 2 of eroded becomes the alpha lost to erosion times
// foreground brightness, and byte 1 its 3 x 3 average. False means aborted, with eroded partly
// rewritten.
bool SpillMix(const std::uint8_t* alpha, std::uint8_t* eroded, const Image& foreground, const BeamSettings& s,
              const AbortTest& aborted) {
  const int w = s.width, h = s.height;
  const std::size_t stride = 3 * static_cast<std::size_t>(w);
  for (int y = 0; y < h; ++y) {
    if (aborted()) return false;
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x);
      const int d = std::max(alpha[i + 2] - eroded[i + 2], 0);
      const std::uint8_t* f = foreground.Pixel(x, y);
      // The weights sum to 256, so the shift by 16 removes both them and the byte scale; a full
      // difference on white gives 254.
      eroded[i + 2] =
          static_cast<std::uint8_t>(std::min(255, (d * (128 * f[kGreen] + 51 * f[kRed] + 77 * f[kBlue])) >> 16));
    }
  }
  // Only falloff from the light applies here, since the other kind needs a beam's midpoint.
  const bool fade = FalloffOf(s) == 2;
  // A separate pass, because the average reads byte 2 of the row below, which must already be
  // mixed. Writing byte 1 leaves those inputs intact.
  for (int y = 0; y < h; ++y) {
    if (aborted()) return false;
    std::uint8_t* row = eroded + static_cast<std::size_t>(y) * stride;
    if (y == 0 || y == h - 1) {
      for (int x = 0; x < w; ++x) row[3 * x + 1] = 0;
      continue;
    }
    row[1] = 0;
    for (int x = 1; x < w - 1; ++x) {
      int f = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        // The offset is signed because dy can be -1.
        const std::uint8_t* r = row + static_cast<std::ptrdiff_t>(dy) * static_cast<std::ptrdiff_t>(stride);
        f += r[3 * (x - 1) + 2] + r[3 * x + 2] + r[3 * (x + 1) + 2];
      }
      if (fade) {
        const float g = Falloff(s, std::hypot(static_cast<float>(x) - s.light_x, static_cast<float>(y) - s.light_y));
        f = static_cast<int>(g * static_cast<float>(f));
      }
      row[3 * x + 1] = static_cast<std::uint8_t>(f / 9);
    }
    row[3 * (w - 1) + 1] = 0;
  }
  return true;
}

namespace {

// The sums of taps times lines for count outputs: out[i] = sum over k, in
// order, of taps[k] * line(k)[i], four outputs a step in SSE2 lanes (each
// lane sums as one output alone would: multiply, then add, tap by tap).
template <typename Line>
void SumTaps(std::span<const float> taps, Line line, float* out, int count) {
  const int n = static_cast<int>(taps.size());
  int i = 0;
  // Two registers take eight outputs a turn, and the loop after it finishes the remainder. Loads
  // are unaligned because a line may start at any column.
  for (; i + 8 <= count; i += 8) {
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    for (int k = 0; k < n; ++k) {
      const __m128 tap = _mm_set1_ps(taps[k]);
      const float* from = line(k) + i;
      a = _mm_add_ps(a, _mm_mul_ps(tap, _mm_loadu_ps(from)));
      b = _mm_add_ps(b, _mm_mul_ps(tap, _mm_loadu_ps(from + 4)));
    }
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + i + 4, b);
  }
  for (; i < count; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += taps[k] * line(k)[i];
    out[i] = sum;
  }
}

}  // namespace

// Blurs row y of plane into the same row of scratch, repeating the edge pixels beyond both ends.
void BlurRow(const float* plane, float* scratch, int width, std::span<const float> taps, int y) {
  const int n = static_cast<int>(taps.size());
  const int half = n / 2;
  const float* in = plane + static_cast<std::size_t>(y) * width;
  float* out = scratch + static_cast<std::size_t>(y) * width;
  const auto clamped = [&](int x) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += taps[k] * in[std::clamp(x - half + k, 0, width - 1)];
    out[x] = sum;
  };
  // Columns whose taps all lie inside the row need no clamp.
  const int inner_begin = std::min(half, width);
  // With width 10 and 5 taps, columns 2 to 7 go unclamped. In a row too narrow for the taps the
  // inner range is empty and every column is clamped.
  const int inner_end = std::max(inner_begin, width - (n - 1 - half));
  for (int x = 0; x < inner_begin; ++x) clamped(x);
  const float* from = in + (inner_begin - half);
  SumTaps(taps, [from](int k) { return from + k; }, out + inner_begin, inner_end - inner_begin);
  for (int x = inner_end; x < width; ++x) clamped(x);
}

// Each tap weights a whole scratch row, so neighbouring columns are summed together. Rows beyond
// the top or bottom repeat the edge row, and only the given columns of plane are written.
void BlurColumnsOfRow(const float* scratch, float* plane, int width, int height, fx::Band columns,
                      std::span<const float> taps, int y) {
  const int half = static_cast<int>(taps.size()) / 2;
  const std::size_t stride = static_cast<std::size_t>(width);
  const float* first = scratch + columns.begin;
  SumTaps(
      taps, [&](int k) { return first + static_cast<std::size_t>(std::clamp(y - half + k, 0, height - 1)) * stride; },
      plane + static_cast<std::size_t>(y) * stride + columns.begin, columns.end - columns.begin);
}

void CompositeRow(const CompositeInputs& in, Image& output, int y) {
  const int w = in.foreground->Width;
  // The same index serves the planes and the three-byte buffers, so they must all have the
  // foreground's width.
  const std::size_t row = static_cast<std::size_t>(y) * w;
  const float spill_scale = in.spill * 0.0039216f;
  for (int x = 0; x < w; ++x) {
    const std::size_t i = row + x;
    const std::uint8_t* fg = in.foreground->Pixel(x, y);
    const int a = in.alpha[3 * i + 2];
    // Lifting the upper half makes 255 into 256, so the shift by 8 leaves a fully opaque colour
    // unchanged.
    const int k = a > 128 ? a + 1 : a;
    // Colour is premultiplied by alpha; alpha itself stays.
    const int f[3] = {(fg[kRed] * k) >> 8, (fg[kGreen] * k) >> 8, (fg[kBlue] * k) >> 8};
    const int f_alpha = fg[kAlpha];
    float light[3] = {in.planes.red[i], in.planes.green[i], in.planes.blue[i]};
    if (in.atmosphere) {
      const float density = static_cast<float>(in.atmosphere->Pixel(x, y)[kRed]) * 0.0039216f;
      for (float& v : light) v *= density;
    }
    if (in.eroded) {
      const float amount = static_cast<float>(in.eroded[3 * i + 1]) * spill_scale;
      // Fetched in every colour mode, so colour_source must be set whenever eroded is.
      const std::uint8_t* src = in.colour_source->Pixel(x, y);
      const int colour[3] = {in.colour_mode == 1 ? src[kRed] : in.ray[0], in.colour_mode == 1 ? src[kGreen] : in.ray[1],
                             in.colour_mode == 1 ? src[kBlue] : in.ray[2]};
      for (int c = 0; c < 3; ++c) light[c] += static_cast<float>(colour[c]) * 0.0039216f * amount;
    }
    // Summed beams can exceed 1; holding them here bounds both the opacity and the bytes below.
    for (float& v : light) v = Unit(v);
    const int j = std::clamp(
        fx::TruncToInt((0.3f * light[0] + 0.2f * light[2] + 0.5f * light[1]) * in.density * 255.0f), 0, 255);
    const int j_lifted = j > 128 ? j + 1 : j;
    // The share of the foreground that shows through: opacity 64 keeps 192 of 256, turning 200
    // into 150.
    const int keep = 256 - j_lifted;
    std::uint8_t* o = output.Pixel(x, y);
    // Light is added in full while the foreground is reduced only by the opacity, so at low
    // density the sum can pass 255 and needs the cap.
    o[kRed] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(light[0] * 255.0f) + ((f[0] * keep) >> 8)));
    o[kGreen] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(light[1] * 255.0f) + ((f[1] * keep) >> 8)));
    o[kBlue] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(light[2] * 255.0f) + ((f[2] * keep) >> 8)));
    o[kAlpha] = static_cast<std::uint8_t>(std::min(255, j_lifted + ((f_alpha * keep) >> 8)));
  }
}

}  // namespace rays
