#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "host/crt.h"
#include "host/testing/harness.h"

// The next this many nothrow array allocations of 16 KiB or more fail: the
// band histograms of the operator, whose plug-in calls the allocator of this
// executable.
static std::atomic<int> failing_allocations{0};

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= 16 * 1024 && failing_allocations.fetch_sub(1, std::memory_order_relaxed) > 0) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using fxtest::Rgba;

// ---- The median as the original routine takes it, kept as the oracle: the
// window's samples gathered row by row, then per-channel histograms that are
// cleaned as they are read, with 8-bit counters for windows of at most 15 a
// side and 16-bit ones above.

template <class Counter>
class HistogramMedian {
 public:
  // samples: n samples of four ints.
  void Median(const int (*samples)[4], int n, int out[4]) {
    if (first_use_) {
      std::memset(histograms_, 0, sizeof histograms_);
      first_use_ = false;
    }
    int low[4], high[4];
    for (int c = 0; c < 4; ++c) {
      const int v = samples[0][c];
      ++histograms_[c][v];
      low[c] = high[c] = v;
    }
    for (int i = 1; i < n; ++i) {
      for (int c = 0; c < 4; ++c) {
        const int v = samples[i][c];
        ++histograms_[c][v];
        low[c] = std::min(low[c], v);
        high[c] = std::max(high[c], v);
      }
    }
    for (int c = 0; c < 4; ++c) {
      Counter* h = histograms_[c];
      int sum = 0;
      int v = low[c];
      for (;; ++v) {
        sum += h[v];
        h[v] = 0;
        if (sum > n / 2) break;
      }
      out[c] = v;
      for (int u = v + 1; u <= high[c]; ++u) h[u] = 0;
    }
  }

 private:
  Counter histograms_[4][256];
  bool first_use_ = true;
};

// The whole image as one band, with the window's half-sizes rx, ry >= 1.
template <class Counter>
std::vector<std::uint8_t> OracleWith(const Image& in, int rx, int ry) {
  const int sw = std::min(2 * rx + 1, 255);
  const int sh = std::min(2 * ry + 1, 255);
  const int hx = sw / 2, hy = sh / 2;
  std::vector<int[4]> samples(static_cast<std::size_t>(sw) * sh);
  HistogramMedian<Counter> histograms;
  std::vector<std::uint8_t> out(in.ByteCount());
  for (int y = 0; y < in.Height; ++y) {
    for (int x = 0; x < in.Width; ++x) {
      int n = 0;
      for (int r = y - hy; r < y - hy + sh; ++r) {
        for (int col = x - hx; col < x - hx + sw; ++col) {
          if (r < 0 || r >= in.Height || col < 0 || col >= in.Width) continue;
          for (int c = 0; c < 4; ++c) samples[n][c] = in.Pixel(col, r)[c];
          ++n;
        }
      }
      int median[4];
      histograms.Median(samples.data(), n, median);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * in.Width + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>(median[c]);
    }
  }
  return out;
}

std::vector<std::uint8_t> Oracle(const Image& in, int rx, int ry) {
  const bool small = 2 * rx + 1 <= 15 && 2 * ry + 1 <= 15;
  return small ? OracleWith<std::uint8_t>(in, rx, ry) : OracleWith<std::uint16_t>(in, rx, ry);
}

// ---- The operator

struct CleanTest : ::testing::Test {
  fxtest::OperatorHarness clean{"CleanOp", "CleanPlugIn"};

  fxtest::RunResult Run(Image& input, double size, const fxtest::RunOptions& options = fxtest::Bands(3)) {
    clean.Connect("Input", input);
    clean.Set("Filter size", size);
    return clean.Run(options);
  }
  fxtest::ImagePtr Render(Image& input, double size, const fxtest::RunOptions& options = fxtest::Bands(3)) {
    fxtest::RunResult result = Run(input, size, options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.image);
    return std::move(result.image);
  }
  // The window with half-sizes rx and ry: "Filter size" sets rx, the pixel
  // aspect ry = rx / aspect.
  fxtest::ImagePtr RenderWindow(Image& input, int rx, int ry, const fxtest::RunOptions& options = fxtest::Bands(3)) {
    input.Aspect = static_cast<float>(rx) / (static_cast<float>(ry) + 0.5f);
    return Render(input, (rx + 0.5) / input.Width, options);
  }
};

