/*
 * Turns a byte mask by resampling it one line at a time. RotateByShears first takes out whole
 * quarter turns with QuarterTurn, then runs ShearLine over the rows, the columns and the rows
 * again, each pass reading what the one before it wrote. The three passes share two buffers, so
 * their order is fixed. Sizes are checked before the allocations that depend on them, and a
 * refused size or failed allocation comes back as nullopt.
 */
#include "shared/shear_rotation/shear_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace fx {
namespace {

// The sign test comes first because a negative count cast to size_t would become huge; widening
// before the product keeps it from overflowing int.
bool FitsMask(int rows, int cols) {
  return rows > 0 && cols > 0 && static_cast<size_t>(rows) * static_cast<size_t>(cols) <= kMaxMaskPixels;
}

}  // namespace

void ShearLine(const uint8_t* source, int sourceLength, int n, float shift, int stride, uint8_t* destination,
               ShearEnd end) {
  const ptrdiff_t step = stride;
  // Written as a negated range so that NaN, which fails both comparisons, also lands here. It also
  // keeps the cast to int below within range.
  if (!(shift < n && shift > -static_cast<double>(n) - 1.0)) {
    for (int p = 0; p < n; ++p) destination[p * step] = 0;
    return;
  }
  const auto sample = [&](int i) -> float { return i >= 0 && i < sourceLength ? source[i * step] : 0; };
  const int k = static_cast<int>(shift);
  const float phi = std::fabs(shift - static_cast<float>(k));
  for (int p = 0; p < n; ++p) {
    float value;
    if (phi == 0.0f) {
      value = sample(p - k);
    } else if (shift > 0.0f) {
      // Shift 0.5 over {100, 200} gives 50, 150, 100, 0: each result mixes the sample k back with
      // the one before it.
      value = sample(p - k - 1) * phi + sample(p - k) * (1.0f - phi);
    } else {
      value = sample(p - k) * (1.0f - phi) + sample(p - k + 1) * phi;
    }
    destination[p * step] = static_cast<uint8_t>(value);
  }
  if (end == ShearEnd::kLastDropped && shift < 0.0f && phi != 0.0f) {
    // Can be negative when the whole line has moved off the start, hence the test before writing.
    const int last = std::min(k + sourceLength - 1, n - 1);
    if (last >= 0) destination[last * step] = 0;
  }
}

std::optional<ByteMask> QuarterTurn(const uint8_t* mask, int rows, int cols, int turns) {
  if (std::abs(turns) != 1 && std::abs(turns) != 2) return std::nullopt;
  if (!FitsMask(rows, cols)) return std::nullopt;
  try {
    ByteMask out;
    out.rows = std::abs(turns) == 1 ? cols : rows;
    out.cols = std::abs(turns) == 1 ? rows : cols;
    out.pixels.resize(static_cast<size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        size_t to;
        if (turns == 1) {
          // The result's rows are `rows` wide: in a 2 x 3 mask the pixel at (0, 2) goes to (0, 0).
          to = static_cast<size_t>(cols - 1 - j) * rows + i;
        } else if (turns == -1) {
          to = static_cast<size_t>(j) * rows + (rows - 1 - i);
        } else {
          to = static_cast<size_t>(rows - 1 - i) * cols + (cols - 1 - j);
        }
        out.pixels[to] = mask[static_cast<size_t>(i) * cols + j];
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ByteMask> RotateByShears(const uint8_t* mask, int rows, int cols, float degrees, ShearEnd end) {
  if (std::isnan(degrees) || !FitsMask(rows, cols)) return std::nullopt;
  float theta = std::clamp(degrees, -180.0f, 180.0f);
  // Rounds to the nearest quarter turn: 100 gives 1 and leaves 10, 45 gives 1 and leaves -45. The
  // clamp above bounds the cast, even for infinity.
  const int q = static_cast<int>((theta > 0 ? theta + 45 : theta - 45) * 0.011111111111111112);
  std::optional<ByteMask> turned;
  const uint8_t* source = mask;
  int a = rows;
  int b = cols;
  if (q != 0) {
    turned = QuarterTurn(mask, rows, cols, q);
    if (!turned) return std::nullopt;
    source = turned->pixels.data();
    a = turned->rows;
    b = turned->cols;
    theta -= static_cast<float>(90 * q);
  }

  const double radians = theta * 0.017453292522222223;
  const bool positive = radians > 0;
  const double angle = std::fabs(radians);
  const float s = static_cast<float>(std::sin(angle));
  const float t = static_cast<float>(std::tan(angle / 2));
  const double c = std::cos(angle);
  const int w1 = static_cast<int>(t * a + b + 1);   // columns after the first shear
  const int h2 = static_cast<int>(b * s + a * c + 1);  // rows of the result
  const int w3 = static_cast<int>(a * s + b * c + 1);  // columns of the result
  const size_t working = static_cast<size_t>(std::max(a, h2)) * std::max(w3, w1);
  if (!FitsMask(h2, w1) || !FitsMask(h2, w3) || working > kMaxMaskPixels) return std::nullopt;

  try {
    // P takes the first shear (rows of w1) and then the result (rows of
    // w3); Q takes the second.
    std::vector<uint8_t> p(working);
    std::vector<uint8_t> qBuffer(static_cast<size_t>(h2) * w1);
    for (int i = 0; i < a; ++i) {
      // Negative angles count lines from the far end, so one set of non-negative factors serves
      // both directions. These shifts are never negative, so `end` matters only in the later
      // passes.
      const float shift = (positive ? i : a - 1 - i) * t;
      ShearLine(source + static_cast<size_t>(i) * b, b, w1, shift, 1, p.data() + static_cast<size_t>(i) * w1, end);
    }
    const float top = (b - 1) * s;
    for (int j = 0; j < w1; ++j) {
      const float shift = top - (positive ? j : w1 - 1 - j) * s;
      ShearLine(p.data() + j, a, h2, shift, w1, qBuffer.data() + j, end);
    }
    for (int i = 0; i < h2; ++i) {
      const float shift = ((positive ? i : h2 - 1 - i) - top) * t;
      // Overwriting p is possible because this pass reads only qBuffer, and ShearLine writes all
      // w3 samples, zeros included, so nothing of the first shear shows through.
      ShearLine(qBuffer.data() + static_cast<size_t>(i) * w1, w1, w3, shift, 1, p.data() + static_cast<size_t>(i) * w3,
                end);
    }
    p.resize(static_cast<size_t>(h2) * w3);
    return ByteMask{h2, w3, std::move(p)};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fx
