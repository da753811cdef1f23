/*
 * Estimates how each pixel of frame t+1 maps back into frame t. EstimateFlow runs the stages in a
 * fixed order: luminance, smoothing, halving into pyramids, matching at grid points, outlier
 * smoothing, interpolation, and last the clearing of pixels where the frames agree. The stages
 * share one FlowField, which MatchGrid fills at grid points and the later stages change in place.
 * An abort is not reported as a failure by most stages; they stop early with partial results, so
 * EstimateFlow tests for it again before using them. Both images must have the same size.
 */
#include "filters/whisk/whisk_flow.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/object.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"

namespace whisk {
namespace {

constexpr int kBlockSide = 2 * kBlockHalf + 1;

// The sum of squared differences of n bytes.
inline std::uint32_t RowSsd(const std::uint8_t* a, const std::uint8_t* b, int n) {
  std::uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const int d = a[i] - b[i];
    sum += static_cast<std::uint32_t>(d * d);
  }
  return sum;
}

// The rows of a block of a whole block's width, unpacked once for all the
// shifts it is compared at. The sums are integers, so the order of adding
// changes nothing: sixteen columns go in SSE2 lanes, the last one alone.
class WholeBlock {
 public:
  // The columns x0 to x0 + 16 must lie inside the plane, and rows may be at most 17. Blocks cut
  // off at the top or bottom still qualify, as only the width has to be whole.
  WholeBlock(const BytePlane& plane, int x0, int y0, int rows) {
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* row = plane.Row(y0 + y) + x0;
#if defined(__SSE2__)
      // Loads columns 0 to 15 only. A wider load would run past the block, and at the end of the
      // plane's last row past the allocation, so column 16 is kept in last_.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
      low_[y] = _mm_unpacklo_epi8(v, _mm_setzero_si128());
      high_[y] = _mm_unpackhi_epi8(v, _mm_setzero_si128());
#else
      // Only pointers are kept here, so the plane must outlive this object and stay unchanged.
      rows_[y] = row;
#endif
      last_[y] = row[kBlockSide - 1];
    }
  }

  // The squared differences of block rows [first, first + count) against
  // the bytes from b, one row a stride further each.
  std::uint32_t Ssd(int first, int count, const std::uint8_t* b, std::size_t stride) const {
    static_assert(kBlockSide == 17, "sixteen lanes and one column");
    std::uint32_t sum = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;  // each lane at most 2 x 2 x 255^2 per row
    for (int y = first; y < first + count; ++y, b += stride) {
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      // Widened to 16 bits, a difference lies in -255 to 255 and keeps its sign. The multiply-add
      // then squares the differences and adds them in pairs into 32-bit lanes.
      const __m128i low = _mm_sub_epi16(low_[y], _mm_unpacklo_epi8(vb, zero));
      const __m128i high = _mm_sub_epi16(high_[y], _mm_unpackhi_epi8(vb, zero));
      lanes = _mm_add_epi32(lanes, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
      const int d = last_[y] - b[kBlockSide - 1];
      sum += static_cast<std::uint32_t>(d * d);
    }
    // Over 17 rows a lane reaches at most 17 x 4 x 65025 = 4421700, so neither the lanes nor their
    // total can overflow 32 bits.
    alignas(16) std::uint32_t part[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), lanes);
    return sum + part[0] + part[1] + part[2] + part[3];
#else
    for (int y = first; y < first + count; ++y, b += stride) sum += RowSsd(rows_[y], b, kBlockSide);
    return sum;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128i low_[kBlockSide], high_[kBlockSide];
#else
  const std::uint8_t* rows_[kBlockSide];
#endif
  int last_[kBlockSide];
};

// The first grid coordinate of [low, high] and the end of the range: C
// division, truncating toward zero, as the grid has always been laid.
struct GridRange {
  int first, end;
};
// The range is half open, and first is the grid point at or below low. With low 30, high 50 and
// extent 100, first is 8 + 16 x (22 / 16) = 24 and end is 8 + 16 x (42 / 16 + 1) = 56, giving the
// points 24 and 40. A low of 0 still gives 8, since -8 / 16 truncates to 0. A box outside the
// image gives end at or below first, so the caller's loop does nothing.
GridRange GridOf(int low, int high, int extent) {
  if (low > high) std::swap(low, high);
  low = std::max(low, 0);
  // Beyond these the range is the same; held, the arithmetic cannot overflow.
  low = std::min(low, extent + 64);
  high = std::clamp(high, -64, extent + 64);
  const int first = kBlockHalf + kGridSpacing * ((low - kBlockHalf) / kGridSpacing);
  const int end = std::min(extent, kBlockHalf + kGridSpacing * ((high - kBlockHalf) / kGridSpacing + 1));
  return {first, end};
}

}  // namespace