// Random bytes; with levels > 0 only that many values, so that ties abound.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed, int levels = 0) {
  crt::srand(seed);
  return fxtest::MakeImage(width, height, [levels](int, int) {
    auto byte = [levels] {
      const int v = crt::rand() & 0xFF;
      return static_cast<std::uint8_t>(levels ? (v % levels) * (255 / (levels - 1)) : v);
    };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

using fxtest::Pixels;

// ---- Registration and panel

TEST_F(CleanTest, RegistrationAndPanel) {
  EXPECT_EQ(clean.Class().ClassId(), 0x8001006Au);
  Operator& op = clean.Op();
  ASSERT_EQ(op.Inputs().size(), 2u);
  const Input& size = *op.Inputs()[0];
  EXPECT_EQ(size.Label(), "Filter size");
  EXPECT_EQ(size.Id(), FourCC("XRad"));
  EXPECT_EQ(size.Type(), NumberType);
  EXPECT_EQ(size.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(0.01)}));
  EXPECT_EQ(op.Inputs()[1]->Label(), "Input");
  EXPECT_EQ(op.Inputs()[1]->Id(), 0x01706EC9u);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);

  const auto record = clean.Save();
  ASSERT_GE(record.size(), 4u);
  EXPECT_THAT(std::vector<std::uint8_t>(record.begin(), record.begin() + 4), ::testing::ElementsAre(0x6A, 0, 1, 0x80));
  fxtest::LoadResult loaded = clean.Load(record);
  EXPECT_NE(loaded.op, nullptr) << loaded.error;
  EXPECT_EQ(loaded.bytes_left, 0u);
}

// ---- Fixtures

TEST_F(CleanTest, Fixtures) {
  struct Case {
    const char* what;
    fxtest::ImagePtr input;
    double size;
    std::vector<Rgba> expected;  // row by row; empty: the input itself
  };
  const Rgba flat{50, 50, 50, 200};
  const Rgba speck{255, 255, 255, 0};
  auto specks = fxtest::MakeImage(5, 5, [&](int x, int y) {
    return (x == 2 && y == 2) || (x == 0 && y == 4) ? speck : flat;
  });
  Case cases[] = {
      // rx = ry = 1 on 2x2: every window holds all four, and the upper middle
      // of 10, 20, 30, 40 is 30.
      {"2x2",
       fxtest::MakeImage(2, 2, {Rgba{10, 10, 10, 10}, Rgba{20, 20, 20, 20}, Rgba{30, 30, 30, 30}, Rgba{40, 40, 40, 40}}),
       0.5, std::vector<Rgba>(4, Rgba{30, 30, 30, 30})},
      // A 3x3 window removes a speck in the middle and one in a corner (where
      // the window holds four samples), alpha included.
      {"specks", std::move(specks), 0.3, std::vector<Rgba>(25, flat)},
      // A step 0 | 255 keeps its edge: left of it the windows hold more 0s,
      // right of it more 255s, at the borders too. Counts of 0 left in the
      // histograms from the pixels before would pull the right side to 0.
      {"step", fxtest::MakeImage(6, 4, [](int x, int) { return x < 3 ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255}; }),
       0.25, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = Render(*c.input, c.size);
    ASSERT_TRUE(out);
    const std::vector<Rgba> expected = c.expected.empty() ? Pixels(*c.input) : c.expected;
    EXPECT_EQ(Pixels(*out), expected);
    EXPECT_EQ(Oracle(*c.input, 1, 1), fxtest::Bytes(*out));
  }
}

TEST_F(CleanTest, AWindowWithNoRowsOrColumnsCopies) {
  auto input = RandomImage(20, 10, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double size : {0.0, 0.049, -0.3, nan, -std::numeric_limits<double>::infinity()}) {
    auto out = Render(*input, size);
    ASSERT_TRUE(out) << size;
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input)) << size;
  }
  // rx = 1 with a pixel aspect of 2 gives ry = 0.
  input->Aspect = 2;
  auto out = Render(*input, 0.05);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
  // The size is measured in pixel widths: XScale 2 halves rx.
  input->Aspect = 1;
  input->XScale = 2;
  auto halved = Render(*input, 0.09);
  ASSERT_TRUE(halved);
  EXPECT_EQ(fxtest::Bytes(*halved), fxtest::Bytes(*input));
  EXPECT_EQ(fxtest::Bytes(*Render(*input, 0.25)), Oracle(*input, 2, 2));
}

// ---- Against the oracle and scipy

