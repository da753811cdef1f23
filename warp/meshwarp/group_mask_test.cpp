/*
 * Checks the group mask against small results worked out by hand and against direct reference
 * versions of the same arithmetic kept here. The helpers at the top build images and closed
 * curves, and Plane turns one byte of every pixel into a list that a single comparison covers. The
 * tests go from the parts to the whole: line, scan fill, softening, multiplication, joined
 * outline, then MaskImage. In the mask image the red byte carries the coverage until ApplyMask
 * replaces the pixels with the masked picture, so later tests read the mask back from alpha.
 */
#include "warp/meshwarp/group_mask.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "warp/meshwarp/antialiased_line.h"
#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using testing::CurveOf;

// All four bytes get the value, alpha included, so 255 gives opaque white and 0 gives transparent
// black.
std::unique_ptr<Image> Filled(int w, int h, std::uint8_t value) {
  auto image = std::make_unique<Image>(w, h);
  std::memset(image->Bytes(), value, image->ByteCount());
  return image;
}

// Every byte different from its neighbours.
std::unique_ptr<Image> Pattern(int w, int h) {
  auto image = std::make_unique<Image>(w, h);
  // 37 is odd, so any 256 bytes in a row are all different. Pixels side by side differ by 4 * 37 =
  // 148 (mod 256) in each byte, so a result shifted by one pixel along a row shows up.
  for (std::size_t k = 0; k < image->ByteCount(); ++k) image->Bytes()[k] = static_cast<std::uint8_t>(k * 37 + 11);
  return image;
}

// The value of pixel (x, y) lands at index y * Width + x, which the tests use to address single
// pixels and rows.
std::vector<int> Plane(const Image& image, int byte) {
  std::vector<int> out;
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) out.push_back(image.Pixel(x, y)[byte]);
  }
  return out;
}

// A closed curve of straight segments through the corners (image fractions, y up).
CurvePtr Polygon(std::initializer_list<Vec2> corners, int group = 0) {
  auto c = std::make_unique<Curve>();
  c->group = group;
  std::vector<Vec2> v(corners);
  // Repeating the first corner closes the curve: n corners give n + 1 anchors and 3n + 1 points,
  // 13 for a square.
  v.push_back(v.front());
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k > 0) {
      const Vec2 a = v[k - 1];
      const Vec2 b = v[k];
      // Handles at one and two thirds of the way keep the cubic segment straight and evenly paced.
      c->points.push_back({a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3, kFree});
      c->points.push_back({a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3, kFree});
    }
    c->points.push_back({v[k].x, v[k].y, kFree});
  }
  c->capacity = c->count();
  return c;
}

// ---- The anti-aliased line ----

// The walk exactly as described, over every step, for comparison.
void ReferenceLine(Image& image, int x0, int y0, int x1, int y1) {
  // Steps outside the image are walked but not drawn. A step whose own pixel is outside also
  // leaves its neighbour alone, even when that neighbour is inside.
  const auto inside = [&](long x, long y) { return x >= 0 && y >= 0 && x < image.Width && y < image.Height; };
  long dx = x1 - x0, dy = y1 - y0;
  if (dx == 0 && dy == 0) {
    if (inside(x0, y0)) image.Pixel(x0, y0)[kGreen] = 255;
    return;
  }
  // Turns the integer error into a distance in pixels from the ideal line. The zero length was
  // handled above, so the root is not 0 here.
  const float h = static_cast<float>(1.0 / (2.0 * std::sqrt(static_cast<double>(dx * dx + dy * dy))));
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  dx = std::labs(dx);
  dy = std::labs(dy);
  const bool yMajor = dx < dy;
  // e counts the steps along the longer axis and f those along the shorter one, so f <= e and the
  // walk visits e + 1 pixels, both ends included.
  const long e = yMajor ? dy : dx, f = yMajor ? dx : dy;
  long x = x0, y = y0, m = -e;
  for (long k = 0; k <= e; ++k) {
    if (inside(x, y)) {
      // The error m stays above -2e and at most e below its upper turn at 0, so |r| is at most e *
      // h, which is no more than 0.5. Hence v is at most 127, and the walked pixel gets at least
      // 128 whatever it held before.
      const float r = static_cast<float>(e + m) * h;
      const int v = static_cast<int>(255 * (r >= 0 ? r : -r));
      const int s = r >= 0 ? 1 : -1;
      // The second pixel lies across the main direction, on the side the sign of r points to. The
      // two share the weight: v for the neighbour, 255 - v for the walked pixel.
      const long nx = yMajor ? x + s * sx : x, ny = yMajor ? y : y + s * sy;
      std::uint8_t* p = image.Pixel(static_cast<int>(x), static_cast<int>(y));
      if (inside(nx, ny)) {
        std::uint8_t* n = image.Pixel(static_cast<int>(nx), static_cast<int>(ny));
        n[kGreen] = static_cast<std::uint8_t>((v * 255 + (255 - v) * n[kGreen]) / 255);
      }
      p[kGreen] = static_cast<std::uint8_t>((v * p[kGreen] + (255 - v) * 255) / 255);
    }
    m += 2 * f;
    (yMajor ? y : x) += yMajor ? sy : sx;
    // A positive error means the ideal line has moved nearer to the next row or column, so the
    // minor axis steps once and the error drops by 2e.
    if (m >= 1) {
      (yMajor ? x : y) += yMajor ? sx : sy;
      m -= 2 * e;
    }
  }
}