bool LumaPlane(const Image& image, BytePlane& plane, const AbortTest& aborted) {
  if (!plane.Allocate(image.Width, image.Height)) return false;
  for (int y = 0; y < image.Height; ++y) {
    // An abort also returns true, with the remaining rows still zero. False is kept for lack of
    // memory, so the caller has to test for the abort itself.
    if (aborted()) return true;
    const std::uint8_t* p = image.Rows[y];
    std::uint8_t* out = plane.Row(y);
    for (int x = 0; x < image.Width; ++x, p += 4) {
      // The weights add up to 256, so white stays 255 and the result always fits a byte. Alpha
      // plays no part.
      out[x] = static_cast<std::uint8_t>((77 * p[kRed] + 128 * p[kGreen] + 51 * p[kBlue]) >> 8);
    }
  }
  return true;
}

int SmoothPlane(BytePlane& plane, float radius, const AbortTest& aborted) {
  const auto kernel = fx::MakeSmoothingKernel(radius);
  if (!kernel) return 1;
  const std::vector<float>& taps = *kernel;
  const int n = static_cast<int>(taps.size());
  const int w = plane.width, h = plane.height;
  Plane<float> rows, sum;
  // The horizontal pass goes into a float plane of its own. That keeps its fractions for the
  // vertical pass and lets that pass overwrite the input plane without reading its own output.
  if (!rows.Allocate(w, h) || !sum.Allocate(w, 1)) return 1;
  for (int y = 0; y < h; ++y) {
    if (aborted()) return 0;
    const std::uint8_t* in = plane.Row(y);
    float* out = rows.Row(y);
    for (int x = 0; x < w; ++x) {
      float total = 0;
      for (int k = 0; k < n; ++k) total += taps[k] * in[std::clamp(x - n / 2 + k, 0, w - 1)];
      out[x] = total;
    }
  }
  float* total = sum.Row(0);
  for (int y = 0; y < h; ++y) {
    if (aborted()) return 0;
    std::fill(total, total + w, 0.0f);
    // Adds whole rows, one tap at a time, so memory is walked along rows rather than down columns.
    for (int k = 0; k < n; ++k) {
      const float tap = taps[k];
      const float* in = rows.Row(std::clamp(y - n / 2 + k, 0, h - 1));
      for (int x = 0; x < w; ++x) total[x] += tap * in[x];
    }
    std::uint8_t* out = plane.Row(y);
    for (int x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(fx::ClampByte(total[x]));
  }
  return 0;
}

bool HalvePlane(const BytePlane& plane, BytePlane& half, const AbortTest& aborted) {
  // A side of 1 halves to 0, which still allocates. MatchBlock then finds no block in such a level
  // and returns the search centre.
  if (!half.Allocate(plane.width / 2, plane.height / 2)) return false;
  for (int y = 0; y < half.height; ++y) {
    if (aborted()) return true;
    const std::uint8_t* a = plane.Row(2 * y);
    const std::uint8_t* b = plane.Row(2 * y + 1);
    std::uint8_t* out = half.Row(y);
    for (int x = 0; x < half.width; ++x) {
      out[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
  }
  return true;
}

int MatchBlock(const BytePlane& current, const BytePlane& next, int bx, int by, int sx, int sy, int* mx, int* my,
               const AbortTest& aborted) {
  *mx = sx;
  *my = sy;
  // The size is taken from next and used for both planes, so the two levels must be equally large.
  const int w = next.width, h = next.height;
  const int x0 = std::max(bx - kBlockHalf, 0), x1 = std::min(bx + kBlockHalf, w - 1);
  const int y0 = std::max(by - kBlockHalf, 0), y1 = std::min(by + kBlockHalf, h - 1);
  if (x0 > x1 || y0 > y1) return 1;
  const long block_pixels = static_cast<long>(x1 - x0 + 1) * (y1 - y0 + 1);
  const bool whole = x1 - x0 + 1 == kBlockSide;
  std::optional<WholeBlock> block;
  // Built only for a block of full width; one cut off at the left or right edge is summed by
  // RowSsd.
  if (whole) block.emplace(next, x0, y0, y1 - y0 + 1);

  bool found = false;
  std::uint64_t best_sum = 0, best_count = 1;
  int best_dx = 0, best_dy = 0, best_distance = 0;
  for (int dy = -kBlockHalf; dy <= kBlockHalf; ++dy) {
    // The outputs already hold the search centre, so stopping here discards any best shift found
    // so far.
    if (aborted()) return 1;
    const int oy = sy - by + dy;  // from a block row to its row in frame t
    // Keeps the block rows y for which y + oy lies in 0 to h - 1 of frame t; the columns are cut
    // the same way below.
    const int cy0 = std::max(y0, -oy), cy1 = std::min(y1, h - 1 - oy);
    if (cy0 > cy1) continue;
    for (int dx = -kBlockHalf; dx <= kBlockHalf; ++dx) {
      const int ox = sx - bx + dx;
      const int cx0 = std::max(x0, -ox), cx1 = std::min(x1, w - 1 - ox);
      if (cx0 > cx1) continue;
      const long count = static_cast<long>(cx1 - cx0 + 1) * (cy1 - cy0 + 1);
      // For a whole block of 289 pixels at least 145 must land inside: 9 full rows (153) pass, 8
      // (136) do not.
      if (2 * count < block_pixels) continue;  // too little of the block lands in frame t
      std::uint64_t sum = 0;
      const int n = cx1 - cx0 + 1;
      // A cut range can be 17 wide only if the block itself is, so block holds a value here. Plane
      // rows have no padding, which makes the width the stride.
      if (n == kBlockSide) {
        sum = block->Ssd(cy0 - y0, cy1 - cy0 + 1, current.Row(cy0 + oy) + cx0 + ox, static_cast<std::size_t>(w));
      } else {
        for (int y = cy0; y <= cy1; ++y) sum += RowSsd(next.Row(y) + cx0, current.Row(y + oy) + cx0 + ox, n);
      }
      // Mean squared differences compared exactly: sum / count against the best.
      const std::uint64_t lhs = sum * best_count, rhs = best_sum * static_cast<std::uint64_t>(count);
      const int distance = dx * dx + dy * dy;
      // Cross-multiplying avoids rounding, which could break ties wrongly. A sum of 900 over 153
      // pixels loses to 1156 over 289, since 900 x 289 = 260100 exceeds 1156 x 153 = 176868. Such
      // products can pass 32 bits, hence the 64-bit sums.
      if (!found || lhs < rhs || (lhs == rhs && distance < best_distance)) {
        found = true;
        best_sum = sum;
        best_count = static_cast<std::uint64_t>(count);
        best_dx = dx;
        best_dy = dy;
        best_distance = distance;
      }
    }
  }
  if (!found) return 1;
  *mx = sx + best_dx;
  *my = sy + best_dy;
  return 0;
}

// The pyramids come in the order next, current, while MatchBlock takes current first. Only grid
// points of the field are written.
void MatchGrid(const Pyramid& next, const Pyramid& current, FlowBox box, FlowField& flow, const AbortTest& aborted) {
  const int w = flow.width, h = flow.height;
  const GridRange xs = GridOf(box.x0, box.x1, w);
  const GridRange ys = GridOf(box.y0, box.y1, h);
  for (int y = ys.first; y < ys.end; y += kGridSpacing) {
    if (aborted()) return;
    for (int x = xs.first; x < xs.end; x += kGridSpacing) {
      // The coarsest level at which the block fits inside the image.
      const int dist = std::min({x, w - 1 - x, y, h - 1 - y});
      // Level 3 needs a distance above 64 to the nearest border, level 2 above 32, level 1 above
      // 16. A point only 8 away fails even level 0 and is held to it.
      int level = kLevels - 1;
      while (level >= 0 && kBlockHalf * (1 << level) >= dist) --level;
      level = std::max(level, 0);
      int match_x = 0, match_y = 0;
      // Matches are carried between levels in full-size pixels. For x = 24 starting at level 1, bx
      // is 12; a match at 18 becomes 36, level 0 then searches 28 to 44, and a final match at 36
      // gives u = 12.
      for (int i = level; i >= 0; --i) {
        const int scale = 1 << i;
        const int bx = x / scale, by = y / scale;
        const int sx = i == level ? bx : match_x / scale;
        const int sy = i == level ? by : match_y / scale;
        int mx = 0, my = 0;
        // The result can be ignored: when nothing was compared, the match is the search centre, so
        // the coarser level's estimate carries on.
        MatchBlock(current[i], next[i], bx, by, sx, sy, &mx, &my, aborted);
        match_x = mx * scale;
        match_y = my * scale;
      }
      flow.u.At(x, y) = static_cast<float>(match_x - x);
      flow.v.At(x, y) = static_cast<float>(match_y - y);
    }
  }
}

bool SmoothOutliers(FlowField& flow, float threshold) {
  const int w = flow.width, h = flow.height;
  constexpr int g = kGridSpacing;
  // The interior grid points, judged by the vectors as matched.
  const int columns = std::max(0, (w - g - (kBlockHalf + g) + g - 1) / g);
  // Rounds up the count of points from 24 to below h - 16, each of which has a grid neighbour on
  // every side. A height of 90 gives 65 / 16 = 4 rows, at 24, 40, 56 and 72.
  const int rows = std::max(0, (h - g - (kBlockHalf + g) + g - 1) / g);
  Plane<float> new_u, new_v;
  if (!new_u.Allocate(columns, rows) || !new_v.Allocate(columns, rows)) return false;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      const int x = kBlockHalf + g + i * g, y = kBlockHalf + g + j * g;
      float m = 0, mean_u = 0, mean_v = 0;
      for (int dy = -g; dy <= g; dy += g) {
        for (int dx = -g; dx <= g; dx += g) {
          if (dx == 0 && dy == 0) continue;
          const float nu = flow.u.At(x + dx, y + dy), nv = flow.v.At(x + dx, y + dy);
          m += nu * nu + nv * nv;
          mean_u += nu;
          mean_v += nv;
        }
      }
      m /= 8;
      const float u = flow.u.At(x, y), v = flow.v.At(x, y);
      const float c = u * u + v * v;
      float ratio = 0;
      // The ratio is the larger squared length over the smaller, so one threshold serves both
      // directions. With threshold 2, a vector of 10 among 1s gives 100 and is replaced, while 1.3
      // among 1s gives 1.69 and stays. A 10 among zeros takes the second branch, gets 0 and stays.
      // Values of 0.001 or less are never divided by.
      if (c > m && m > 0.001f) {
        ratio = c / m;
      } else if (c > 0.001f) {
        ratio = m / c;
      }
      const bool outlier = ratio > threshold;
      new_u.At(i, j) = outlier ? mean_u / 8 : u;
      new_v.At(i, j) = outlier ? mean_v / 8 : v;
    }
  }
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      flow.u.At(kBlockHalf + g + i * g, kBlockHalf + g + j * g) = new_u.At(i, j);
      flow.v.At(kBlockHalf + g + i * g, kBlockHalf + g + j * g) = new_v.At(i, j);
    }
  }
  return true;
}