TEST_F(CleanTest, MatchesTheOracleBordersIncluded) {
  struct Window {
    int rx, ry;
  };
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {23, 17}, {64, 6}, {5, 40}, {40, 4}, {13, 2}, {9, 30}};
  const Window windows[] = {{1, 1}, {2, 2}, {2, 1}, {1, 3}, {3, 6}, {7, 7}, {8, 2}, {5, 2}, {12, 9}, {40, 40}};
  unsigned seed = 1;
  for (const auto& size : sizes) {
    for (int levels : {0, 3}) {
      auto input = RandomImage(size[0], size[1], seed++, levels);
      for (const Window& w : windows) {
        SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " levels " << levels << " window "
                                          << 2 * w.rx + 1 << "x" << 2 * w.ry + 1);
        auto out = RenderWindow(*input, w.rx, w.ry);
        ASSERT_TRUE(out);
        EXPECT_EQ(fxtest::Bytes(*out), Oracle(*input, w.rx, w.ry));
      }
    }
  }
}

// Wide images go through the histograms in strips of columns (at least 256,
// four half-widths for wide windows): strips that end inside a window, a last
// strip of one column, windows wider than a strip's margin.
TEST_F(CleanTest, StripsOfColumnsMatchTheOracle) {
  struct Case {
    int width, height, rx, ry;
    bool opaque;  // only the colours counted
  };
  const Case cases[] = {{600, 5, 3, 1, false}, {600, 5, 3, 1, true},  {257, 4, 1, 2, false},
                        {513, 6, 9, 2, true},  {700, 3, 70, 1, false}, {1100, 2, 127, 1, true}};
  unsigned seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " window " << 2 * c.rx + 1 << "x"
                                      << 2 * c.ry + 1 << (c.opaque ? " opaque" : ""));
    auto input = RandomImage(c.width, c.height, seed++, c.opaque ? 0 : 3);
    if (c.opaque)
      for (std::size_t i = kAlpha; i < input->ByteCount(); i += 4) input->Bytes()[i] = 255;
    const std::vector<std::uint8_t> expected = Oracle(*input, c.rx, c.ry);
    for (int bands : {1, 3}) {
      auto out = RenderWindow(*input, c.rx, c.ry, fxtest::Bands(bands));
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), expected) << bands << " bands";
    }
  }
}

TEST_F(CleanTest, MatchesTheScipyReference) {
  struct Reference {
    int width, height, rx, ry;
    std::vector<int> input, expected;  // RGBA row by row
  };
  const Reference references[] = {
#include "filters/clean/clean_reference.inc"
  };
  for (const Reference& r : references) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " rx " << r.rx << " ry " << r.ry);
    auto rgba = [](const std::vector<int>& v, int i) {
      return Rgba{static_cast<std::uint8_t>(v[4 * i]), static_cast<std::uint8_t>(v[4 * i + 1]),
                  static_cast<std::uint8_t>(v[4 * i + 2]), static_cast<std::uint8_t>(v[4 * i + 3])};
    };
    auto input = fxtest::MakeImage(r.width, r.height, [&](int x, int y) { return rgba(r.input, y * r.width + x); });
    std::vector<Rgba> expected;
    for (int i = 0; i < r.width * r.height; ++i) expected.push_back(rgba(r.expected, i));
    auto out = RenderWindow(*input, r.rx, r.ry);
    ASSERT_TRUE(out);
    EXPECT_EQ(Pixels(*out), expected);
    EXPECT_EQ(Oracle(*input, r.rx, r.ry), fxtest::Bytes(*out));
  }
}

TEST_F(CleanTest, WindowSidesStopAt255) {
  // Half-sizes of 127 and beyond give the same windows, across a wide and a
  // tall image, and at the cap the result is the oracle's. Red and blue are
  // ramps along the long side, whose medians move with the window's ends.
  for (auto [width, height] : {std::pair{300, 3}, std::pair{3, 300}}) {
    auto input = RandomImage(width, height, 7);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto ramp = static_cast<std::uint8_t>(std::max(x, y) * 255 / 299);
        const Rgba p = fxtest::PixelAt(*input, x, y);
        fxtest::SetPixel(*input, x, y, Rgba{ramp, p.g, static_cast<std::uint8_t>(255 - ramp), p.a});
      }
    }
    auto capped = RenderWindow(*input, 127, 127);
    ASSERT_TRUE(capped);
    EXPECT_EQ(fxtest::Bytes(*capped), Oracle(*input, 127, 127));
    EXPECT_NE(fxtest::Bytes(*capped), fxtest::Bytes(*RenderWindow(*input, 126, 126)));
    for (int r : {128, 1000}) EXPECT_EQ(fxtest::Bytes(*RenderWindow(*input, r, r)), fxtest::Bytes(*capped)) << r;
    input->Aspect = 1e-30f;  // ry far beyond int
    auto huge = Render(*input, 1e300);
    ASSERT_TRUE(huge);
    EXPECT_EQ(fxtest::Bytes(*huge), fxtest::Bytes(*capped));
  }
}

