/*
 * Cuts an image to the area enclosed by a group's curves. MaskImage drives the steps: it clears
 * the mask, has the curves joined into one outline, rasterises that into a filled plane and a rim
 * plane, merges the two in red, softens red and multiplies the image by it. The result replaces
 * the working planes in the same buffer, so the multiplication has to come last.
 */
#include "warp/meshwarp/group_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <vector>

#include "shared/mask_erosion/mask_erosion.h"
#include "warp/meshwarp/antialiased_line.h"

namespace meshwarp {

namespace {

// An outline with a vertex farther out than this covers nothing: the limit
// keeps every edge step and span finite, and such an outline lies outside
// the image as far as the mask can tell.
constexpr float kVertexLimit = 16777216.0f;

double SquaredDistance(const CurvePoint& a, const CurvePoint& b) {
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  return dx * dx + dy * dy;
}

}  // namespace

// Greedy: the outline starts as the first curve found, and each round attaches the curve with an
// end nearest to either end of what is built so far. The gap between last and first point stays
// open here; the fill and the rim close it.
CurvePtr JoinGroupOutline(const CurveList& curves, int group) {
  std::vector<const Curve*> pool;
  CurvePtr outline(new (std::nothrow) Curve);
  if (!outline) return nullptr;
  try {
    std::size_t total = 0;
    for (const Curve& c : curves) {
      if (c.group != group || c.count() < 1) continue;
      if (pool.size() == kMaxMaskCurves) break;
      pool.push_back(&c);
      // Two extra points per curve cover the joining handles. Reserving the sum inside the try
      // means the inserts below need no further memory.
      total += c.points.size() + 2;
    }
    if (pool.empty()) return nullptr;
    outline->points.reserve(total);
  } catch (const std::exception&) {
    return nullptr;
  }
  outline->group = group;
  outline->id = -1;
  std::vector<CurvePoint>& out = outline->points;
  out = pool.front()->points;
  pool.erase(pool.begin());

  while (!pool.empty()) {
    // The nearest pair of ends: 1 outline end to curve start, 2 outline
    // start to curve end, 3 end to end, 4 start to start.
    double best = 1e18;
    std::size_t winner = pool.size();
    int join = 0;
    for (std::size_t k = 0; k < pool.size(); ++k) {
      const std::vector<CurvePoint>& c = pool[k]->points;
      const double d[4] = {SquaredDistance(out.back(), c.front()), SquaredDistance(out.front(), c.back()),
                           SquaredDistance(out.back(), c.back()), SquaredDistance(out.front(), c.front())};
      for (int j = 0; j < 4; ++j) {
        // The strict test lets the earliest curve and join win a tie, and a NaN distance never
        // win.
        if (d[j] < best) {
          best = d[j];
          winner = k;
          join = j + 1;
        }
      }
    }
    if (winner == pool.size()) break;  // no distance is a number
    const std::vector<CurvePoint>& c = pool[winner]->points;
    // The connecting segment's handles are the two ends it joins.
    switch (join) {
      case 1:
        // Points run anchor, handle, handle, anchor, so curves of 4 and 4 points give 4 + 2 + 4 =
        // 10, still 3k + 1. A handle lying on its own end makes the segment straight.
        out.insert(out.end(), {out.back(), c.front()});
        out.insert(out.end(), c.begin(), c.end());
        break;
      case 2:
        out.insert(out.begin(), {c.back(), out.front()});
        out.insert(out.begin(), c.begin(), c.end());
        break;
      case 3:
        out.insert(out.end(), {out.back(), c.back()});
        out.insert(out.end(), c.rbegin(), c.rend());
        break;
      default:
        out.insert(out.begin(), {c.front(), out.front()});
        out.insert(out.begin(), c.rbegin(), c.rend());
        break;
    }
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(winner));
  }
  outline->capacity = outline->count();
  return outline;
}