TEST(AntialiasedLine, ShallowLineCoverage) {
  // With e = 4 and f = 1, the second step has error -2, so r = 2h = 0.2425 and v = 61: the walked
  // pixel becomes 255 - 61 = 194 and the one below it 61. At the fourth step r is negative, so the
  // neighbour is the pixel above.
  auto image = Filled(5, 2, 0);
  DrawAntialiasedLine(*image, 0, 0, 4, 1, LineBytes::kGreen);
  // h = 1 / (2 sqrt 17); the error runs -4, -2, 0, -6, -4.
  EXPECT_EQ(Plane(*image, kGreen), (std::vector<int>{255, 194, 132, 61, 0, 0, 61, 123, 194, 255}));
  EXPECT_EQ(Plane(*image, kRed), std::vector<int>(10, 0));
}

TEST(AntialiasedLine, WiresFillAllFourBytes) {
  auto image = Filled(5, 2, 0);
  DrawAntialiasedLine(*image, 0, 0, 4, 1, LineBytes::kAll);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(Plane(*image, b), Plane(*image, kGreen));
}

// The background of 7 shows that the single pixel is set to 255 outright and the rest stay as they
// were. The second point lies left of the image and must change nothing.
TEST(AntialiasedLine, CoincidentEndsSetOnePixel) {
  auto image = Filled(4, 3, 7);
  DrawAntialiasedLine(*image, 2, 1, 2, 1, LineBytes::kGreen);
  std::vector<int> expected(12, 7);
  expected[1 * 4 + 2] = 255;
  EXPECT_EQ(Plane(*image, kGreen), expected);
  DrawAntialiasedLine(*image, -5, 1, -5, 1, LineBytes::kGreen);
  EXPECT_EQ(Plane(*image, kGreen), expected);
}

TEST(AntialiasedLine, EndsFarOutsideTheImage) {
  auto image = Filled(50, 10, 0);
  // This line has two thousand million steps, of which 50 fall inside the image. The difference of
  // the ends in the next call does not even fit in an int.
  DrawAntialiasedLine(*image, -1000000000, 3, 1000000000, 3, LineBytes::kGreen);
  DrawAntialiasedLine(*image, INT_MIN, INT_MIN, INT_MAX, INT_MAX, LineBytes::kGreen);
  DrawAntialiasedLine(*image, INT_MAX, 5, INT_MAX - 1, 900000000, LineBytes::kGreen);
  // Row 3 must still be 255 after the diagonal has crossed it at (3, 3): blending toward 255
  // cannot lower a pixel that is already 255.
  for (int x = 0; x < 50; ++x) EXPECT_EQ(image->Pixel(x, 3)[kGreen], 255);
  // The diagonal through the origin reaches (k, k) for k < 10.
  for (int k = 0; k < 10; ++k) EXPECT_GE(image->Pixel(k, k)[kGreen], 128);
}