// ---- Bands, abort and failures

TEST_F(CleanTest, SamePictureForAnyBandCount) {
  auto input = RandomImage(37, 23, 9);
  auto one = RenderWindow(*input, 3, 4, fxtest::Sequential(1));
  ASSERT_TRUE(one);
  for (const auto& options : {fxtest::Bands(2), fxtest::Bands(5), fxtest::Bands(23), fxtest::Bands(40),
                              fxtest::Sequential(7), fxtest::RunOptions{}}) {
    SCOPED_TRACE(options.num_proc_zq.value_or("(unset)"));
    auto out = RenderWindow(*input, 3, 4, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
  }
}

// Through the histograms and through the networks: an abort, or the band
// scratch of every band or of one band not allocated, hands nothing over.
TEST_F(CleanTest, AnAbortOrAFailedAllocationHandsNothingOver) {
  struct Case {
    int width, height, rx, ry;
  };
  for (const Case& c : {Case{20, 12, 3, 2}, Case{1000, 6, 2, 2}}) {
    SCOPED_TRACE(c.width);
    auto input = RandomImage(c.width, c.height, 11);
    auto full = RenderWindow(*input, c.rx, c.ry);
    ASSERT_TRUE(full);
    const long images = fxtest::LiveImages();
    const long values = fxtest::LiveParameters();
    fxtest::RunOptions aborting = fxtest::Bands(4);
    aborting.abort_after_rows = 5;
    fxtest::RunResult aborted = clean.Run(aborting);
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr);

    for (int failing : {3, 1}) {
      failing_allocations = failing;
      fxtest::RunResult failed = clean.Run(fxtest::Bands(3));
      failing_allocations = 0;
      EXPECT_TRUE(failed.ok) << failed.error;
      EXPECT_EQ(failed.image, nullptr);
    }
    EXPECT_EQ(fxtest::LiveImages(), images);
    EXPECT_EQ(fxtest::LiveParameters(), values);
    fxtest::RunResult next = clean.Run();
    ASSERT_TRUE(next.image);
    EXPECT_EQ(fxtest::Bytes(*next.image), fxtest::Bytes(*full));
  }
}

}  // namespace

// The picture at the defaults (a copy) and at windows from 3 x 3 to 15 x 15,
// square and not, on the test picture (its alpha varies) and on an opaque
// one, pinned so that speed work cannot change it unnoticed; the same for 1
// and 7 bands.
TEST(CleanPinned, HashesOfTheTestPicture) {
  struct Case {
    int width;
    bool opaque;
    double size;  // in pixels of the width: rx is its whole part
    float aspect;
    std::uint64_t hash;
  };
  const Case cases[] = {{96, false, 0, 1, 16396395436883495370u}, {96, false, 1.5, 1, 5033018237921206223u},
                        {96, false, 2.5, 1, 9485424258423352182u}, {96, false, 3.5, 1, 15516545231110370904u},
                        {96, false, 7.5, 1, 3658463476195927743u}, {96, false, 2.5, 2, 2540611404219296617u},
                        {96, false, 1.5, 0.5, 11034090526744617590u}, {96, true, 1.5, 1, 10859290772068428079u},
                        {96, true, 2.5, 1, 8867325570190777636u}, {101, true, 3.5, 1, 4577257116818448231u},
                        {101, false, 2.5, 1, 3535522302498128427u}, {101, true, 20.5, 1, 4843693193053772814u}};
  for (const Case& c : cases) {
    auto input = fxtest::TestPicture(c.width, 64);
    input->Aspect = c.aspect;
    if (c.opaque)
      for (std::size_t i = kAlpha; i < input->ByteCount(); i += 4) input->Bytes()[i] = 255;
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness clean{"CleanOp", "CleanPlugIn"};
      clean.Connect("Input", *input);
      clean.Set("Filter size", c.size / c.width);
      auto result = clean.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << c.width << " wide, size " << c.size << ", aspect "
                                                          << c.aspect << (c.opaque ? ", opaque, " : ", ") << bands
                                                          << " bands";
    }
  }
}