// Walks down the rows with a list of the edges that cross the current row centre, taking vertices
// in order of y to add and drop edges.
void ScanFillOutline(std::span<const Vec2> v, Image& mask) {
  const int n = static_cast<int>(v.size());
  if (n <= 0) return;
  struct Edge {
    float x;   // at the centre of the current row
    float dx;  // per row
    int number;  // edge k runs from vertex k to vertex k + 1
  };
  std::vector<int> order;
  std::vector<Edge> active;
  try {
    order.resize(static_cast<std::size_t>(n));
    active.reserve(static_cast<std::size_t>(n));
  } catch (const std::exception&) {
    return;
  }
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&v](int a, int b) { return v[a].y < v[b].y; });

  const auto insert = [&](int k, int row) {
    const Vec2& a = v[k];
    const Vec2& b = v[(k + 1) % n];
    const Vec2& upper = a.y < b.y ? a : b;
    const Vec2& lower = a.y < b.y ? b : a;
    // The ends lie on either side of the row centre, so the height is never zero. For (2, 1) to
    // (6, 9) at row 3, dx is 0.5 and x is 0.5 * 2.5 + 2 = 3.25.
    const float dx = (lower.x - upper.x) / (lower.y - upper.y);
    active.push_back({dx * (static_cast<float>(row) - upper.y + 0.5f) + upper.x, dx, k});
  };
  const auto remove = [&](int k) {
    const auto it = std::find_if(active.begin(), active.end(), [k](const Edge& e) { return e.number == k; });
    // An edge wholly above row 0 was never added, so it may not be found.
    if (it != active.end()) active.erase(it);
  };

  const double yMin = v[order.front()].y;
  const double yMax = v[order.back()].y;
  // Rows whose centres lie between yMin and yMax: 2.5 to 6.2 gives rows 2 to 5.
  const int first = static_cast<int>(std::max(0.0, std::ceil(yMin - 0.5)));
  const int last = static_cast<int>(std::min(std::floor(yMax - 0.5), static_cast<double>(mask.Height - 1)));
  std::size_t next = 0;
  for (int row = first; row <= last; ++row) {
    // Edges begin and end at the vertices between the last row centre and this one.
    for (; next < order.size() && v[order[next]].y <= row + 0.5; ++next) {
      const int k = order[next];
      const int before = (k + n - 1) % n;
      const int after = (k + 1) % n;
      // An edge at this vertex is dropped if its other end was passed in an earlier row, added if
      // that end is still below, and skipped if both ends fall between the same two centres.
      if (v[before].y <= row - 0.5) {
        remove(before);
      } else if (v[before].y > row + 0.5) {
        insert(before, row);
      }
      if (v[after].y <= row - 0.5) {
        remove(k);
      } else if (v[after].y > row + 0.5) {
        insert(k, row);
      }
    }
    // Edges may cross between rows and new ones are appended, so the order is renewed before
    // pairing.
    std::sort(active.begin(), active.end(), [](const Edge& a, const Edge& b) { return a.x < b.x; });
    for (std::size_t j = 0; j + 1 < active.size(); j += 2) {
      // Edges at 2.3 and 5.5 fill pixels 2 to 5; 2.6 and 3.4 enclose no centre and give left 3,
      // right 2, an empty span.
      const double left = std::max(0.0, std::ceil(active[j].x - 0.5));
      const double right = std::min(std::floor(active[j + 1].x - 0.5), static_cast<double>(mask.Width - 1));
      for (int x = static_cast<int>(left); x <= right; ++x) mask.Pixel(x, row)[kRed] = 255;
      active[j].x += active[j].dx;
      active[j + 1].x += active[j + 1].dx;
    }
  }
}

