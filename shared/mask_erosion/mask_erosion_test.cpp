// The erosion on three-byte pixels: a table of narrow and wide masks against
// a direct two-pass reference, the edges, and the abort between lines.
#include "shared/mask_erosion/mask_erosion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Mask3 {
  int width, height;
  std::vector<std::uint8_t> bytes;
  std::uint8_t* At(int x, int y) { return &bytes[3 * (static_cast<std::size_t>(y) * width + x)]; }
  std::vector<int> Values() const {
    std::vector<int> v;
    for (std::size_t i = 0; i < bytes.size(); i += 3) v.push_back(bytes[i + fx::kErodeValue]);
    return v;
  }
};

Mask3 Pattern(int w, int h) {
  Mask3 m{w, h, std::vector<std::uint8_t>(3 * static_cast<std::size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.At(x, y)[fx::kErodeValue] = static_cast<std::uint8_t>((x * 97 + y * 61 + x * y * 13) % 256);
  return m;
}

// Every mean summed afresh over the values before the pass; n held to
// width / 2 for rows and columns alike.
std::vector<int> Reference(std::vector<int> v, int w, int h, int n) {
  n = std::min(n, w / 2);
  if (n < 2) return v;
  const auto pass = [&](int lines, int length, auto index) {
    std::vector<int> out = v;
    for (int l = 0; l < lines; ++l) {
      for (int j = 0; j < length; ++j) {
        int trailing = 0, leading = 0;
        for (int k = 0; k < n; ++k) {
          if (j - k >= 0) trailing += v[index(l, j - k)];
          if (j + k < length) leading += v[index(l, j + k)];
        }
        out[index(l, j)] = std::min({v[index(l, j)], trailing / n, leading / n});
      }
    }
    v = out;
  };
  pass(h, w, [w](int y, int x) { return y * w + x; });
  pass(w, h, [w](int x, int y) { return y * w + x; });
  return v;
}

TEST(ErodeMask, MatchesTheTwoPassReference) {
  struct Case {
    int width, height, n;
  };
  // Narrow images hold n to width / 2, so a 1-pixel-wide mask never divides
  // by zero and stays as it is; n 0 and 1 change nothing.
  for (const Case c : {Case{1, 6, 2}, Case{1, 6, 16}, Case{2, 6, 2}, Case{2, 6, 9}, Case{5, 7, 0}, Case{5, 7, 1},
                       Case{5, 7, 2}, Case{5, 7, 3}, Case{23, 17, 7}, Case{40, 3, 16}}) {
    Mask3 m = Pattern(c.width, c.height);
    const std::vector<int> before = m.Values();
    fx::ErodeMask(c.width, c.height, c.n, [&m](int x, int y) { return m.At(x, y); });
    const std::vector<int> after = m.Values();
    EXPECT_EQ(after, Reference(before, c.width, c.height, c.n)) << c.width << "x" << c.height << " n " << c.n;
    for (std::size_t i = 0; i < after.size(); ++i) ASSERT_LE(after[i], before[i]);
  }
}

TEST(ErodeMask, EdgesErodeAndTheLastMeansStay) {
  Mask3 m{6, 1, std::vector<std::uint8_t>(18)};
  for (int x = 0; x < 6; ++x) m.At(x, 0)[fx::kErodeValue] = 255;
  fx::ErodeMask(6, 1, 2, [&m](int x, int y) { return m.At(x, y); });
  // Rows: 127 at both ends. Columns of one pixel: each mean is half the value.
  EXPECT_EQ(m.Values(), (std::vector<int>{63, 127, 127, 127, 127, 63}));
  EXPECT_EQ(m.At(0, 0)[fx::kErodeTrailing], 63);
  EXPECT_EQ(m.At(0, 0)[fx::kErodeLeading], 63);
}

TEST(ErodeMask, AnAbortEndsItBetweenLines) {
  for (int lines : {0, 3, 12}) {
    Mask3 m = Pattern(10, 8);
    const std::vector<int> before = m.Values();
    int asked = 0;
    EXPECT_FALSE(fx::ErodeMask(10, 8, 3, [&m](int x, int y) { return m.At(x, y); }, [&] { return asked++ == lines; }));
    EXPECT_EQ(asked, lines + 1);
    if (lines == 0) {
      EXPECT_EQ(m.Values(), before);
    }
  }
}

}  // namespace
