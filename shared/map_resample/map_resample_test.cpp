#include "shared/map_resample/map_resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "host/testing/harness.h"

namespace fx {
namespace {

#include "shared/map_resample/map_resample_reference.inc"

using fxtest::ImagePtr;

constexpr std::uint8_t kPoison = 0xCD;

Bgra At(const Image& image, int x, int y) {
  const std::uint8_t* p = image.Pixel(x, y);
  return Bgra{p[0], p[1], p[2], p[3]};
}

// A source picture with its table, and a poisoned output of its size.
struct Scene {
  ImagePtr source;
  std::unique_ptr<SummedAreaTable> table;
  std::unique_ptr<SourceMap> map;
  ImagePtr output;
  MapResampleParams params;

  Scene(int w, int h, const std::function<Bgra(int x, int y)>& pixel) {
    source = fxtest::MakeImage(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Bgra p = pixel(x, y);
        std::copy(p.begin(), p.end(), source->Pixel(x, y));
      }
    table = BuildSummedAreaTable(source->Rows, w, h);
    map = MakeSourceMap(w, h);
    output = fxtest::MakeImage(w, h, {kPoison, kPoison, kPoison, kPoison});
    params.table = table.get();
    params.map = map.get();
    params.output = output.get();
  }

  void SetMap(const std::function<std::pair<float, float>(int j, int i)>& at) {
    for (int i = 0; i < map->Height(); ++i)
      for (int j = 0; j < map->Width(); ++j) {
        const auto [x, y] = at(j, i);
        map->XRow(i)[j] = x;
        map->YRow(i)[j] = y;
      }
  }
  void SetIdentity() {
    SetMap([](int j, int i) { return std::pair{static_cast<float>(j), static_cast<float>(i)}; });
  }