TEST(AntialiasedLine, SkippingTheStepsOutsideMatchesTheFullWalk) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> near(-60, 100);
  std::uniform_int_distribution<int> far(-5000, 5000);
  for (int n = 0; n < 400; ++n) {
    auto drawn = Pattern(40, 30);
    auto reference = Pattern(40, 30);
    // Even rounds use ends in or near the 40 x 30 image, odd rounds ends up to 5000 pixels away,
    // where most steps can be skipped. The error at the point of entry must then equal the one the
    // full walk reaches, or the blended values differ.
    auto& d = n % 2 ? far : near;
    const int x0 = d(rng), y0 = d(rng), x1 = d(rng), y1 = d(rng);
    DrawAntialiasedLine(*drawn, x0, y0, x1, y1, LineBytes::kGreen);
    ReferenceLine(*reference, x0, y0, x1, y1);
    ASSERT_EQ(Plane(*drawn, kGreen), Plane(*reference, kGreen)) << x0 << "," << y0 << " to " << x1 << "," << y1;
  }
}

TEST(AntialiasedLine, TruncatedPixelConversions) {
  EXPECT_EQ(TruncatedPixel(2.9), 2);
  // Truncation goes toward zero; rounding down would give -4.
  EXPECT_EQ(TruncatedPixel(-3.7), -3);
  EXPECT_EQ(TruncatedPixel(std::nan("")), 0);
  EXPECT_EQ(TruncatedPixel(1e300), kPixelCoordinateLimit);
  EXPECT_EQ(TruncatedPixel(-HUGE_VAL), -kPixelCoordinateLimit);
}

// ---- Scan fill ----

bool InsideEvenOdd(const std::vector<Vec2>& v, double px, double py) {
  // Counts the edges that a ray from the point to the right crosses; each crossing flips the
  // answer.
  bool in = false;
  // j trails i and starts at the last vertex, so the closing edge from last to first is tested as
  // well.
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    // Comparing both ends with the same strict test counts a vertex lying exactly on the ray for
    // one of two edges passing through it. It also skips horizontal edges, whose height would make
    // the division one by zero.
    if ((v[i].y > py) != (v[j].y > py) && px < (v[j].x - v[i].x) * (py - v[i].y) / (v[j].y - v[i].y) + v[i].x) in = !in;
  }
  return in;
}

TEST(ScanFillOutline, RectangleFillsTheSixPixelsWhoseCentresItHolds) {
  auto mask = Filled(6, 5, 0);
  // These are pixel coordinates, not image fractions. The centres 1.5, 2.5 and 3.5 lie between x =
  // 1 and 4, and 1.5 and 2.5 between y = 1 and 3.
  const std::vector<Vec2> rectangle{{1, 1}, {4, 1}, {4, 3}, {1, 3}};
  ScanFillOutline(rectangle, *mask);
  std::vector<int> expected(30, 0);
  for (int y : {1, 2}) {
    for (int x : {1, 2, 3}) expected[y * 6 + x] = 255;
  }
  EXPECT_EQ(Plane(*mask, kRed), expected);
  EXPECT_EQ(Plane(*mask, kGreen), std::vector<int>(30, 0));
}

TEST(ScanFillOutline, SelfCrossingOutlinesFillEvenOdd) {
  // No vertex has a y on a row of pixel centres, so the comparison does not hang on how ties at
  // vertices are settled. The star shows the even-odd rule: to the right of (10.5, 6.5) the ray
  // crosses edges at about 12.4 and 17.5, so that pixel in the middle stays empty, although the
  // outline winds round it twice.
  const std::vector<std::vector<Vec2>> outlines{
      {{1.13f, 1.27f}, {17.71f, 13.33f}, {17.62f, 1.41f}, {1.37f, 13.19f}},  // bow-tie
      {{10.3f, -3.3f}, {13.7f, 12.9f}, {-2.2f, 3.1f}, {22.6f, 3.7f}, {6.3f, 12.6f}},  // star, partly outside
      {{2.3f, 2.2f}, {15.9f, 2.7f}, {15.7f, 11.8f}, {8.7f, 5.3f}, {2.1f, 11.6f}},  // concave
  };
  for (const auto& v : outlines) {
    auto mask = Filled(20, 14, 0);
    ScanFillOutline(v, *mask);
    for (int y = 0; y < 14; ++y) {
      for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(mask->Pixel(x, y)[kRed] == 255, InsideEvenOdd(v, x + 0.5, y + 0.5)) << x << "," << y;
      }
    }
  }
}

