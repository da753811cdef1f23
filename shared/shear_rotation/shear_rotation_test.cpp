#include "shared/shear_rotation/shear_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace fx {
namespace {

using Rows = std::vector<std::vector<int>>;

Rows ToRows(const ByteMask& m) {
  Rows out(m.rows, std::vector<int>(m.cols));
  for (int i = 0; i < m.rows; ++i) {
    for (int j = 0; j < m.cols; ++j) out[i][j] = m.At(i, j);
  }
  return out;
}

const std::vector<uint8_t> kTwoByThree = {1, 2, 3, 4, 5, 6};

TEST(QuarterTurn, MatchesQuarterTurnsOfTheArray) {
  struct Case {
    int turns;
    Rows expected;
  };
  const Case cases[] = {
      {1, {{3, 6}, {2, 5}, {1, 4}}},
      {-1, {{4, 1}, {5, 2}, {6, 3}}},
      {2, {{6, 5, 4}, {3, 2, 1}}},
      {-2, {{6, 5, 4}, {3, 2, 1}}},
  };
  for (const Case& c : cases) {
    const std::optional<ByteMask> m = QuarterTurn(kTwoByThree.data(), 2, 3, c.turns);
    ASSERT_TRUE(m) << c.turns;
    EXPECT_EQ(ToRows(*m), c.expected) << c.turns;
  }
}

TEST(QuarterTurn, OtherCountsAndEmptyMasksGiveNone) {
  for (int turns : {0, 3, -3, 4}) EXPECT_FALSE(QuarterTurn(kTwoByThree.data(), 2, 3, turns)) << turns;
  EXPECT_FALSE(QuarterTurn(kTwoByThree.data(), 0, 3, 1));
  EXPECT_FALSE(QuarterTurn(kTwoByThree.data(), -1, -3, 1));
}

// One shear line per case, each written over a line of 99s.
struct ShearCase {
  std::vector<uint8_t> source;
  float shift;
  std::vector<int> expected;
};
void ExpectShearLines(const std::vector<ShearCase>& cases, ShearEnd end) {
  for (const ShearCase& c : cases) {
    const int n = static_cast<int>(c.expected.size());
    std::vector<uint8_t> out(n, 99);
    ShearLine(c.source.data(), static_cast<int>(c.source.size()), n, c.shift, 1, out.data(), end);
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.expected) << c.shift;
  }
}