  // One pass over `bands` bands as the frame splits them (the last band to
  // the bottom), one after another or each on its own thread, then the
  // bottom-row copy.
  void Run(int bands = 1, bool threaded = false) {
    const int h = output->Height;
    const auto band = [&](int k) {
      const int begin = k * (h / bands);
      MapResample(params, begin, k == bands - 1 ? h : begin + h / bands, [] { return false; });
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < bands; ++k) {
      if (threaded)
        threads.emplace_back(band, k);
      else
        band(k);
    }
    for (std::thread& t : threads) t.join();
    FinishMapResample(params);
  }
};

Bgra Random(std::mt19937& gen) {
  return Bgra{static_cast<std::uint8_t>(gen()), static_cast<std::uint8_t>(gen()), static_cast<std::uint8_t>(gen()),
              static_cast<std::uint8_t>(gen())};
}

std::function<Bgra(int, int)> RandomPicture(unsigned seed) {
  auto gen = std::make_shared<std::mt19937>(seed);
  return [gen](int, int) { return Random(*gen); };
}

// A random picture under the identity map.
Scene IdentityScene(int w, int h, unsigned seed) {
  Scene s(w, h, RandomPicture(seed));
  s.SetIdentity();
  return s;
}

// The outer columns copy their neighbours and the bottom row the row above.
void ExpectBorderCopies(const Image& out) {
  for (int i = 0; i < out.Height - 1; ++i) {
    EXPECT_EQ(At(out, 0, i), At(out, 1, i)) << "row " << i;
    EXPECT_EQ(At(out, out.Width - 1, i), At(out, out.Width - 2, i)) << "row " << i;
  }
  for (int j = 0; j < out.Width; ++j) EXPECT_EQ(At(out, j, out.Height - 1), At(out, j, out.Height - 2)) << j;
}

TEST(MapResample, IdentityMapWithRowOffsetMinusOneResamplesEveryPixelItself) {
  for (int mode : {kFillDuplicateEdges, kFillBlack, kFillWrap}) {
    SCOPED_TRACE(mode);
    Scene s = IdentityScene(9, 7, 1);
    s.params.row_offset = -1;
    s.params.fill_mode = mode;
    s.Run();
    // The last inner column and row meet the sampler's clamp at W-2.0001.
    for (int i = 1; i <= 7 - 3; ++i)
      for (int j = 1; j <= 9 - 3; ++j) EXPECT_EQ(At(*s.output, j, i), At(*s.source, j, i)) << j << "," << i;
    ExpectBorderCopies(*s.output);
  }
}

TEST(MapResample, IdentityMapWithoutOffsetShowsTheRowBelow) {
  Scene s = IdentityScene(9, 7, 2);
  s.Run();
  for (int i = 0; i <= 7 - 4; ++i)
    for (int j = 1; j <= 9 - 3; ++j) EXPECT_EQ(At(*s.output, j, i), At(*s.source, j, i + 1)) << j << "," << i;
  ExpectBorderCopies(*s.output);
}

// A sheared map whose X changes down the rows and Y along the columns shows
// which neighbours span each axis: X at columns j-1, j (j, j+1 when shifted)
// and Y at columns j, j+1, both of rows i and i+1.
TEST(MapResample, FootprintSpansStaggeredNeighbours) {
  struct Case {
    int mode;
    float offset;
    int shift;
  };
  for (const Case c : {Case{kFillDuplicateEdges, 0, 0}, Case{kFillBlack, -1, 0}, Case{kFillWrap, 0, 0},
                       Case{kFillWrap, -1, 0}, Case{kFillDuplicateEdges, -1, 1}, Case{kFillBlack, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " offset " << c.offset << " shift " << c.shift);
    Scene s(12, 9, RandomPicture(3));
    // X = 1.5j + 0.25i - 2, Y = 0.75i + 0.5j - 1: corners reach beyond the
    // image on every side, so the fill mode matters.
    s.SetMap([](int j, int i) { return std::pair{1.5f * j + 0.25f * i - 2, 0.75f * i + 0.5f * j - 1}; });
    s.params.fill_mode = c.mode;
    s.params.row_offset = c.offset;
    s.params.x_column_shift = c.shift;
    s.Run();
    for (int i = 0; i < 9 - 1; ++i)
      for (int j = 1; j < 12 - 1; ++j) {
        const int xj = j + c.shift;
        const float x0 = 1.5f * (xj - 1) + 0.25f * i - 2, x1 = 1.5f * xj + 0.25f * (i + 1) - 2;
        const float y0 = 0.75f * i + 0.5f * j - 1 + c.offset, y1 = 0.75f * (i + 1) + 0.5f * (j + 1) - 1 + c.offset;
        EXPECT_EQ(At(*s.output, j, i), AreaSample(*s.table, x0, y0, x1, y1, c.mode)) << j << "," << i;
      }
    ExpectBorderCopies(*s.output);
  }
}

// X = 2j, Y = 2i: each inner pixel is the truncated mean of a 2x2 block,
// against a numpy reshape-mean (make_reference.py).
TEST(MapResample, HalvingMapAveragesTwoByTwoBlocks) {
  Scene s(kHalvingWidth, kHalvingHeight, [](int x, int y) {
    Bgra p;
    for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>((x * x * 7 + y * y * 3 + x * y * 5 + c * 61 + y * 11) & 255);
    return p;
  });
  s.SetMap([](int j, int i) { return std::pair{2.0f * j, 2.0f * i}; });
  s.Run();
  for (int i = 0; i < kHalvingRows; ++i)
    for (int j = 1; j <= kHalvingCols; ++j) {
      const std::uint8_t* want = kHalvingExpected[i][j - 1];
      EXPECT_EQ(At(*s.output, j, i), (Bgra{want[0], want[1], want[2], want[3]})) << j << "," << i;
    }
}

TEST(MapResample, ThreeByTwoSamplesOnePixel) {
  Scene s = IdentityScene(3, 2, 4);
  s.Run();
  const Bgra centre = At(*s.output, 1, 0);
  EXPECT_EQ(centre, AreaSample(*s.table, 0, 0, 1, 1, kFillDuplicateEdges));
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(At(*s.output, j, 0), centre) << j;
    EXPECT_EQ(At(*s.output, j, 1), centre) << j;
  }
}

// A map one step beyond the right edge: X = j + shift, rows in place.
// Columns W-2 and W-1 of the picture are equal, so that duplicated edges
// show exactly the edge pixel of each row.
TEST(MapResample, FillModeDecidesWhatAMapBeyondTheImageShows) {
  constexpr int w = 10, h = 8;
  const auto picture = [](int x, int y) {
    const int c = std::min(x, w - 2);
    return Bgra{static_cast<std::uint8_t>(20 * c + 5), static_cast<std::uint8_t>(30 * y + 7),
                static_cast<std::uint8_t>(11 * c + 13 * y + 1), static_cast<std::uint8_t>(200 + c)};
  };
  for (int mode : {kFillDuplicateEdges, kFillBlack, kFillWrap}) {
    SCOPED_TRACE(mode);
    Scene s(w, h, picture);
    // One wrap period (W-1) to the right: Wrap comes back to the pixel itself.
    s.SetMap([](int j, int i) { return std::pair{static_cast<float>(j + w - 1), static_cast<float>(i)}; });
    s.params.row_offset = -1;
    s.params.fill_mode = mode;
    s.Run();
    for (int i = 1; i <= h - 3; ++i)
      for (int j = 1; j <= w - 2; ++j) {
        const Bgra got = At(*s.output, j, i);
        if (mode == kFillBlack) {
          EXPECT_EQ(got, (Bgra{0, 0, 0, 0})) << j << "," << i;
        } else if (mode == kFillDuplicateEdges) {
          EXPECT_EQ(got, At(*s.source, w - 1, i)) << j << "," << i;
        } else if (j <= w - 3) {  // column W-2 meets the sampler's clamp
          // A wrapped footprint is weighted by area / (area + 0.00001): one
          // level below the pixel, as the sampler documents.
          const Bgra want = At(*s.source, j, i);
          for (int c = 0; c < 4; ++c) EXPECT_EQ(got[c], std::max(want[c] - 1, 0)) << j << "," << i << " byte " << c;
        }
      }
  }
}

TEST(MapResample, NonFiniteMapValuesComeFromOutsideTheImage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int mode : {kFillDuplicateEdges, kFillBlack, kFillWrap}) {
    SCOPED_TRACE(mode);
    const auto run = [&](float bad_x, float bad_y, float bad_both) {
      Scene s = IdentityScene(8, 6, 5);
      s.map->XRow(2)[3] = bad_x;
      s.map->YRow(4)[5] = bad_y;
      s.map->XRow(0)[0] = bad_both;
      s.map->YRow(0)[0] = bad_both;
      s.params.fill_mode = mode;
      s.Run();
      return fxtest::Bytes(*s.output);
    };
    const std::vector<std::uint8_t> outside = run(kOutsidePosition, kOutsidePosition, kOutsidePosition);
    EXPECT_EQ(run(nan, inf, -inf), outside);
    EXPECT_EQ(run(-inf, nan, inf), outside);
  }
  // In Black mode a pixel whose footprint reaches the far position is black.
  Scene s = IdentityScene(8, 6, 6);
  s.map->XRow(2)[3] = nan;  // read by pixels (3, 1), (4, 1), (3, 2) and (4, 2)
  s.params.fill_mode = kFillBlack;
  s.Run();
  for (const auto& [j, i] : {std::pair{3, 1}, {4, 1}, {3, 2}, {4, 2}}) EXPECT_EQ(At(*s.output, j, i), (Bgra{0, 0, 0, 0}));
  EXPECT_NE(At(*s.output, 2, 2), (Bgra{0, 0, 0, 0}));
}

// The film variant keeps byte 3 of the edge columns; the chromatic passes
// write one colour and alpha, and leave the edge columns alone.
TEST(MapResample, ChannelFlagsAndEdgeBytesLimitWhatIsWritten) {
  Scene full = IdentityScene(7, 5, 7);
  full.Run();

  Scene film = IdentityScene(7, 5, 7);
  film.params.edge_bytes = kColourBytes;
  film.Run();
  for (int i = 0; i < 4; ++i)
    for (int j : {0, 6}) {
      const Bgra got = At(*film.output, j, i);
      const Bgra want = At(*full.output, j, i);
      EXPECT_EQ((Bgra{got[0], got[1], got[2], 0}), (Bgra{want[0], want[1], want[2], 0})) << j << "," << i;
      EXPECT_EQ(got[3], kPoison) << j << "," << i;
    }

  Scene red = IdentityScene(7, 5, 7);
  red.params.channels = {true, false, false};
  red.params.edge_bytes = kNoBytes;
  MapResample(red.params, 0, 5, [] { return false; });
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 7; ++j) {
      const Bgra got = At(*red.output, j, i);
      const Bgra want = At(*full.output, j, i);
      const bool inner = j > 0 && j < 6;
      EXPECT_EQ(got[kRed], inner ? want[kRed] : kPoison) << j << "," << i;
      EXPECT_EQ(got[kAlpha], inner ? want[kAlpha] : kPoison) << j << "," << i;
      EXPECT_EQ(got[kGreen], kPoison) << j << "," << i;
      EXPECT_EQ(got[kBlue], kPoison) << j << "," << i;
    }
  }
}

