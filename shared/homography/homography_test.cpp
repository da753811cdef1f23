/*
 * Tests the homography fit, the singular value decomposition under it and the 1-based arrays both
 * work on. Small helpers carry 0-based nested vectors into those arrays, run the decomposition and
 * copy the factors back, so that checks can rebuild the input and test the factors' columns. The
 * fit is checked against exact maps, hand-derived coefficients and reference values, and then
 * against input it must refuse. Console output and allocation failures go through per-thread
 * hooks, so a test that sets one has to undo it before the next test runs on that thread.
 */
#include "shared/homography/homography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using fx::AllocMatrix;
using fx::AllocVector;
using fx::ApplyHomography;
using fx::FitHomography;
using fx::Homography;
using fx::PlanePoint;
using fx::SvdBackSubstitute;
using fx::SvdDecompose;
using fx::SvdMatrix;
using fx::SvdVector;

using Dense = std::vector<std::vector<double>>;

// Captures the console messages for the life of the object.
struct ConsoleCapture {
  // The hook holds this string's address until the destructor runs, so the object must stay where
  // it was built. Captures do not nest: the end of an inner one sends messages back to standard
  // error, not to the outer string.
  std::string text;
  ConsoleCapture() { fx::svd_testing::CaptureConsole(&text); }
  ~ConsoleCapture() { fx::svd_testing::CaptureConsole(nullptr); }
};

// The factors copied to 0-based indices, so u[i][k] is U(i + 1, k + 1). They mean something only
// when status is 0.
struct Svd {
  int status;
  Dense u, v;
  std::vector<double> w;
};

// The number of columns is read from the first row, so the input needs at least one row, and all
// rows must have the same length.
Svd Decompose(const Dense& in) {
  const int m = static_cast<int>(in.size());
  const int n = static_cast<int>(in[0].size());
  SvdMatrix a = AllocMatrix(1, m, 1, n);
  SvdVector w = AllocVector(1, n);
  SvdMatrix v = AllocMatrix(1, n, 1, n);
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= n; ++j) a(i, j) = in[i - 1][j - 1];
  }
  // The decomposition runs inside this initialiser and overwrites a with U. The copying loop below
  // must therefore come after it; before this point a still holds the input.
  Svd out{SvdDecompose(a, m, n, w, v), Dense(m, std::vector<double>(n)),
          Dense(n, std::vector<double>(n)), std::vector<double>(n)};
  for (int j = 1; j <= n; ++j) {
    out.w[j - 1] = w[j];
    for (int i = 1; i <= m; ++i) out.u[i - 1][j - 1] = a(i, j);
    for (int i = 1; i <= n; ++i) out.v[i - 1][j - 1] = v(i, j);
  }
  return out;
}

double MaxAbs(const Dense& a) {
  double s = 0;
  for (const auto& row : a) {
    for (double x : row) s = std::max(s, std::fabs(x));
  }
  return s;
}

// |x^T * x - I| entrywise, for the columns of x.
double OrthogonalityError(const Dense& x) {
  // U may have more rows than columns, so only its columns can be orthonormal. For a 6 x 4 input
  // this compares a 4 x 4 product with the identity.
  const size_t n = x[0].size();
  double err = 0;
  for (size_t p = 0; p < n; ++p) {
    for (size_t q = 0; q < n; ++q) {
      double s = 0;
      for (const auto& row : x) s += row[p] * row[q];
      err = std::max(err, std::fabs(s - (p == q ? 1 : 0)));
    }
  }
  return err;
}

// ASSERT_EQ leaves only this helper, not the test that called it, so a table-driven test goes on
// to its next matrix after a failed status.
void ExpectValidSvd(const Dense& a, const Svd& svd) {
  ASSERT_EQ(svd.status, 0);
  const size_t m = a.size(), n = a[0].size();
  // Tolerances scale with the largest entry, so that one bound suits entries near 1e150 and near
  // 1e-150. The floor keeps the bound above zero for the zero matrix, where it becomes 1e-312.
  const double scale = std::max(MaxAbs(a), 1e-300);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < n; ++j) {
      double s = 0;
      // Entry (i, j) of U * diag(w) * V^T. The index order is v[j][k] because the routine returns
      // V itself, not its transpose.
      for (size_t k = 0; k < n; ++k) s += svd.u[i][k] * svd.w[k] * svd.v[j][k];
      EXPECT_NEAR(s, a[i][j], 1e-12 * scale) << "entry " << i << "," << j;
    }
  }
  EXPECT_LT(OrthogonalityError(svd.u), 1e-12);
  EXPECT_LT(OrthogonalityError(svd.v), 1e-12);
  for (double x : svd.w) EXPECT_GE(x, 0);
}