TEST(ScanFillOutline, OutlineOutsideTheImageFillsNothing) {
  auto mask = Filled(8, 8, 0);
  ScanFillOutline(std::vector<Vec2>{{-30, -30}, {-10, -30}, {-10, -10}}, *mask);
  // This triangle shares rows 1 to 7 with the image but lies to its right, so its spans must be
  // cut off by column and not just by row.
  ScanFillOutline(std::vector<Vec2>{{20, 1}, {30, 1}, {30, 7}}, *mask);
  EXPECT_EQ(Plane(*mask, kRed), std::vector<int>(64, 0));
}

// ---- Softening ----

// Both passes with the averages of each line taken from its values before the minimum.
std::vector<int> ReferenceSoften(std::vector<int> v, int w, int h, int n) {
  // The cut depends on the width alone, and the column pass uses the same n. Below 2 there is
  // nothing to average.
  n = std::min(n, w / 2);
  if (n < 2) return v;
  const auto pass = [&](int length, auto index) {
    std::vector<int> out(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) {
      int left = 0, right = 0;
      for (int k = 0; k < n; ++k) {
        // Places past the end of the line add nothing, yet the sum is still divided by n. A full
        // mask therefore fades toward the borders of the image too.
        if (j - k >= 0) left += v[index(j - k)];
        if (j + k < length) right += v[index(j + k)];
      }
      // Taking the minimum with the pixel's own value means softening can lower a value but not
      // raise it.
      out[j] = std::min({v[index(j)], left / n, right / n});
    }
    // Written back after the whole line is done, so no average sees a value that was already
    // softened in this pass. The column pass then starts from the finished rows.
    for (int j = 0; j < length; ++j) v[index(j)] = out[j];
  };
  for (int y = 0; y < h; ++y) pass(w, [&](int x) { return y * w + x; });
  for (int x = 0; x < w; ++x) pass(h, [&](int y) { return y * w + x; });
  return v;
}

void SetRed(Image& mask, const std::vector<int>& values) {
  for (int y = 0; y < mask.Height; ++y) {
    for (int x = 0; x < mask.Width; ++x) mask.Pixel(x, y)[kRed] = static_cast<std::uint8_t>(values[y * mask.Width + x]);
  }
}

TEST(SoftenMask, RampsInwardFromEveryEdge) {
  auto mask = Filled(10, 20, 0);
  std::vector<int> row{0, 0, 0, 255, 255, 255, 255, 255, 255, 255};
  std::vector<int> values;
  for (int y = 0; y < 20; ++y) values.insert(values.end(), row.begin(), row.end());
  SetRed(*mask, values);
  SoftenMask(*mask, 4);
  const std::vector<int> red = Plane(*mask, kRed);
  // Row 10 of 20 is far enough from the top and bottom that the column pass leaves it alone. Along
  // the row, x = 3 averages 0, 0, 0, 255 to 63, x = 4 gives 510 / 4 = 127 and x = 5 gives 191.
  // From x = 7 on, the average to the right runs past the image and falls the same way.
  EXPECT_EQ(std::vector<int>(red.begin() + 100, red.begin() + 110),
            (std::vector<int>{0, 0, 0, 63, 127, 191, 255, 191, 127, 63}));
  EXPECT_EQ(red, ReferenceSoften(values, 10, 20, 4));
}

TEST(SoftenMask, MatchesTheTwoPassReferenceOnAnyMask) {
  // At width 23 the softness 16 is cut to 11, so the cut is covered here along with the plain
  // cases.
  for (int n : {2, 3, 7, 16}) {
    auto mask = Pattern(23, 17);
    const std::vector<int> before = Plane(*mask, kRed);
    SoftenMask(*mask, n);
    EXPECT_EQ(Plane(*mask, kRed), ReferenceSoften(before, 23, 17, n)) << n;
  }
}