TEST(MapResample, ShadeSeesEachInnerPixelBeforeTheEdgeCopies) {
  Scene s = IdentityScene(6, 4, 8);
  MapResample(s.params, 0, 4, [] { return false; }, [](Bgra p, int row, int column) {
    p[0] = static_cast<std::uint8_t>(row);
    p[1] = static_cast<std::uint8_t>(column);
    return p;
  });
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(s.output->Pixel(j, i)[0], i);
      EXPECT_EQ(s.output->Pixel(j, i)[1], std::clamp(j, 1, 4));
    }
  }
  for (int j = 0; j < 6; ++j) EXPECT_EQ(At(*s.output, j, 3), (Bgra{kPoison, kPoison, kPoison, kPoison}));
}

TEST(MapResample, AbortStopsBeforeTheNextRow) {
  Scene full = IdentityScene(6, 8, 9);
  full.Run();
  Scene s = IdentityScene(6, 8, 9);
  int asked = 0;
  MapResample(s.params, 2, 8, [&] { return ++asked > 3; });
  EXPECT_EQ(asked, 4);
  const Bgra poison{kPoison, kPoison, kPoison, kPoison};
  for (int i = 0; i < 8; ++i) {
    const bool rendered = i >= 2 && i < 5;
    for (int j = 0; j < 6; ++j) EXPECT_EQ(At(*s.output, j, i), rendered ? At(*full.output, j, i) : poison) << j << "," << i;
  }
}