// A seed gives the same matrix on each run with one standard library. The generator's output is
// fixed by the standard but the distribution's is not, so another library may give other values.
Dense RandomMatrix(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1, 1);
  Dense a(m, std::vector<double>(n));
  for (auto& row : a) {
    for (double& x : row) x = dist(gen);
  }
  return a;
}

TEST(SvdDecompose, ReconstructsRandomMatricesWithOrthonormalFactors) {
  // Each shape has at least as many rows as columns, as the routine requires. Seeds run on across
  // shapes, five to a shape: 1 to 5 for 1 x 1, 21 to 25 for 6 x 4, up to 40.
  const int shapes[][2] = {{1, 1}, {3, 1}, {2, 2}, {3, 3}, {6, 4}, {8, 8}, {16, 8}, {20, 5}};
  unsigned seed = 1;
  for (const auto& shape : shapes) {
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(::testing::Message() << shape[0] << "x" << shape[1] << " seed " << seed);
      // The seed advances only after the trace has recorded it, so a failure names the seed that
      // rebuilds its matrix.
      const Dense a = RandomMatrix(shape[0], shape[1], seed++);
      ExpectValidSvd(a, Decompose(a));
    }
  }
}

TEST(SvdDecompose, HandlesDegenerateAndSpecialMatrices) {
  const struct {
    const char* name;
    Dense a;
  } cases[] = {
      {"zero matrix", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"negative scalar", {{-3}}},
      // A zero leading column leaves a zero on the bidiagonal's diagonal,
      // which the sweep must rotate out of the way before it can split.
      {"zero first column", {{0, 1, 2}, {0, 3, 4}, {0, 5, 7}, {0, -1, 1}}},
      {"upper bidiagonal with zero diagonal", {{1, 2, 0}, {0, 0, 3}, {0, 0, 4}}},
      {"duplicate columns", {{2, 1, 2, 0}, {1, 3, 1, 1}, {0, 1, 0, 4}, {5, -1, 5, 2}}},
      {"rank one", {{1, 2, 3}, {2, 4, 6}, {3, 6, 9}, {-1, -2, -3}}},
      {"graded", {{1e6, 1, 0}, {1, 1e-3, 1}, {0, 1, 1e-6}}},
      {"tiny entries", {{1e-150, 2e-150}, {3e-150, -1e-150}}},
      {"huge entries", {{1e150, 2e150}, {3e150, -1e150}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectValidSvd(c.a, Decompose(c.a));
  }
  // Entries whose squares leave the range of doubles are refused, not
  // decomposed wrongly.
  EXPECT_EQ(Decompose({{1e-300, 2e-300}, {3e-300, -1e-300}}).status, 1);
  // The square of 1e300 would be 1e600, past the largest double (about 1.8e308), and that of
  // 1e-300 underflows to 0. The accepted 1e150 and 1e-150 cases have squares near 1e300 and
  // 1e-300, which still fit.
  EXPECT_EQ(Decompose({{1e300, 2e300}, {3e300, -1e300}}).status, 1);
}

TEST(SvdDecompose, SingularValuesMatchAnIndependentDecomposition) {
  // Expected: numpy.sort(numpy.linalg.svd(A, compute_uv=False)) with numpy
  // 1.24 (LAPACK), printed with repr.
  const struct {
    Dense a;
    std::vector<double> sorted;
  } cases[] = {
      {{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {-1, 0.5, 2}, {3, -2, 1}},
       {1.8062712210986585, 3.7914721830400704, 17.481765441770005}},
      {{{2, 1, 2, 0}, {1, 3, 1, 1}, {0, 1, 0, 4}, {5, -1, 5, 2}},
       {1.0035929015249956e-15, 2.9499210233345425, 4.33608057813659, 8.092982835518406}},
      {{{1e6, 1, 0}, {1, 1e-3, 1}, {0, 1, 1e-6}},
       {0.9995001244999927, 1.0005001244999918, 1000000.000001}},
  };
  for (const auto& c : cases) {
    Svd svd = Decompose(c.a);
    ASSERT_EQ(svd.status, 0);
    // The routine promises no order for w, while the expected values are listed in ascending
    // order.
    std::sort(svd.w.begin(), svd.w.end());
    for (size_t j = 0; j < c.sorted.size(); ++j) {
      // The bound is relative to the largest singular value. In the second case it is about 8e-12,
      // so the value near 1e-15 only has to come out as practically zero. In the third it is 1e-6,
      // still fine enough to tell 0.9995 from 1.0005.
      EXPECT_NEAR(svd.w[j], c.sorted[j], 1e-12 * c.sorted.back()) << j;
    }
  }
}

TEST(SvdDecompose, RejectsMoreColumnsThanRowsWithItsMessage) {
  ConsoleCapture console;
  SvdMatrix a = AllocMatrix(1, 2, 1, 3);
  SvdVector w = AllocVector(1, 3);
  SvdMatrix v = AllocMatrix(1, 3, 1, 3);
  EXPECT_EQ(SvdDecompose(a, 2, 3, w, v), 1);
  // Comparing the whole text also shows that the successful allocations above printed nothing.
  EXPECT_EQ(console.text, "svdcmp(): m >= n is REQUIRED!\n");
}

TEST(SvdDecompose, GivesUpSilentlyWhenASweepCannotConverge) {
  ConsoleCapture console;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Status 1 covers several failures. Three rows against two columns rule out the shape refusal,
  // and the empty console rules out a failed vector allocation, which would print its message.
  EXPECT_EQ(Decompose({{1, 2}, {nan, 4}, {5, 6}}).status, 1);
  EXPECT_EQ(console.text, "");
}

TEST(SvdBackSubstitute, ExactZeroSingularValueContributesNothing) {
  // A = U * diag(w) * V^T with U = I and V a swap of columns 1 and 3.
  SvdMatrix u = AllocMatrix(1, 3, 1, 3);
  SvdMatrix v = AllocMatrix(1, 3, 1, 3);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      u(i, j) = i == j;
      // Ones at (1,3), (2,2) and (3,1), where the indices add up to 4.
      v(i, j) = i + j == 4;
    }
  }
  SvdVector w = AllocVector(1, 3);
  SvdVector b = AllocVector(1, 3);
  SvdVector x = AllocVector(1, 3);
  // b[2] is not zero, so dividing it by w[2] = 0 would give infinity. The expected path is U^T * b
  // = (2, 5, 8), then (2/2, 0, 8/4) = (1, 0, 2), then the swap to (2, 0, 1). These quotients are
  // exact, which allows comparison without a tolerance.
  const double ws[] = {2, 0, 4}, bs[] = {2, 5, 8};
  for (int j = 1; j <= 3; ++j) {
    w[j] = ws[j - 1];
    b[j] = bs[j - 1];
  }
  ASSERT_EQ(SvdBackSubstitute(u, w, v, 3, 3, b, x), 0);
  EXPECT_EQ(x[1], 2);  // b[3] / w[3], through the swap
  EXPECT_EQ(x[2], 0);
  EXPECT_EQ(x[3], 1);
}

