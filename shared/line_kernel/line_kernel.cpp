#include "shared/line_kernel/line_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "shared/cpu/cpu_features.h"
#include "shared/polygon_clip/polygon_clip.h"

namespace fx {
namespace {

// Degrees to radians with pi taken as 3.141592654.
constexpr double kRadiansPerDegree = 0.017453292522222223;
constexpr float kShortestFraction = 0.0001f;
constexpr float kSmallestTapArea = 0.001f;
constexpr double kSmallestTotal = 0.00001;

struct Point {
  double x;
  double y;
};
using Quad = std::array<Point, 4>;

LineKernel SingleTap() { return LineKernel{{LineTap{0, 0, 1.0f}}, 0.0f}; }

float SaneAspect(float a) {
  if (!(a > 0.0f) || !std::isfinite(a)) return 1.0f;
  return std::clamp(a, kMinAspect, kMaxAspect);
}

// Columns whose squares can overlap the quad within the rows [ylo, yhi]: the
// x extent of the quad's edges inside that slab, widened by a margin.
bool SlabColumns(const Quad& q, double ylo, double yhi, int& first, int& last) {
  double lo = HUGE_VAL;
  double hi = -HUGE_VAL;
  for (int i = 0; i < 4; ++i) {
    const Point& p = q[i];
    const Point& r = q[(i + 1) % 4];
    const double ey = r.y - p.y;
    double t0 = 0.0;
    double t1 = 1.0;
    if (ey == 0.0) {
      if (p.y < ylo || p.y > yhi) continue;
    } else {
      double ta = (ylo - p.y) / ey;
      double tb = (yhi - p.y) / ey;
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      if (t0 > t1) continue;
    }
    for (const double t : {t0, t1}) {
      const double x = p.x + t * (r.x - p.x);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  }
  if (lo > hi) return false;
  first = std::max(first, static_cast<int>(std::floor(lo - 1.0)));
  last = std::min(last, static_cast<int>(std::ceil(hi + 1.0)));
  return first <= last;
}

}  // namespace

LineKernel BuildLineKernel(const LineStroke& stroke) {
  float r = stroke.fraction;
  if (std::isnan(r) || std::fabs(r) <= kShortestFraction || stroke.maxdim < 1) return SingleTap();
  const float angle = std::isfinite(stroke.angle) ? stroke.angle : 0.0f;
  const double theta = angle * (r < 0.0f ? -kRadiansPerDegree : kRadiansPerDegree);
  r = std::min(std::fabs(r), 1.0f);
  const float len = std::min(static_cast<float>(stroke.maxdim) * r, kMaxStrokeLength);
  const double a = SaneAspect(stroke.aspect);

  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const Point d{-c, s / a};
  const Point h{0.5 * s, 0.5 * c / a};
  const Point start = stroke.centred ? Point{0.5 * len * c, -0.5 * len * s / a} : Point{0.0, 0.0};
  const Point end{start.x + len * d.x, start.y + len * d.y};
  const Quad quad{{{start.x + h.x, start.y + h.y},
                   {end.x + h.x, end.y + h.y},
                   {end.x - h.x, end.y - h.y},
                   {start.x - h.x, start.y - h.y}}};

  double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
  for (const Point& p : quad) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  const int dx0 = static_cast<int>(std::floor(xmin));
  const int dx1 = static_cast<int>(std::ceil(xmax));
  const int dy0 = static_cast<int>(std::floor(ymin));
  const int dy1 = static_cast<int>(std::ceil(ymax));

  // Each square is clipped in its own frame, centred on 0, so that the areas
  // keep their precision however far the square lies from the pixel.
  constexpr ClipRect kSquare{-0.5f, 0.5f, -0.5f, 0.5f};
  LineKernel kernel;
  double total = 0.0;
  for (int dy = dy0; dy <= dy1; ++dy) {
    int first = dx0;
    int last = dx1;
    if (!SlabColumns(quad, dy - 0.5, dy + 0.5, first, last)) continue;
    for (int dx = first; dx <= last; ++dx) {
      PolygonBuffer p;
      p.count = 4;
      for (int i = 0; i < 4; ++i) {
        p.v[i] = {static_cast<float>(quad[i].x - dx), static_cast<float>(quad[i].y - dy)};
      }
      if (!ClipToRect(p, kSquare)) continue;
      const float w = PolygonArea(p);
      if (w > kSmallestTapArea) {
        kernel.taps.push_back({dx, dy, w});
        total += w;
      }
    }
  }
  if (kernel.taps.empty()) return SingleTap();
  kernel.coverage = static_cast<float>(total);
  if (total > kSmallestTotal) {
    for (LineTap& t : kernel.taps) t.weight = static_cast<float>(t.weight / total);
  }
  return kernel;
}

namespace {

// Double lanes: a pixel's four sums in one AVX2 vector, or in two SSE2 ones;
// and the integers and bytes they become.
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles2 __attribute__((vector_size(16)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));
typedef std::int32_t Ints2 __attribute__((vector_size(8)));
typedef std::uint8_t Bytes4 __attribute__((vector_size(4)));
typedef std::uint8_t Bytes2 __attribute__((vector_size(2)));

template <class Lane>
struct LaneTypes;
template <>
struct LaneTypes<Doubles4> {
  using Ints = Ints4;
  using Bytes = Bytes4;
};
template <>
struct LaneTypes<Doubles2> {
  using Ints = Ints2;
  using Bytes = Bytes2;
};

// The taps of one kernel row: taps [first, first + count) share the row
// offset dy and lie within the columns dx_min..dx_max.
struct TapRow {
  int dy;
  int first;
  int count;
  int dx_min;
  int dx_max;
};

// The kernel's rows in order (the taps come row by row), the reach of all
// its taps, and each tap's weight as a double with its first source pixel's
// place among its row's pixels (4 (dx - row dx_min)) and among all taps'
// (4 (dx - dx_min)).
struct TapPlan {
  std::vector<TapRow> rows;
  int dx_min = 0, dx_max = 0;  // over every tap
  int dy_min = 0, dy_max = 0;
  std::vector<double> weights;
  std::vector<int> row_offsets, offsets;
};

TapPlan PlanTaps(std::span<const LineTap> taps) {
  TapPlan plan;
  for (int t = 0; t < static_cast<int>(taps.size()); ++t) {
    const LineTap& tap = taps[t];
    if (plan.rows.empty() || plan.rows.back().dy != tap.dy) plan.rows.push_back({tap.dy, t, 0, tap.dx, tap.dx});
    TapRow& row = plan.rows.back();
    ++row.count;
    row.dx_min = std::min(row.dx_min, tap.dx);
    row.dx_max = std::max(row.dx_max, tap.dx);
    plan.dx_min = t == 0 ? tap.dx : std::min(plan.dx_min, tap.dx);
    plan.dx_max = t == 0 ? tap.dx : std::max(plan.dx_max, tap.dx);
    plan.dy_min = t == 0 ? tap.dy : std::min(plan.dy_min, tap.dy);
    plan.dy_max = t == 0 ? tap.dy : std::max(plan.dy_max, tap.dy);
  }
  for (const TapRow& row : plan.rows) {
    for (int t = row.first; t < row.first + row.count; ++t) {
      plan.weights.push_back(taps[t].weight);
      plan.row_offsets.push_back(4 * (taps[t].dx - row.dx_min));
      plan.offsets.push_back(4 * (taps[t].dx - plan.dx_min));
    }
  }
  return plan;
}

constexpr int kBaselineBlock = 4;  // pixels a block: eight SSE2 sums
constexpr int kAvx2Block = 8;      // eight AVX2 sums
constexpr std::size_t kMaxRingBytes = 1 << 20;
constexpr std::size_t kMinRingRows = 4;

// Ring pixels per kernel row offset for blocks of `block` columns, and the
// scratch pixels of either way.
std::size_t RingSpan(const TapPlan& plan, int block) {
  return static_cast<std::size_t>((plan.dx_max - plan.dx_min + 2 * block - 1) / block * block);
}

// The ring pays where the kernel has enough rows for each source row's
// pixels to serve many, and fits in the cache.
bool UseRing(const TapPlan& plan, int block) {
  const std::size_t rows = static_cast<std::size_t>(plan.dy_max - plan.dy_min + 1);
  return rows >= kMinRingRows && rows * RingSpan(plan, block) * 4 * sizeof(double) <= kMaxRingBytes;
}

// Pixels count (a multiple of kBlock) of a source row from column `from` on,
// clamped to the row, as doubles: the bytes of a run inside the row are
// converted where they lie, others gathered into `edge` first.
template <int kBlock>
[[gnu::always_inline]] inline void RowDoubles(const std::uint8_t* row, int width, std::int64_t from, int count,
                                              std::uint8_t* edge, double* out) {
  const std::uint8_t* bytes = row + 4 * from;
  if (from < 0 || from + count > width) {
    for (int j = 0; j < count; ++j) std::memcpy(edge + 4 * j, row + 4 * std::clamp<std::int64_t>(from + j, 0, width - 1), 4);
    bytes = edge;
  }
  for (int j = 0; j < count; j += kBlock) {
    for (int i = 0; i < 4 * kBlock; ++i) out[4 * j + i] = bytes[4 * j + i];
  }
}

// The taps [first, end) of one kernel row added to a block's sums, in
// order: each byte's sum += weight x byte in double, as the plain loop adds
// them; pixels[offsets[t]] is the block's first source pixel of tap t.
template <class Lane, int kLanes>
[[gnu::always_inline]] inline void AddTaps(const double* weights, const int* offsets, int first, int end,
                                           const double* pixels, Lane* sums) {
  constexpr int kPerLane = static_cast<int>(sizeof(Lane) / sizeof(double));
  for (int t = first; t < end; ++t) {
    const Lane w = Lane{} + weights[t];
    const double* at = pixels + offsets[t];
#pragma GCC unroll 16
    for (int i = 0; i < kLanes; ++i) {
      Lane v;
      std::memcpy(&v, at + kPerLane * i, sizeof v);
      sums[i] += w * v;
    }
  }
}

// A block's sums rounded half up and held to 0..255, the pixels inside the
// row only: trunc(clamp(sum + 0.5, 0, 255)), as clamp(trunc(sum + 0.5), 0,
// 255) for every finite sum.
template <class Lane, int kLanes>
[[gnu::always_inline]] inline void StoreBlock(const Lane* sums, int count, std::uint8_t* out) {
  constexpr int kPerLane = static_cast<int>(sizeof(Lane) / sizeof(double));
  using Ints = typename LaneTypes<Lane>::Ints;
  using Bytes = typename LaneTypes<Lane>::Bytes;
  std::uint8_t bytes[kLanes * kPerLane];
  const Lane zero = Lane{}, half = zero + 0.5, top = zero + 255.0;
  for (int i = 0; i < kLanes; ++i) {
    Lane v = sums[i] + half;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const Bytes b = __builtin_convertvector(__builtin_convertvector(v, Ints), Bytes);
    std::memcpy(bytes + kPerLane * i, &b, kPerLane);
  }
  std::memcpy(out, bytes, 4 * static_cast<std::size_t>(count));
}

template <class Lane, int kBlock>
constexpr int kLanesOf = kBlock * 4 * static_cast<int>(sizeof(double)) / static_cast<int>(sizeof(Lane));

// Output rows [y_begin, y_end), kBlock columns at a time: for each block of
// columns, down the rows, the block's sums stay in registers over every tap.
// The source rows' pixels that the block's taps reach become doubles once,
// as each row first comes within reach, in a ring of one row per kernel row
// offset (`ring`: ring_rows x span pixels). False when aborted.
template <class Lane, int kBlock>
[[gnu::always_inline]] inline bool SweepRing(const TapPlan& plan, const Image& src, Image& dst,
                                             int y_begin, int y_end, double* ring, std::uint8_t* edge,
                                             const std::function<bool()>& aborted) {
  constexpr int kLanes = kLanesOf<Lane, kBlock>;
  const int width = src.Width;
  const int last_row = src.Height - 1;
  const int ring_rows = plan.dy_max - plan.dy_min + 1;
  const int span = (plan.dx_max - plan.dx_min + 2 * kBlock - 1) / kBlock * kBlock;
  const auto enter = [&](std::int64_t source, int slot, int x0) {
    const std::uint8_t* row = src.Rows[std::clamp<std::int64_t>(source, 0, last_row)];
    RowDoubles<kBlock>(row, width, std::int64_t{x0} + plan.dx_min, span, edge, ring + 4 * std::size_t(slot) * span);
  };
  for (int x0 = 0; x0 < width; x0 += kBlock) {
    if (aborted()) return false;
    // Slot `top` holds source row y + dy_min; the others follow it in turn.
    int top = 0;
    for (int k = 0; k + 1 < ring_rows; ++k) enter(std::int64_t{y_begin} + plan.dy_min + k, k, x0);
    for (int y = y_begin; y < y_end; ++y) {
      const int bottom = top + ring_rows - 1 < ring_rows ? top + ring_rows - 1 : top - 1;
      enter(std::int64_t{y} + plan.dy_max, bottom, x0);
      Lane sums[kLanes] = {};
      for (const TapRow& r : plan.rows) {
        int slot = top + (r.dy - plan.dy_min);
        if (slot >= ring_rows) slot -= ring_rows;
        AddTaps<Lane, kLanes>(plan.weights.data(), plan.offsets.data(), r.first, r.first + r.count,
                              ring + 4 * std::size_t(slot) * span, sums);
      }
      StoreBlock<Lane, kLanes>(sums, std::min(kBlock, width - x0), dst.Rows[y] + 4 * x0);
      top = top + 1 == ring_rows ? 0 : top + 1;
    }
  }
  return true;
}

// The same sums row by row, for kernels of few rows or too large for a
// ring. With `whole_rows` each kernel row's source row becomes doubles once
// for the row of output (`pixels`: a row of W + span pixels per kernel
// row); else each block's source pixels are made doubles afresh for each
// kernel row (`pixels`: the widest kernel row and a block).
template <class Lane, int kBlock>
[[gnu::always_inline]] inline bool SweepBlocks(const TapPlan& plan, const Image& src, Image& dst,
                                               int y_begin, int y_end, bool whole_rows, double* pixels,
                                               std::uint8_t* edge, const std::function<bool()>& aborted) {
  constexpr int kLanes = kLanesOf<Lane, kBlock>;
  const int width = src.Width;
  const int last_row = src.Height - 1;
  const int blocks_width = (width + kBlock - 1) / kBlock * kBlock;
  const std::size_t row_pixels = static_cast<std::size_t>(blocks_width) + RingSpan(plan, kBlock);
  const auto span_of = [](const TapRow& r) { return (r.dx_max - r.dx_min + 2 * kBlock - 1) / kBlock * kBlock; };
  for (int y = y_begin; y < y_end; ++y) {
    if (aborted()) return false;
    if (whole_rows) {
      for (std::size_t k = 0; k < plan.rows.size(); ++k) {
        const TapRow& r = plan.rows[k];
        const std::uint8_t* row = src.Rows[std::clamp<std::int64_t>(std::int64_t{y} + r.dy, 0, last_row)];
        RowDoubles<kBlock>(row, width, r.dx_min, blocks_width + span_of(r), edge, pixels + 4 * k * row_pixels);
      }
    }
    for (int x0 = 0; x0 < width; x0 += kBlock) {
      Lane sums[kLanes] = {};
      for (std::size_t k = 0; k < plan.rows.size(); ++k) {
        const TapRow& r = plan.rows[k];
        const double* at = pixels + 4 * (k * row_pixels + static_cast<std::size_t>(x0));
        if (!whole_rows) {
          const std::uint8_t* row = src.Rows[std::clamp<std::int64_t>(std::int64_t{y} + r.dy, 0, last_row)];
          RowDoubles<kBlock>(row, width, std::int64_t{x0} + r.dx_min, span_of(r), edge, pixels);
          at = pixels;
        }
        AddTaps<Lane, kLanes>(plan.weights.data(), plan.row_offsets.data(), r.first, r.first + r.count, at, sums);
      }
      StoreBlock<Lane, kLanes>(sums, std::min(kBlock, width - x0), dst.Rows[y] + 4 * x0);
    }
  }
  return true;
}

struct SweepScratch {
  std::vector<double> pixels;  // the ring, the kernel rows' source rows, or one kernel row's pixels of a block
  std::vector<std::uint8_t> edge;
};

template <class Lane, int kBlock>
[[gnu::always_inline]] inline bool SweepWith(const TapPlan& plan, const Image& src, Image& dst,
                                             int y_begin, int y_end, SweepScratch& scratch,
                                             const std::function<bool()>& aborted) {
  const std::size_t span = RingSpan(plan, kBlock);
  const std::size_t row_pixels = static_cast<std::size_t>((src.Width + kBlock - 1) / kBlock * kBlock) + span;
  scratch.edge.resize(4 * row_pixels);
  if (UseRing(plan, kBlock)) {
    scratch.pixels.resize(4 * span * static_cast<std::size_t>(plan.dy_max - plan.dy_min + 1));
    return SweepRing<Lane, kBlock>(plan, src, dst, y_begin, y_end, scratch.pixels.data(), scratch.edge.data(),
                                   aborted);
  }
  const bool whole_rows = plan.rows.size() * row_pixels * 4 * sizeof(double) <= kMaxRingBytes;
  scratch.pixels.resize(4 * (whole_rows ? plan.rows.size() * row_pixels : span));
  return SweepBlocks<Lane, kBlock>(plan, src, dst, y_begin, y_end, whole_rows, scratch.pixels.data(),
                                   scratch.edge.data(), aborted);
}

bool SweepBaseline(const TapPlan& plan, const Image& src, Image& dst, int y_begin, int y_end,
                   SweepScratch& scratch, const std::function<bool()>& aborted) {
  return SweepWith<Doubles2, kBaselineBlock>(plan, src, dst, y_begin, y_end, scratch, aborted);
}

#ifdef __x86_64__
[[gnu::target("avx2")]] bool SweepAvx2(const TapPlan& plan, const Image& src, Image& dst,
                                       int y_begin, int y_end, SweepScratch& scratch,
                                       const std::function<bool()>& aborted) {
  return SweepWith<Doubles4, kAvx2Block>(plan, src, dst, y_begin, y_end, scratch, aborted);
}
#endif

}  // namespace

void SweepRows(std::span<const LineTap> taps, const Image& src, Image& dst, int y_begin, int y_end,
               const std::function<bool()>& aborted) {
  if (taps.empty() || y_begin >= y_end) return;
  const TapPlan plan = PlanTaps(taps);
  SweepScratch scratch;
#ifdef __x86_64__
  if (HasAvx2()) {
    SweepAvx2(plan, src, dst, y_begin, y_end, scratch, aborted);
    return;
  }
#endif
  SweepBaseline(plan, src, dst, y_begin, y_end, scratch, aborted);
}

}  // namespace fx