void InterpolateGrid(FlowField& flow, const AbortTest& aborted) {
  const int w = flow.width, h = flow.height;
  constexpr int g = kGridSpacing;
  // Working in place is sound because a cell writes only from its own top-left corner up to, but
  // not including, the next grid lines. The corners that later cells read are therefore still the
  // grid vectors. The bounds keep x + g and y + g inside the field.
  for (int y = kBlockHalf; y < h - g; y += g) {
    if (aborted()) return;
    for (int x = kBlockHalf; x < w - g; x += g) {
      for (Plane<float>* plane : {&flow.u, &flow.v}) {
        Plane<float>& p = *plane;
        const float c00 = p.At(x, y), c10 = p.At(x + g, y);
        const float c01 = p.At(x, y + g), c11 = p.At(x + g, y + g);
        for (int j = 0; j < g; ++j) {
          const float fy = static_cast<float>(j) / g;
          float* row = p.Row(y + j) + x;
          for (int i = 0; i < g; ++i) {
            const float fx = static_cast<float>(i) / g;
            const float top = c00 + fx * (c10 - c00);
            const float bottom = c01 + fx * (c11 - c01);
            // With 64 at the top corners and 576 at the bottom ones, row j = 4 gets 64 + 512 x
            // 0.25 = 192.
            row[i] = top + (bottom - top) * fy;
          }
        }
      }
    }
  }
}