// Taking the array by reference fixes its length at 8 and still accepts a braced list. The
// tolerance is absolute up to magnitude 1 and relative above it: with tol 1e-9, a wanted 0 allows
// 1e-9 and a wanted 54 allows 5.4e-8.
void ExpectCoefficients(const Homography& got, const double (&want)[8], double tol) {
  const double g[8] = {got.a, got.b, got.c, got.d, got.e, got.f, got.g, got.h};
  for (int j = 0; j < 8; ++j) {
    EXPECT_NEAR(g[j], want[j], tol * std::max(1.0, std::fabs(want[j]))) << "coefficient " << j;
  }
}

void ExpectMapsOnto(const Homography& hom, const std::vector<PlanePoint>& src,
                    const std::vector<PlanePoint>& dst, double tol) {
  std::vector<PlanePoint> got(src.size());
  // The assertion ends the helper if a source point falls on the vanishing line, as its output
  // would then be the marker value and not a mapped position.
  ASSERT_TRUE(ApplyHomography(hom, src.data(), got.data(), static_cast<int>(src.size())));
  for (size_t k = 0; k < src.size(); ++k) {
    EXPECT_NEAR(got[k].x, dst[k].x, tol) << "point " << k;
    EXPECT_NEAR(got[k].y, dst[k].y, tol) << "point " << k;
  }
}