TEST(SoftenMask, SoftnessOneOrANarrowImageLeavesTheMaskAndLargeSoftnessIsCut) {
  struct Row {
    int width;
    int softness;
    int same;  // the softness it acts as; 0: none
  };
  // The softness in effect is min(softness, width / 2), and below 2 nothing happens: width 10
  // turns 9 and 16 into 5, width 4 turns 16 into 2, and width 3 leaves 1, which is none.
  for (const Row row : {Row{10, 1, 0}, Row{10, 9, 5}, Row{10, 16, 5}, Row{1, 16, 0}, Row{3, 16, 0}, Row{4, 16, 2}}) {
    SCOPED_TRACE(::testing::Message() << row.width << " " << row.softness);
    auto mask = Pattern(row.width, 9);
    auto same = Pattern(row.width, 9);
    const std::vector<int> before = Plane(*mask, kRed);
    SoftenMask(*mask, row.softness);
    if (row.same) {
      SoftenMask(*same, row.same);
      EXPECT_EQ(Plane(*mask, kRed), Plane(*same, kRed));
      // Without this check a SoftenMask that did nothing would pass the comparison above.
      EXPECT_NE(Plane(*mask, kRed), before);
    } else {
      EXPECT_EQ(Plane(*mask, kRed), before);
    }
  }
}

// ---- Multiplying by the mask ----

TEST(ApplyMask, FullMaskKeepsEveryByteAndHalfMaskHalves) {
  const int m[] = {0, 128, 129, 255};
  // 200 * 128 / 255 = 100.4 and 200 * 129 / 255 = 101.2. The last entry pins the divisor: with 256
  // a full mask would give 199 instead of 200.
  const int expected[] = {0, 100, 101, 200};
  auto image = Filled(4, 1, 200);
  for (bool onBlack : {true, false}) {
    // ApplyMask writes its result over the mask, so each mode needs a fresh one. Alpha is
    // multiplied in both modes, the colours only on black.
    auto mask = Filled(4, 1, 0);
    for (int x = 0; x < 4; ++x) mask->Pixel(x, 0)[kRed] = static_cast<std::uint8_t>(m[x]);
    ApplyMask(*image, *mask, onBlack);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(mask->Pixel(x, 0)[kAlpha], expected[x]);
      for (int b : {kBlue, kGreen, kRed}) EXPECT_EQ(mask->Pixel(x, 0)[b], onBlack ? expected[x] : 200);
    }
  }
}

// ---- The group's outline ----