std::unique_ptr<FlowField> EstimateFlow(const Image& next, const Image& current, FlowBox box, float threshold,
                                        const AbortTest& aborted) {
  if (aborted()) return nullptr;
  std::unique_ptr<FlowField> flow(new (std::nothrow) FlowField);
  if (!flow || !flow->Allocate(next.Width, next.Height)) return nullptr;

  Pyramid next_levels, current_levels;
  if (!LumaPlane(next, next_levels[0], aborted) || !LumaPlane(current, current_levels[0], aborted)) return nullptr;
  if (aborted()) return nullptr;
  if (SmoothPlane(next_levels[0], kSmoothingRadius, aborted) != 0) return nullptr;
  if (SmoothPlane(current_levels[0], kSmoothingRadius, aborted) != 0) return nullptr;
  for (int i = 1; i < kLevels; ++i) {
    if (!HalvePlane(next_levels[i - 1], next_levels[i], aborted) ||
        !HalvePlane(current_levels[i - 1], current_levels[i], aborted)) {
      return nullptr;
    }
  }
  if (aborted()) return nullptr;

  MatchGrid(next_levels, current_levels, box, *flow, aborted);
  // MatchGrid returns nothing, so an abort inside it shows only through this test, which must come
  // before its partial grid is used.
  if (aborted() || !SmoothOutliers(*flow, threshold)) return nullptr;
  InterpolateGrid(*flow, aborted);
  if (aborted()) return nullptr;

  // No motion where the two smoothed frames agree.
  for (int y = 0; y < flow->height; ++y) {
    const std::uint8_t* a = next_levels[0].Row(y);
    const std::uint8_t* b = current_levels[0].Row(y);
    float* u = flow->u.Row(y);
    float* v = flow->v.Row(y);
    for (int x = 0; x < flow->width; ++x) {
      // Done after interpolation, so that these zeros are not blended into neighbouring pixels as
      // if they were matched vectors.
      if (a[x] == b[x]) u[x] = v[x] = 0.0f;
    }
  }
  return flow;
}

}  // namespace whisk