// Map used to make exact data: with these sources every denominator
// 0.25x + 0.125y + 1 is a power of two, so the targets are exact doubles.
constexpr double kExact[8] = {2, 0.5, 3, -1, 1.5, 4, 0.25, 0.125};

std::vector<PlanePoint> MapExactly(const std::vector<PlanePoint>& src) {
  const Homography hom{kExact[0], kExact[1], kExact[2], kExact[3],
                       kExact[4], kExact[5], kExact[6], kExact[7]};
  std::vector<PlanePoint> dst(src.size());
  // The result can be ignored because the sources used here have denominators of 1, 2 or 4. For
  // (8, 8) the denominator is 2 + 1 + 1 = 4, which gives x = (16 + 4 + 3) / 4 = 5.75 and y = (-8 +
  // 12 + 4) / 4 = 2.
  ApplyHomography(hom, src.data(), dst.data(), static_cast<int>(src.size()));
  return dst;
}

TEST(FitHomography, RecoversAnExactMapFromFourAndFromEightPairs) {
  // Each pair gives two equations for the eight unknowns. Four pairs just determine the map; eight
  // give sixteen equations that agree, so the least-squares answer must be the same map.
  const std::vector<PlanePoint> sets[] = {
      {{0, 0}, {4, 0}, {8, 8}, {0, 8}},
      {{0, 0}, {4, 0}, {8, 8}, {0, 8}, {2, 4}, {6, -4}, {4, -8}, {-4, 8}},
  };
  for (const auto& src : sets) {
    SCOPED_TRACE(src.size());
    const std::vector<PlanePoint> dst = MapExactly(src);
    const auto hom = FitHomography(src.data(), dst.data(), static_cast<int>(src.size()));
    ASSERT_NE(hom, nullptr);
    ExpectCoefficients(*hom, kExact, 1e-9);
    ExpectMapsOnto(*hom, src, dst, 1e-9);
  }
}

TEST(FitHomography, UnitSquareOntoItselfIsTheIdentity) {
  const std::vector<PlanePoint> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const auto hom = FitHomography(square.data(), square.data(), 4);
  ASSERT_NE(hom, nullptr);
  ExpectCoefficients(*hom, {1, 0, 0, 0, 1, 0, 0, 0}, 1e-12);
}

TEST(FitHomography, LensShadowAtDefaultsIsTheExpectedSimilarity) {
  // 720x576 image, lens centred with clear radius 0.14, light at
  // (0.25, 0.75) and z 0.7, lens height 0.1: the corners of the lens square
  // projected from the light onto the surface, mapped back onto the corners,
  // give u = l + (p - l) * 0.7 / 0.8 with l the light point.
  const double lx = 180, ly = 432, lz = 504, hl = 72, cx = 360, cy = 288, r = 50.4;
  std::vector<PlanePoint> corners = {
      {cx - r, cy - r}, {cx + r, cy - r}, {cx + r, cy + r}, {cx - r, cy + r}};
  std::vector<PlanePoint> projected;
  for (const PlanePoint& c : corners) {
    // The factor is 576 / 504 = 8/7, so the fitted map must shrink by 7/8 about the light. The
    // left edge at 309.6 goes to 180 + 129.6 * 8/7, about 328.11, and has to come back to 309.6.
    projected.push_back({lx + (c.x - lx) * (lz + hl) / lz, ly + (c.y - ly) * (lz + hl) / lz});
  }
  const auto hom = FitHomography(projected.data(), corners.data(), 4);
  ASSERT_NE(hom, nullptr);
  // The offsets are an eighth of the light's position: 180 * 0.125 = 22.5 and 432 * 0.125 = 54.
  ExpectCoefficients(*hom, {0.875, 0, 22.5, 0, 0.875, 54, 0, 0}, 1e-9);
}