TEST(JoinGroupOutline, NearestEndsAreJoinedByStraightSegments) {
  struct Row {
    Vec2 a0, a1, b0, b1;  // the two curves' ends, a first in the list
    Vec2 first, last;     // ends of the outline
    Vec2 join0, join1;    // the ends the connecting segment joins
  };
  // One row for each way two curves can meet: end to start, start to end, end to end, start to
  // start. In the last two the second curve has to be reversed, so its far end becomes an end of
  // the outline.
  const Row rows[] = {
      {{0.1f, 0.1f}, {0.5f, 0.1f}, {0.52f, 0.1f}, {0.9f, 0.5f}, {0.1f, 0.1f}, {0.9f, 0.5f}, {0.5f, 0.1f}, {0.52f, 0.1f}},
      {{0.5f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.5f}, {0.48f, 0.1f}, {0.1f, 0.5f}, {0.9f, 0.1f}, {0.48f, 0.1f}, {0.5f, 0.1f}},
      {{0.1f, 0.1f}, {0.5f, 0.1f}, {0.9f, 0.5f}, {0.52f, 0.1f}, {0.1f, 0.1f}, {0.9f, 0.5f}, {0.5f, 0.1f}, {0.52f, 0.1f}},
      {{0.5f, 0.1f}, {0.9f, 0.1f}, {0.48f, 0.1f}, {0.1f, 0.5f}, {0.1f, 0.5f}, {0.9f, 0.1f}, {0.48f, 0.1f}, {0.5f, 0.1f}},
  };
  int join = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(join++);
    CurveList curves;
    curves.PushBack(std::make_unique<Curve>(CurveOf({row.a0, {0.3f, 0.3f}, {0.4f, 0.3f}, row.a1})));
    curves.PushBack(std::make_unique<Curve>(CurveOf({row.b0, {0.6f, 0.7f}, {0.7f, 0.7f}, row.b1})));
    curves.PushBack(testing::NewCurveOf({{0.2f, 0.2f}}, 9, 10, 3));  // another group
    curves.PushBack(testing::NewCurveOf({}, 11, 12));                // no points yet
    CurvePtr outline = JoinGroupOutline(curves, 0);
    ASSERT_TRUE(outline);
    // Four points of each curve and the two handles between them; the curve of group 3 and the
    // empty one add nothing.
    ASSERT_EQ(outline->count(), 10);
    const auto& p = outline->points;
    EXPECT_FLOAT_EQ(p.front().x, row.first.x);
    EXPECT_FLOAT_EQ(p.front().y, row.first.y);
    EXPECT_FLOAT_EQ(p.back().x, row.last.x);
    EXPECT_FLOAT_EQ(p.back().y, row.last.y);
    // Points 3..6 are the connecting segment: end, two handles on the ends, end.
    EXPECT_FLOAT_EQ(p[3].x, row.join0.x);
    EXPECT_FLOAT_EQ(p[4].x, row.join0.x);
    EXPECT_FLOAT_EQ(p[5].x, row.join1.x);
    EXPECT_FLOAT_EQ(p[6].x, row.join1.x);
    EXPECT_FLOAT_EQ(p[6].y, row.join1.y);
  }
}

// Exact distances: two curves equally near go in list order, and a loop whose
// two ends are equally near joins by the lower case (not reversed).
TEST(JoinGroupOutline, TiesGoToTheFirstCurveAndTheLowerCase) {
  // Quarters are exact in binary, so the gaps from a's end to the second and to the third curve
  // are both exactly 0.25.
  const Curve a = CurveOf({{0.25f, 0.25f}, {0.3f, 0.2f}, {0.4f, 0.2f}, {0.5f, 0.25f}});
  CurveList twoNear;
  twoNear.PushBack(std::make_unique<Curve>(a));
  twoNear.PushBack(std::make_unique<Curve>(CurveOf({{0.75f, 0.25f}, {0.8f, 0.3f}, {0.9f, 0.3f}, {1.0f, 0.25f}})));
  // Once the second curve is joined, this one's start is nearer to the front of the outline
  // (squared distance 0.125) than to its back at (1, 0.25) (0.3125), hence the reversed join in
  // front.
  twoNear.PushBack(std::make_unique<Curve>(CurveOf({{0.5f, 0.5f}, {0.55f, 0.6f}, {0.6f, 0.6f}, {0.5f, 0.75f}})));
  CurvePtr outline = JoinGroupOutline(twoNear, 0);
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->count(), 16);
  // The second curve follows a; the third joins last, reversed in front:
  // third (4 points), connector handles, a, connector handles, second.
  EXPECT_FLOAT_EQ(outline->points[12].x, 0.75f);
  EXPECT_FLOAT_EQ(outline->points[12].y, 0.25f);

  CurveList loop;
  loop.PushBack(std::make_unique<Curve>(a));
  loop.PushBack(std::make_unique<Curve>(CurveOf({{0.75f, 0.25f}, {0.75f, 0.5f}, {1.0f, 0.5f}, {0.75f, 0.25f}})));
  outline = JoinGroupOutline(loop, 0);
  ASSERT_TRUE(outline);
  ASSERT_EQ(outline->count(), 10);
  // Point 7 is the loop's first handle. Reversed, the loop would put x = 1.0 here; y is 0.5 either
  // way.
  EXPECT_FLOAT_EQ(outline->points[7].x, 0.75f);
  EXPECT_FLOAT_EQ(outline->points[7].y, 0.5f);
}