bool RasteriseOutline(const Curve& outline, Image& mask) {
  CurvePtr flat = FlattenCurve(outline, kFlatnessTolerance, kMaskFlattenLimit);
  if (!flat) return false;
  const float w = static_cast<float>(mask.Width);
  const float h = static_cast<float>(mask.Height);
  std::vector<Vec2> vertices;
  try {
    vertices.reserve(static_cast<std::size_t>(flat->count() / 3 + 1));
  } catch (const std::exception&) {
    return false;
  }
  for (int a = 0; a < flat->count(); a += 3) {
    const Vec2 p{w * flat->points[a].x, (1.0f - flat->points[a].y) * h};
    // Written as a negated <= so that NaN fails it too.
    if (!(std::fabs(p.x) <= kVertexLimit && std::fabs(p.y) <= kVertexLimit)) return true;  // the empty mask
    vertices.push_back(p);
  }
  ScanFillOutline(vertices, mask);
  // The rim: five lines per edge, the middle one and four half a pixel off.
  static constexpr double kOffsets[5][4] = {
      {0.5, -0.5, -0.5, 0.5}, {-0.5, 0.5, 0.5, -0.5}, {0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0}, {-0.5, -0.5, -0.5, -0.5}};
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    const Vec2& a = vertices[k];
    const Vec2& b = vertices[(k + 1) % vertices.size()];
    for (const auto& o : kOffsets) {
      // Added in double: beyond 2^23 a float has no room for the half pixel.
      DrawAntialiasedLine(mask, TruncatedPixel(double{a.x} + o[0]), TruncatedPixel(double{a.y} + o[1]),
                          TruncatedPixel(double{b.x} + o[2]), TruncatedPixel(double{b.y} + o[3]), LineBytes::kGreen);
    }
  }
  return true;
}

void SoftenMask(Image& mask, int n) {
  // Red is the mask, green and blue the two means.
  static_assert(fx::kErodeValue == kRed && fx::kErodeTrailing == kGreen && fx::kErodeLeading == kBlue);
  fx::ErodeMask(mask.Width, mask.Height, n, [&mask](int x, int y) { return mask.Pixel(x, y); });
}

void ApplyMask(const Image& image, Image& mask, bool onBlack) {
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      const std::uint8_t* from = image.Pixel(x, y);
      std::uint8_t* to = mask.Pixel(x, y);
      // Full coverage has to leave a byte unchanged: 255 becomes 256, and (256 * 200) >> 8 is 200,
      // where 255 would give 199. Taken before the writes below, which overwrite red.
      const int m = to[kRed] > 128 ? to[kRed] + 1 : to[kRed];
      if (onBlack) {
        for (int b = 0; b < 4; ++b) to[b] = static_cast<std::uint8_t>((m * from[b]) >> 8);
      } else {
        std::memcpy(to, from, 3);
        to[kAlpha] = static_cast<std::uint8_t>((m * from[kAlpha]) >> 8);
      }
    }
  }
}

bool MaskImage(const Image& image, Image& mask, const CurveList& curves, int group, int softness, bool onBlack) {
  if (mask.Width != image.Width || mask.Height != image.Height) return false;
  // Fill and rim write only the pixels they cover, so old bytes elsewhere would count as mask.
  for (int y = 0; y < mask.Height; ++y) std::memset(mask.Rows[y], 0, 4 * static_cast<std::size_t>(mask.Width));
  CurvePtr outline = JoinGroupOutline(curves, group);
  if (!outline || !RasteriseOutline(*outline, mask)) {
    for (int y = 0; y < image.Height; ++y) std::memcpy(mask.Rows[y], image.Rows[y], 4 * static_cast<std::size_t>(image.Width));
    return false;
  }
  for (int y = 0; y < mask.Height; ++y) {
    for (int x = 0; x < mask.Width; ++x) {
      std::uint8_t* p = mask.Pixel(x, y);
      // Red 255 inside stays; outside, red 0 with green 90 becomes 90.
      p[kRed] = std::max(p[kRed], p[kGreen]);
    }
  }
  SoftenMask(mask, softness);
  ApplyMask(image, mask, onBlack);
  return true;
}

}  // namespace meshwarp