TEST(FitHomography, MatchesAnIndependentSolveAtPixelScale) {
  // Expected: the same 2n x 8 system solved by numpy 1.24, with
  // numpy.linalg.solve for the quadrilateral and numpy.linalg.lstsq for the
  // six noisy pairs (targets: (1.1, 0.2, 30, -0.1, 0.9, 40, 4e-4, -3e-4)
  // applied to the sources plus fixed offsets below 0.5 px), printed with repr.
  const struct {
    std::vector<PlanePoint> src, dst;
    double want[8];
  } cases[] = {
      {{{100, 120}, {620, 90}, {660, 500}, {80, 460}},
       {{0, 0}, {720, 0}, {720, 576}, {0, 576}},
       {1.7967973577028908, 0.10569396221781703, -192.3630112364271, 0.1171309954428795,
        2.030270587676576, -255.34557006547706, 0.0004223673363561303, 0.00034905907699987824}},
      {{{10, 20}, {700, 35}, {690, 560}, {25, 540}, {360, 300}, {200, 450}},
       {{45.39018036072144, 56.914228456913825},
        {635.2833398975976, 1.2815675462780622},
        {813.3768953068593, 429.2003610108303},
        {195.06509433962262, 617.0349056603774},
        {461.35056925996207, 260.11204933586333},
        {359.4383597883597, 449.78544973544973}},
       {1.097821098962442, 0.19900639494384334, 30.33774768901541, -0.09941529699874614,
        0.898794636123923, 39.83049751294444, 0.00039812417909654285, -0.00030193329006734937}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src.size());
    const auto hom = FitHomography(c.src.data(), c.dst.data(), static_cast<int>(c.src.size()));
    ASSERT_NE(hom, nullptr);
    const double g[8] = {hom->a, hom->b, hom->c, hom->d, hom->e, hom->f, hom->g, hom->h};
    // The bound here is purely relative, which works because no wanted value is 0. A g near 4.2e-4
    // is held to about 4e-13, where ExpectCoefficients would allow 1e-9.
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(g[j], c.want[j], 1e-9 * std::fabs(c.want[j])) << j;
  }
}

TEST(FitHomography, NearlyCollinearPointsStillFit) {
  const std::vector<PlanePoint> src = {{0, 0}, {1, 0}, {2, 1e-6}, {1, 1}};
  const std::vector<PlanePoint> dst = {{0, 0}, {2, 0}, {4, 3e-6}, {2, 2}};
  const auto hom = FitHomography(src.data(), dst.data(), 4);
  ASSERT_NE(hom, nullptr);
  // The check is on mapped points because near collinearity small rounding errors can shift the
  // coefficients much more than the positions they produce.
  ExpectMapsOnto(*hom, src, dst, 1e-6);
}

TEST(FitHomography, RejectsPointsThatDoNotFixTheMap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PlanePoint> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const struct {
    const char* name;
    std::vector<PlanePoint> src, dst;
  } cases[] = {
      {"three pairs", {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}},
      {"coincident (a lens of radius 0)",
       {{300, 200}, {300, 200}, {300, 200}, {300, 200}},
       {{360, 288}, {360, 288}, {360, 288}, {360, 288}}},
      {"two coincident", {{0, 0}, {1, 0}, {1, 1}, {1, 1}}, square},
      {"collinear sources", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, square},
      {"collinear, eight pairs",
       {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {4, 8}, {5, 10}, {6, 12}, {7, 14}},
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 2}, {0, 2}, {3, 1}}},
      {"collinear pixel sources", {{100, 50}, {300, 150}, {500, 250}, {700, 350}}, square},
      {"not a number", {{0, 0}, {1, 0}, {nan, 1}, {0, 1}}, square},
      {"infinite", square, {{0, 0}, {inf, 0}, {1, 1}, {0, 1}}},
      {"products overflow",
       {{0, 0}, {1e200, 0}, {1, 1}, {0, 1}},
       {{0, 0}, {1e200, 0}, {1, 1}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count comes from src, so each case's dst must have at least as many points. In the
    // overflow case each coordinate is finite, but 1e200 * 1e200 is not.
    EXPECT_EQ(FitHomography(c.src.data(), c.dst.data(), static_cast<int>(c.src.size())), nullptr);
  }
}