TEST(MapResample, ImagesWithoutInnerPixelsAreCopied) {
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{1, 1}, Size{2, 5}, Size{5, 1}, Size{2, 2}, Size{1, 4}}) {
    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
    Scene s(size.w, size.h, RandomPicture(10));
    s.SetMap([](int, int) { return std::pair{std::numeric_limits<float>::quiet_NaN(), 1e30f}; });
    s.params.fill_mode = kFillWrap;
    s.Run(std::max(1, size.h / 2));
    EXPECT_EQ(fxtest::Bytes(*s.output), fxtest::Bytes(*s.source));
  }
}

// The same picture for one band, three bands and one band per row, the
// bands running at once; with as many bands as rows the last band holds
// only the bottom row, whose copy waits for the finish.
TEST(MapResample, OutputDoesNotDependOnTheBands) {
  const auto render = [](int bands, bool threaded) {
    Scene s(11, 9, RandomPicture(11));
    std::mt19937 gen(12);
    std::uniform_real_distribution<float> d(-6, 16);
    s.SetMap([&](int, int) { return std::pair{d(gen), d(gen)}; });
    s.params.fill_mode = kFillWrap;
    s.Run(bands, threaded);
    return fxtest::Bytes(*s.output);
  };
  const std::vector<std::uint8_t> one = render(1, false);
  for (int bands : {3, 9}) {
    EXPECT_EQ(render(bands, false), one) << bands;
    EXPECT_EQ(render(bands, true), one) << bands << " threaded";
  }
}

// ---- Pinned pictures: any change to the arithmetic shows here

// The test picture through a swirl that magnifies its middle, squeezes its
// rim and reaches beyond the image, over 1 and 7 bands.
TEST(MapResamplePinned, HashesOfTheTestPicture) {
  const int w = 96, h = 64;
  struct Case {
    int mode;
    float row_offset;
    int x_column_shift;
    ChannelFlags channels;
    std::uint32_t edge_bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {kFillDuplicateEdges, 0, 0, {true, true, true}, kAllBytes, 7866089381149519397u},
      {kFillBlack, 0, 0, {true, true, true}, kAllBytes, 10659756941509634780u},
      {kFillWrap, 0, 0, {true, true, true}, kAllBytes, 17230108184251353838u},
      {kFillBlack, -1, 1, {true, false, true}, kColourBytes, 16511460776821781836u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      const ImagePtr picture = fxtest::TestPicture(w, h);
      Scene s(w, h, [&](int x, int y) { return At(*picture, x, y); });
      s.SetMap([](int j, int i) {
        const float dx = static_cast<float>(j) - 40, dy = static_cast<float>(i) - 30;
        // Rational, so that the map cannot depend on the maths library.
        const float r2 = dx * dx + dy * dy;
        const float scale = 0.4f + r2 / 1500.0f, turn = 1.5f / (1.0f + r2 / 300.0f);
        return std::pair{40 + scale * (dx - turn * dy), 30 + scale * (dy + turn * dx)};
      });
      s.params.fill_mode = c.mode;
      s.params.row_offset = c.row_offset;
      s.params.x_column_shift = c.x_column_shift;
      s.params.channels = c.channels;
      s.params.edge_bytes = c.edge_bytes;
      s.Run(bands);
      EXPECT_EQ(fxtest::ImageHash(*s.output), c.hash) << "mode " << c.mode << " offset " << c.row_offset << ", "
                                                      << bands << " bands";
    }
  }
}

TEST(SourceMap, RowsAreRowMajorPlanes) {
  EXPECT_EQ(MakeSourceMap(0, 4), nullptr);
  EXPECT_EQ(MakeSourceMap(4, -1), nullptr);
  const std::unique_ptr<SourceMap> map = MakeSourceMap(5, 3);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Width(), 5);
  EXPECT_EQ(map->Height(), 3);
  EXPECT_EQ(map->XRow(2) - map->XRow(0), 10);
  EXPECT_EQ(map->YRow(1) - map->YRow(0), 5);
}

}  // namespace
}  // namespace fx