TEST(ShearLine, Table) {
  const std::vector<uint8_t> pair = {100, 200};
  const std::vector<ShearCase> cases = {
      {pair, 0.0f, {100, 200, 0, 0}},
      {pair, -0.0f, {100, 200, 0, 0}},
      {pair, 0.5f, {50, 150, 100, 0}},
      {pair, 0.25f, {75, 175, 50, 0}},
      {pair, 2.0f, {0, 0, 100, 200}},
      {pair, -0.5f, {150, 100, 0, 0}},
      {pair, -1.5f, {100, 0, 0, 0}},
      {pair, 4.0f, {0, 0, 0, 0}},
      {pair, -4.0f, {0, 0, 0, 0}},
      {pair, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
      {pair, 1e30f, {0, 0, 0, 0}},
      // A source longer than the line: a shift whose whole part is below
      // minus the length writes zeros, one just above it reads on.
      {{10, 20, 30, 40, 50, 60}, -2.5f, {35, 45}},
      {{10, 20, 30, 40, 50, 60}, -3.0f, {0, 0}},
  };
  ExpectShearLines(cases, ShearEnd::kBlended);
}

// Dropping the last sample: for a negative fractional shift, destination
// sample min(k + L - 1, n - 1) is 0, whether the run ends inside the line or
// at its end; whole and positive shifts are as blended.
TEST(ShearLine, LastDroppedOnNegativeFractionalShifts) {
  const std::vector<uint8_t> pair = {100, 200};
  const std::vector<uint8_t> six = {10, 20, 30, 40, 50, 60};
  const std::vector<ShearCase> cases = {
      {pair, -0.5f, {150, 0, 0, 0}},  // blended: 150, 100
      {pair, -1.5f, {0, 0, 0, 0}},    // blended: 100
      {pair, -2.5f, {0, 0, 0, 0}},    // k + L - 1 before the line
      {pair, -1.0f, {200, 0, 0, 0}},
      {pair, 0.5f, {50, 150, 100, 0}},
      {pair, 0.0f, {100, 200, 0, 0}},
      {six, -2.5f, {35, 0}},  // the run reaches the line end: blended 35, 45
      {six, -0.25f, {12, 0}},
      {six, -3.0f, {0, 0}},
  };
  ExpectShearLines(cases, ShearEnd::kLastDropped);
}

TEST(ShearLine, StrideLeavesTheBytesBetween) {
  const std::vector<uint8_t> source = {100, 7, 200, 7};
  std::vector<uint8_t> out(8, 9);
  ShearLine(source.data(), 2, 4, 0.5f, 2, out.data());
  EXPECT_EQ(out, (std::vector<uint8_t>{50, 9, 150, 9, 100, 9, 0, 9}));
}

Rows Rotate(const std::vector<uint8_t>& mask, int rows, int cols, float degrees) {
  const std::optional<ByteMask> m = RotateByShears(mask.data(), rows, cols, degrees);
  return m ? ToRows(*m) : Rows{};
}

// Whole quarter turns still pass through the shears, which add an empty row
// and column.
TEST(RotateByShears, QuarterTurnsGrowByARowAndAColumn) {
  struct Case {
    float degrees;
    Rows expected;
  };
  const Case cases[] = {
      {0.0f, {{1, 2, 3, 0}, {4, 5, 6, 0}, {0, 0, 0, 0}}},
      {90.0f, {{3, 6, 0}, {2, 5, 0}, {1, 4, 0}, {0, 0, 0}}},
      {-90.0f, {{4, 1, 0}, {5, 2, 0}, {6, 3, 0}, {0, 0, 0}}},
      {180.0f, {{6, 5, 4, 0}, {3, 2, 1, 0}, {0, 0, 0, 0}}},
      {-180.0f, {{6, 5, 4, 0}, {3, 2, 1, 0}, {0, 0, 0, 0}}},
      {400.0f, {{6, 5, 4, 0}, {3, 2, 1, 0}, {0, 0, 0, 0}}},
      {std::numeric_limits<float>::infinity(), {{6, 5, 4, 0}, {3, 2, 1, 0}, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rotate(kTwoByThree, 2, 3, c.degrees), c.expected) << c.degrees;
}

TEST(RotateByShears, Sizes) {
  struct Case {
    int rows, cols;
    float degrees;
    int outRows, outCols;
  };
  const Case cases[] = {
      {5, 5, 30.0f, 7, 7}, {5, 5, 45.0f, 8, 8}, {5, 5, 44.9f, 8, 8}, {5, 5, -30.0f, 7, 7},
      {1, 1, 0.0f, 2, 2},  {1, 1, 45.0f, 2, 2}, {2, 3, 30.0f, 4, 4}, {10, 1, 45.0f, 8, 8},
  };
  const std::vector<uint8_t> mask(100, 200);
  for (const Case& c : cases) {
    const std::optional<ByteMask> m = RotateByShears(mask.data(), c.rows, c.cols, c.degrees);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rows, c.outRows) << c.rows << "x" << c.cols << " at " << c.degrees;
    EXPECT_EQ(m->cols, c.outCols) << c.rows << "x" << c.cols << " at " << c.degrees;
    EXPECT_EQ(m->pixels.size(), static_cast<size_t>(m->rows) * m->cols);
  }
}

TEST(RotateByShears, BadInputGivesNone) {
  const std::vector<uint8_t> mask(4, 1);
  EXPECT_FALSE(RotateByShears(mask.data(), 2, 2, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(RotateByShears(mask.data(), 0, 2, 10.0f));
  EXPECT_FALSE(RotateByShears(mask.data(), 2, -1, 10.0f));
  // A long thin line turned by 45 degrees would need a working buffer of
  // about 2^50 pixels.
  const std::vector<uint8_t> line(1 << 25, 1);
  EXPECT_FALSE(RotateByShears(line.data(), 1, 1 << 25, 45.0f));
}

// The centroid of an off-centre blob, seen from the centroid of a blob at the
// centre of a mask of the same size, turns by the angle, counter-clockwise
// as seen with rows running down.
TEST(RotateByShears, TurnsCounterClockwiseByTheAngle) {
  const int size = 31;
  const auto blob = [&](int row, int col) {
    std::vector<uint8_t> m(size * size, 0);
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) m[(row + i) * size + col + j] = 255;
    }
    return m;
  };
  const auto centroid = [](const ByteMask& m) {
    double sum = 0, rows = 0, cols = 0;
    for (int i = 0; i < m.rows; ++i) {
      for (int j = 0; j < m.cols; ++j) {
        sum += m.At(i, j);
        rows += m.At(i, j) * i;
        cols += m.At(i, j) * j;
      }
    }
    return std::pair{rows / sum, cols / sum};
  };
  const std::vector<uint8_t> centre = blob(15, 15);
  const std::vector<uint8_t> right = blob(15, 27);  // 12 columns right of the centre: angle 0
  for (float degrees : {10.0f, 30.0f, 44.9f, 45.0f, 60.0f, 90.0f, 120.0f, 170.0f, -20.0f, -45.0f, -100.0f, -160.0f}) {
    const auto [cr, cc] = centroid(*RotateByShears(centre.data(), size, size, degrees));
    const auto [br, bc] = centroid(*RotateByShears(right.data(), size, size, degrees));
    const double seen = std::atan2(-(br - cr), bc - cc) * 180 / std::numbers::pi;
    EXPECT_NEAR(seen, degrees, 1.5) << degrees;
    EXPECT_NEAR(std::hypot(br - cr, bc - cc), 12.0, 0.5) << degrees;
  }
  // A bright pixel in the top-right corner of a square ends top-left at +90.
  std::vector<uint8_t> corner(25, 0);
  corner[4] = 255;
  const Rows turned = Rotate(corner, 5, 5, 90.0f);
  ASSERT_EQ(turned.size(), 6u);
  EXPECT_EQ(turned[0][0], 255);
}

// Dropping the last samples only takes mass away, and changes nothing where
// no shear is fractional and negative (angle 0, whole quarter turns).
TEST(RotateByShears, LastDroppedOnlyTakesAway) {
  std::mt19937 rng(5109);
  std::uniform_int_distribution<int> byte(1, 255);
  const int rows = 14, cols = 5;
  std::vector<uint8_t> mask(rows * cols);
  for (uint8_t& p : mask) p = static_cast<uint8_t>(byte(rng));
  for (float degrees : {0.0f, 90.0f, 180.0f, 12.0f, 45.0f, 100.0f, -30.0f, -135.0f}) {
    const std::optional<ByteMask> blended = RotateByShears(mask.data(), rows, cols, degrees);
    const std::optional<ByteMask> dropped =
        RotateByShears(mask.data(), rows, cols, degrees, ShearEnd::kLastDropped);
    ASSERT_TRUE(blended && dropped);
    ASSERT_EQ(dropped->rows, blended->rows);
    ASSERT_EQ(dropped->cols, blended->cols);
    const bool whole = degrees == 0.0f || degrees == 90.0f || degrees == 180.0f;
    long lost = 0;
    for (size_t i = 0; i < blended->pixels.size(); ++i) {
      ASSERT_LE(dropped->pixels[i], blended->pixels[i]) << degrees;
      lost += blended->pixels[i] - dropped->pixels[i];
    }
    EXPECT_EQ(lost == 0, whole) << degrees;
  }
}

// Nothing falls off the result, and each of the three passes loses less than
// one level per sample it writes to truncation.
TEST(RotateByShears, KeepsTheMassUpToTruncation) {
  std::mt19937 rng(2105);
  std::uniform_int_distribution<int> byte(0, 255);
  const int rows = 15, cols = 11;
  std::vector<uint8_t> mask(rows * cols);
  for (uint8_t& p : mask) p = static_cast<uint8_t>(byte(rng));
  const long in = std::accumulate(mask.begin(), mask.end(), 0L);
  for (float degrees : {0.0f, 7.0f, 30.0f, 45.0f, 61.0f, 90.0f, 135.0f, 179.0f, -13.0f, -44.9f, -90.5f, -150.0f}) {
    const std::optional<ByteMask> m = RotateByShears(mask.data(), rows, cols, degrees);
    ASSERT_TRUE(m);
    const long out = std::accumulate(m->pixels.begin(), m->pixels.end(), 0L);
    // Samples the passes write: at most 15 lines of at most 27 after the
    // first shear, at most 27 columns of the result's height, then the result.
    const long widest = rows + cols + 1;
    const long written = rows * widest + widest * m->rows + static_cast<long>(m->rows) * m->cols;
    EXPECT_LE(out, in) << degrees;
    EXPECT_LT(in - out, written) << degrees;
  }
}

}  // namespace
}  // namespace fx