// One curve has no points and the other belongs to another group, so nothing is left to join and
// the result is null.
TEST(JoinGroupOutline, NoOutlineWithoutCurvesWithPoints) {
  CurveList curves;
  curves.PushBack(testing::NewCurveOf({}, 1, 2));
  curves.PushBack(testing::NewCurveOf({{0.5f, 0.5f}}, 3, 4, 2));
  EXPECT_FALSE(JoinGroupOutline(curves, 0));
}

// ---- The whole mask ----

struct Masked {
  std::unique_ptr<Image> mask;
  bool masked;
};

Masked MaskOf(const CurveList& curves, int softness, bool onBlack, const Image& image) {
  Masked m{std::make_unique<Image>(image.Width, image.Height), false};
  // The group asked for is 0, the one Polygon uses by default.
  m.masked = MaskImage(image, *m.mask, curves, 0, softness, onBlack);
  return m;
}

CurveList Square(float lo = 0.25f, float hi = 0.75f) {
  CurveList curves;
  curves.PushBack(Polygon({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}));
  return curves;
}

TEST(MaskImage, OutsideTheOutlineOnBlackOrInAlpha) {
  const auto image = Pattern(64, 64);
  for (bool onBlack : {true, false}) {
    SCOPED_TRACE(onBlack);
    Masked m = MaskOf(Square(), 1, onBlack, *image);
    ASSERT_TRUE(m.masked);
    const std::uint8_t* inside = m.mask->Pixel(32, 32);
    EXPECT_EQ(std::memcmp(inside, image->Pixel(32, 32), 4), 0);
    const std::uint8_t* outside = m.mask->Pixel(3, 60);
    EXPECT_EQ(outside[kAlpha], 0);
    for (int b : {kBlue, kGreen, kRed}) EXPECT_EQ(outside[b], onBlack ? 0 : image->Pixel(3, 60)[b]);
  }
}

// The mask values along the middle row, read through an opaque white image.
std::vector<int> MiddleRow(const CurveList& curves, int softness) {
  // On a white opaque image the product mask * 255 / 255 is the mask value itself, so alpha shows
  // it unchanged.
  const auto white = Filled(64, 64, 255);
  Masked m = MaskOf(curves, softness, false, *white);
  std::vector<int> row;
  for (int x = 0; x < 64; ++x) row.push_back(m.mask->Pixel(x, 32)[kAlpha]);
  return row;
}

TEST(MaskImage, ClosedCurveGivesAFullInsideAnAntialiasedRimAndASoftenedRamp) {
  CurveList quad;
  // Curves have y up and rows go down: the centre of row 32 is at y = 1 - 32.5 / 64 = 0.492. The
  // left edge from (0.3, 0.2) to (0.2, 0.7) is there at x = 0.2416, or 15.46 pixels.
  quad.PushBack(Polygon({{0.3f, 0.2f}, {0.8f, 0.3f}, {0.7f, 0.8f}, {0.2f, 0.7f}}));
  const std::vector<int> hard = MiddleRow(quad, 1);
  EXPECT_EQ(hard[0], 0);
  EXPECT_EQ(hard[32], 255);
  EXPECT_EQ(hard[63], 0);
  int firstSet = 0;
  while (hard[firstSet] == 0) ++firstSet;
  int firstFull = firstSet;
  while (hard[firstFull] < 255) ++firstFull;
  // The left edge crosses the row centre at x = 15.46.
  EXPECT_NEAR(firstSet, 14, 1);
  EXPECT_GT(firstFull, firstSet);  // graded values on the rim
  EXPECT_LE(firstFull - firstSet, 3);

  const std::vector<int> soft = MiddleRow(quad, 8);
  int softFull = firstSet;
  while (soft[softFull] < 255) ++softFull;
  // A ramp of softness n reaches full value n - 1 pixels further in, 7 for softness 8; the graded
  // rim accounts for the slack.
  EXPECT_GE(softFull - firstFull, 6);
  EXPECT_LE(softFull - firstFull, 10);
  for (int x = firstSet; x < softFull; ++x) EXPECT_LE(soft[x], soft[x + 1]) << x;
  for (int x = 0; x < 64; ++x) EXPECT_LE(soft[x], hard[x]) << x;  // softening only erodes
}