TEST(FitHomography, EveryFailedAllocationGivesNullAndFreesTheRest) {
  // Under the leak checker this also shows that a fit failing at any
  // allocation, a matrix row included, frees what it had allocated.
  const std::vector<PlanePoint> src = {{0, 0}, {4, 0}, {8, 8}, {0, 8}};
  const std::vector<PlanePoint> dst = MapExactly(src);
  int announced = 0, silent = 0;
  // Each pass makes one later allocation fail. If a fit makes N allocations, passes 0 to N - 1
  // must return null and pass N ends the loop, so the test adapts when the number of allocations
  // changes.
  for (int index = 0;; ++index) {
    // A new capture for each pass keeps one failure's message from being counted for the next.
    ConsoleCapture console;
    fx::svd_testing::FailAllocation(index);
    const auto hom = FitHomography(src.data(), dst.data(), 4);
    if (fx::svd_testing::AllocationFailurePending()) {
      // The failure set for this pass was not used up. Left in place, it would strike an
      // allocation in a later test on the same thread.
      fx::svd_testing::FailAllocation(-1);
      ASSERT_NE(hom, nullptr);
      break;
    }
    EXPECT_EQ(hom, nullptr) << "allocation " << index;
    if (console.text.empty()) {
      ++silent;
    } else {
      EXPECT_EQ(console.text, "UGH: vector() didn't allocate any memory!\n");
      ++announced;
    }
  }
  EXPECT_GT(announced, 0);  // vectors
  EXPECT_GT(silent, 0);     // matrix tables and rows, the result
}

TEST(AllocVector, ImpossibleBoundsGiveAnEmptyVectorWithTheMessage) {
  ConsoleCapture console;
  EXPECT_FALSE(AllocVector(5, 4));
  // The range holds 2^32 elements, so its length does not fit in an int. The lower bound is
  // written as a subtraction because 2147483648 is itself too large for an int literal.
  EXPECT_FALSE(AllocVector(-2147483647 - 1, 2147483647));
  // A matrix with reversed row bounds is refused without a message, so the text below holds only
  // the two lines from the vectors.
  EXPECT_FALSE(AllocMatrix(1, 0, 1, 8));
  EXPECT_EQ(
      console.text,
      "UGH: vector() didn't allocate any memory!\nUGH: vector() didn't allocate any memory!\n");
  // Negative lower bounds are allowed: v[-3] is the first stored double and v[3] the seventh.
  SvdVector v = AllocVector(-3, 3);
  ASSERT_TRUE(v);
  v[-3] = 1;
  v[3] = 2;
  EXPECT_EQ(v[-3] + v[3], 3);
}

TEST(ApplyHomography, FlagsPointsOnTheVanishingLine) {
  // den = 1 - x: zero at x = 1.
  const Homography hom{2, 0, 0, 0, 3, 0, -1, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases lie on both sides of the 1e-5 limit. The denominator is 2e-5 at 1 - 2e-5 and -2e-5
  // at 1 + 2e-5, both mapped since the magnitude counts, while 5e-6 is flagged.
  const struct {
    double x;
    bool mapped;
  } cases[] = {
      {0, true}, {1 - 2e-5, true}, {1 + 2e-5, true}, {1, false}, {1 - 5e-6, false}, {nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const PlanePoint in{c.x, 1};
    PlanePoint out{};
    EXPECT_EQ(ApplyHomography(hom, &in, &out, 1), c.mapped);
    if (c.mapped) {
      EXPECT_DOUBLE_EQ(out.x, 2 * c.x / (1 - c.x));
      EXPECT_DOUBLE_EQ(out.y, 3 / (1 - c.x));
    } else {
      EXPECT_EQ(out.x, fx::kVanishingCoordinate);
      EXPECT_EQ(out.y, fx::kVanishingCoordinate);
    }
  }
  // One point on the line flags the call; the others are still mapped.
  const PlanePoint in[] = {{0, 2}, {1, 5}, {0.5, 1}};
  // The denominators are 1, 0 and 0.5, so the outer points give 3 * 2 / 1 = 6 for y and 2 * 0.5 /
  // 0.5 = 2 for x.
  PlanePoint out[3];
  EXPECT_FALSE(ApplyHomography(hom, in, out, 3));
  EXPECT_EQ(out[0].y, 6);
  EXPECT_EQ(out[1].x, fx::kVanishingCoordinate);
  EXPECT_EQ(out[2].x, 2);
}

}  // namespace