TEST(MaskImage, TwoOpenCurvesWhoseEndsNearlyMeetMaskLikeOneClosedCurve) {
  CurveList halves;
  CurvePtr a = Polygon({{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}});
  a->points.resize(7);  // open: drop the closing segment
  // The gaps between the halves are 0.005 of the image, about a third of a pixel at 64, so only a
  // few rim pixels may differ from the closed square.
  CurvePtr b = Polygon({{0.745f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.255f}});
  b->points.resize(7);
  halves.PushBack(std::move(a));
  halves.PushBack(std::move(b));
  const auto white = Filled(64, 64, 255);
  const std::vector<int> joined = Plane(*MaskOf(halves, 1, false, *white).mask, kAlpha);
  const std::vector<int> closed = Plane(*MaskOf(Square(), 1, false, *white).mask, kAlpha);
  int differ = 0;
  for (std::size_t k = 0; k < joined.size(); ++k) differ += joined[k] != closed[k];
  EXPECT_LT(differ, 8);
  EXPECT_EQ(joined[32 * 64 + 32], 255);
}

TEST(MaskImage, CurvesOutsideTheImageMaskEverything) {
  const auto white = Filled(32, 32, 255);
  // Wholly outside; and with a vertex beyond 2^24 pixels, which no fill reaches.
  const CurveList outside = Square(1.5f, 2.0f);
  CurveList far;
  // 1e6 * 32 pixels is 3.2e7, past 2^24 = 16777216.
  far.PushBack(Polygon({{0.25f, 0.25f}, {1e6f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}}));
  // The cast gives both pointers one type, which the braced list needs.
  for (const CurveList* curves : {&outside, static_cast<const CurveList*>(&far)}) {
    for (bool onBlack : {true, false}) {
      Masked m = MaskOf(*curves, 4, onBlack, *white);
      EXPECT_TRUE(m.masked);
      EXPECT_EQ(Plane(*m.mask, kAlpha), std::vector<int>(32 * 32, 0));
    }
  }
}

TEST(MaskImage, WithoutAnOutlineTheImageGoesThroughUnmasked) {
  const auto image = Pattern(16, 16);
  CurveList curves;
  curves.PushBack(testing::NewCurveOf({}, 1, 2));
  curves.PushBack(Polygon({{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}}, 4));
  Masked m = MaskOf(curves, 4, true, *image);
  EXPECT_FALSE(m.masked);
  // The copy is exact even with onBlack set: having no outline differs from having one that covers
  // nothing, which masks everything.
  EXPECT_EQ(std::memcmp(m.mask->Bytes(), image->Bytes(), image->ByteCount()), 0);
}

TEST(MaskImage, OutlineOfMoreThanTwiceTheFlatteningLimit) {
  // 1100 lone anchors round a circle: 1024 of them join into 3070 points.
  CurveList curves;
  // Neighbouring anchors are about 0.15 pixel apart on a circle of radius 25.6 pixels, so the
  // joined outline is nearly round and holds the centre but not pixel (1, 1).
  for (int k = 0; k < 1100; ++k) {
    const double a = 2 * std::numbers::pi * k / 1100;
    curves.PushBack(testing::NewCurveOf({{static_cast<float>(0.5 + 0.4 * std::cos(a)), static_cast<float>(0.5 + 0.4 * std::sin(a))}}, k, -1));
  }
  CurvePtr outline = JoinGroupOutline(curves, 0);
  ASSERT_TRUE(outline);
  // 1023 joins add two handles each; the other 76 curves take no part.
  EXPECT_EQ(outline->count(), 1024 + 2 * 1023);
  const auto white = Filled(64, 64, 255);
  Masked m = MaskOf(curves, 4, false, *white);
  EXPECT_TRUE(m.masked);
  EXPECT_EQ(m.mask->Pixel(32, 32)[kAlpha], 255);
  EXPECT_EQ(m.mask->Pixel(1, 1)[kAlpha], 0);
}

}  // namespace
}  // namespace meshwarp
