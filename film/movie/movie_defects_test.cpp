// The film operator's late defects: mould, dirt, scratches, wear, the hair,
// projection, and its reset and Demo entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "film/movie/movie_params.h"
#include "film/movie/movie_test_support.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/tables.h"

namespace {

using fxtest::Rgba;
using movie_test::Movie;
using movie_test::Pixels;
using movie_test::RandomImage;
using ::testing::ElementsAreArray;

const fx::AbortTest kNever = [] { return false; };

// Values for crt::testing::ScriptRand that give the wanted RandomFraction
// and RandomSigned results.
struct Script {
  std::vector<int> values;
  Script& Fraction(double f) {
    values.push_back(static_cast<int>(std::lround(f * 32768)));
    return *this;
  }
  Script& Signed(double s) {
    values.push_back(static_cast<int>(std::lround((s + 1) * 16384)));
    return *this;
  }
  void Run() const { crt::testing::ScriptRand(values); }
};

// The draws of one frame on the calling thread.
struct CountedFrame {
  fxtest::ImagePtr image;
  std::uint64_t draws;
};
CountedFrame Counted(Movie& movie, int frame, int bands = 3) {
  crt::testing::ResetRandDraws();
  fxtest::ImagePtr image = movie.Frame(frame, bands);
  return {std::move(image), crt::testing::RandDraws()};
}

// A random table as the first render fills it after `draws_before` draws of
// a generator seeded with 1.
std::unique_ptr<fx::RandomTable> TableAfter(int draws_before) {
  crt::srand(1);
  for (int i = 0; i < draws_before; ++i) crt::rand();
  auto table = std::make_unique<fx::RandomTable>();
  table->FillSigned();
  return table;
}

// The input moved by whole pixels (right, down), black and transparent where
// nothing is moved in, and with alpha 0 everywhere.
std::vector<Rgba> Shifted(const Image& input, std::int64_t right, std::int64_t down) {
  std::vector<Rgba> out;
  for (int y = 0; y < input.Height; ++y)
    for (int x = 0; x < input.Width; ++x) {
      const std::int64_t sx = x - right, sy = y - down;
      Rgba p{};
      if (sx >= 0 && sx < input.Width && sy >= 0 && sy < input.Height) {
        p = fxtest::PixelAt(input, static_cast<int>(sx), static_cast<int>(sy));
        p.a = 0;
      }
      out.push_back(p);
    }
  return out;
}

long Sum(const Image& image) {
  long sum = 0;
  for (const Rgba& p : Pixels(image)) sum += p.r + p.g + p.b;
  return sum;
}

bool Darker(const Image& out, const Image& in) {
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x) {
      const Rgba o = fxtest::PixelAt(out, x, y), i = fxtest::PixelAt(in, x, y);
      if (o.r > i.r || o.g > i.g || o.b > i.b) return false;
    }
  return true;
}

// ---- Wear

// The shift of each phase from its own table entries, against a direct
// reading of the formulas with non-negative remainders: negative frames and
// frames whose multiples pass 32 bits included.
TEST(MovieWear, ShiftsReadTheirTableEntries) {
  const std::unique_ptr<fx::RandomTable> table = TableAfter(0);
  const fx::RandomTable& rt = *table;
  const auto at = [&rt](std::int64_t i) { return rt[((i % 262144) + 262144) % 262144]; };
  const auto trunc = [](float v) { return static_cast<std::int64_t>(v); };
  const float aspect = 1.25f, down = 20 / aspect;
  for (int f : {0, 5, 11, 12, 23, 131075, 214748365, -1, -7, -13}) {
    SCOPED_TRACE(f);
    const std::int64_t r = f % 12;  // the sign of f
    const float s = 0.7f, v = 0.45f;
    const movie::WearShift both = movie::WearShiftOf(s, v, f, aspect, rt);
    EXPECT_EQ(both.right, trunc(v * at(2 * (f & 0x1FFFF)) * 20) + trunc(s * at(r) * 20));
    EXPECT_EQ(both.down, trunc(s * down * at(5 * r)) + trunc(v * down * at(10 * std::int64_t{f})));
    const movie::WearShift sprocket = movie::WearShiftOf(s, 0, f, aspect, rt);
    EXPECT_EQ(sprocket.right, trunc(s * at(r) * 20));
    EXPECT_EQ(sprocket.down, trunc(s * down * at(5 * r)));
    const movie::WearShift film = movie::WearShiftOf(0, v, f, aspect, rt);
    EXPECT_EQ(film.right, trunc(v * at(f) * 20));
    EXPECT_EQ(film.down, trunc(v * down * at(5 * std::int64_t{f})));
    const movie::WearShift none = movie::WearShiftOf(0, -1, f, aspect, rt);
    EXPECT_EQ(none.right, 0);
    EXPECT_EQ(none.down, 0);
    if (f >= 0) {
      const movie::WearShift later = movie::WearShiftOf(s, 0, f + 12, aspect, rt);
      EXPECT_EQ(later.right, sprocket.right);  // the sprockets come round every 12 frames
      EXPECT_EQ(later.down, sprocket.down);
    }
  }
}

// At the defaults every defect is off but both wears are 0.5: the output is
// the input shifted by the frame's weave, black where nothing is shifted in,
// with alpha 0 everywhere; the same for every band count.
TEST(MovieWear, TheDefaultPictureIsTheInputShiftedWithAlphaZero) {
  auto input = RandomImage(41, 29, 52);
  const std::unique_ptr<fx::RandomTable> table = TableAfter(300);  // after the two default scratch sets
  const fx::RandomTable& rt = *table;
  bool moved = false;
  for (int bands : {1, 3, 7, 29}) {
    SCOPED_TRACE(bands);
    crt::srand(1);
    fxtest::OperatorHarness movie{"MovieOp", "MoviePlugIn"};
    movie.Connect("Input", *input);
    for (int f : {0, 1, 2, 7, 30}) {
      fxtest::RunResult result = movie.Run({.time = double(f), .num_proc_zq = std::to_string(bands)});
      ASSERT_TRUE(result.image) << result.error;
      const movie::WearShift shift = movie::WearShiftOf(0.5f, 0.5f, f, 1, rt);
      moved = moved || shift.right != 0 || shift.down != 0;
      ASSERT_EQ(Pixels(*result.image), Shifted(*input, shift.right, shift.down)) << "frame " << f;
    }
  }
  EXPECT_TRUE(moved);
}

// Each wear alone, and a shift wider than the picture, which leaves it black.
TEST(MovieWear, EachWearAloneAndBeyondThePicture) {
  auto input = RandomImage(30, 20, 5);
  const std::unique_ptr<fx::RandomTable> table = TableAfter(0);
  const fx::RandomTable& rt = *table;
  struct Case {
    float sprocket, film;
  };
  for (const Case& c : {Case{0.8f, 0}, Case{0, 1.5f}, Case{1e4f, 0}, Case{0, 1e9f}}) {
    SCOPED_TRACE(c.sprocket + c.film);
    crt::srand(1);
    Movie movie(*input, {{"How many? (1)", 0},
                         {"How many? (2)", 0},
                         {"Sprocket wear", c.sprocket},
                         {"Film wear", c.film}});
    for (int f : {3, 4}) {
      auto out = movie.Frame(f);
      ASSERT_TRUE(out);
      const movie::WearShift shift = movie::WearShiftOf(c.sprocket, c.film, f, 1, rt);
      EXPECT_EQ(Pixels(*out), Shifted(*input, shift.right, shift.down));
      if (c.sprocket + c.film > 100) {
        EXPECT_TRUE(std::abs(shift.right) >= 30 || std::abs(shift.down) >= 20);
        EXPECT_EQ(fxtest::Bytes(*out), std::vector<std::uint8_t>(out->ByteCount(), 0));
      }
    }
  }
}

// ---- Projection

// A constant 101 (alpha 200) on a 40 x 40 frame, level 0.2 and radius 1.2:
// 1.08 about the centre, 0.28 at 0.6 W and beyond (the corners), the ramp
// between; radius 0 gives L + b everywhere, black when L is 0; a dim of 1
// runs no pass and keeps alpha.
TEST(MovieProjection, HotSpotAndFloor) {
  auto input = fxtest::MakeImage(40, 40, Rgba{101, 101, 101, 200});
  struct Case {
    const char* what;
    Movie::Settings settings;
    std::vector<std::pair<std::pair<int, int>, Rgba>> pixels;
  };
  const Rgba centre{109, 109, 109, 0}, floor{28, 28, 28, 0};
  const Case cases[] = {
      {"defaults", {}, {{{20, 20}, centre}, {{0, 20}, centre}, {{0, 10}, Rgba{62, 62, 62, 0}}, {{0, 0}, floor},
                        {{39, 39}, floor}}},
      {"radius 0", {{"Dimming radius", 0}}, {{{20, 20}, floor}, {{0, 0}, floor}}},
      {"radius 0, level 0", {{"Dimming radius", 0}, {"Projection dim", 0}}, {{{20, 20}, Rgba{}}, {{5, 7}, Rgba{}}}},
      {"dim 1", {{"Projection dim", 1}}, {{{20, 20}, Rgba{101, 101, 101, 200}}, {{0, 0}, Rgba{101, 101, 101, 200}}}},
      {"off", {{"Proj", 0}}, {{{20, 20}, Rgba{101, 101, 101, 200}}}},
      {"Proj 1.5 is off", {{"Proj", 1.5}}, {{{20, 20}, Rgba{101, 101, 101, 200}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Movie movie(*input, {{"Proj", 1}});
    for (const auto& [name, value] : c.settings) movie.op.Set(name, value);
    for (int bands : {1, 3, 7}) {
      auto out = movie.Frame(0, bands);
      ASSERT_TRUE(out);
      for (const auto& [at, expected] : c.pixels)
        EXPECT_EQ(fxtest::PixelAt(*out, at.first, at.second), expected) << at.first << "," << at.second;
    }
  }
}

// "Auto flicker" draws once on odd frames, just before the pass, and lifts
// the level by (1 - L) x RF / 4; even frames, and frames without the pass,
// draw nothing.
TEST(MovieProjection, AutoFlickerOnOddFrames) {
  auto input = fxtest::MakeImage(40, 40, Rgba{101, 101, 101, 200});
  Movie movie(*input, {{"Proj", 1}, {"Auto flicker", 1}});
  ASSERT_TRUE(movie.Frame(0));  // the first render's tables
  Script().Fraction(0.5).Run();  // level 0.3, b 0.07
  CountedFrame odd = Counted(movie, 3);
  ASSERT_TRUE(odd.image);
  EXPECT_EQ(odd.draws, 1u);
  EXPECT_EQ(fxtest::PixelAt(*odd.image, 20, 20), (Rgba{108, 108, 108, 0}));
  EXPECT_EQ(fxtest::PixelAt(*odd.image, 0, 0), (Rgba{37, 37, 37, 0}));
  CountedFrame even = Counted(movie, 4);
  EXPECT_EQ(even.draws, 0u);
  EXPECT_EQ(fxtest::PixelAt(*even.image, 0, 0), (Rgba{28, 28, 28, 0}));
  EXPECT_EQ(Counted(movie, -3).draws, 1u);
  for (const auto& [name, value] : Movie::Settings{{"Auto flicker", 0.5}, {"Projection dim", 1}, {"Proj", 0}}) {
    Movie other(*input, {{"Proj", 1}, {"Auto flicker", 1}, {name, value}});
    ASSERT_TRUE(other.Frame(0));
    EXPECT_EQ(Counted(other, 5).draws, 0u) << name;
  }
}

// ---- Mould

// One blob on a constant 100 (8 x 6, the position on a pixel): the mask is
// the cone of radius r = W x spread / 2 x (RF + 0.5) about the position,
// times the density taken from the print, added on the negative; P&N lays
// fresh blobs over the darkened picture. Three draws a blob, RF, RS, RS.
TEST(MovieMould, OneBlobIsAConeAboutThePosition) {
  constexpr int w = 8, h = 6;
  auto input = fxtest::MakeImage(w, h, Rgba{100, 100, 100, 255});
  const auto cone = [](int x, int y, float r) {
    const float d = std::sqrt(float((x - 4) * (x - 4) + (y - 3) * (y - 3)));
    return static_cast<int>((1 - std::min(1.0f, d / r)) * 255);
  };
  struct Case {
    double combo;
    Script script;
    std::vector<float> radii;  // the blobs' radii, in turn
  };
  const Case cases[] = {
      {1, Script().Fraction(0.5).Signed(0.9).Signed(-0.9), {2}},
      {2, Script().Fraction(0.5).Signed(0.9).Signed(-0.9), {2}},
      {2, Script().Fraction(0.75).Signed(0).Signed(0), {2.5f}},
      // The negative's blob jitters by the print's radius, 2: RS 0 keeps it.
      {3, Script().Fraction(0.5).Signed(0.3).Signed(0.3).Fraction(0).Signed(0).Signed(0), {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combo);
    Movie movie(*input, {{"Mouldiness", 1}, {"Mould spread", 0.5}, {"Mould density", 0.5}});
    movie.op.SetPoint("Mould position", 0.5f, 0.5f);
    ASSERT_TRUE(movie.Frame(0));
    movie.op.Set("Moul", c.combo);
    c.script.Run();
    CountedFrame out = Counted(movie, 1);
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.draws, 3 * c.radii.size());
    std::vector<Rgba> expected;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = 100;
        for (std::size_t layer = 0; layer < c.radii.size(); ++layer) {
          const bool print = c.combo == 1 || (c.combo == 3 && layer == 0);
          const float m = static_cast<float>(cone(x, y, c.radii[layer])) * 0.5f;
          v = std::clamp(static_cast<int>(print ? float(v) - m : float(v) + m), 0, 255);
        }
        expected.push_back(Rgba{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
      }
    EXPECT_EQ(Pixels(*out.image), expected);
  }
  // The first blob sits on the position: 0 on the print, 227 on the negative.
  Movie print(*input, {{"Moul", 1}, {"Mouldiness", 1}, {"Mould density", 0.5}});
  print.op.SetPoint("Mould position", 0.5f, 0.5f);
  auto out = print.Frame(0);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 4, 3), (Rgba{0, 0, 0, 255}));
}

// Nothing to do: no draw and the picture as it is. The mould combo is
// compared exactly; "Mouldiness" is truncated, and held to 200 blobs.
TEST(MovieMould, OffCasesAndTheBlobCap) {
  auto input = RandomImage(20, 14, 17);
  const Movie::Settings off[] = {{{"Moul", 1}, {"Mould density", 0}},
                                 {{"Moul", 3}, {"Mould spread", 0}},
                                 {{"Moul", 2}, {"Mouldiness", 0.9}},
                                 {{"Moul", 1.5}},
                                 {{"Moul", 4}}};
  for (const Movie::Settings& settings : off) {
    Movie movie(*input, settings);
    ASSERT_TRUE(movie.Frame(0));
    CountedFrame out = Counted(movie, 1);
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.draws, 0u);
    EXPECT_EQ(fxtest::Bytes(*out.image), fxtest::Bytes(*input));
  }
  std::vector<std::uint8_t> capped;
  for (double count : {200.0, 1e9}) {
    crt::srand(3);
    Movie movie(*input, {{"Moul", 3}, {"Mouldiness", count}, {"Mould spread", 0.05}, {"Mould density", 0.01}});
    ASSERT_TRUE(movie.Frame(0));
    CountedFrame out = Counted(movie, 1);
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.draws, 2u * 3 * 200) << count;
    if (capped.empty()) {
      capped = fxtest::Bytes(*out.image);
    } else {
      EXPECT_EQ(fxtest::Bytes(*out.image), capped);
    }
  }
}

// ---- Dirt

TEST(MovieDirt, SpeckShapes) {
  const movie::SpeckShapes shapes = movie::MakeSpeckShapes(0.1f);
  EXPECT_THAT(shapes.values,
              ElementsAreArray({26, 9,  16, 16, 9,  2,  7,  2,  13, 16, 12, 2,  7,  2,  3,  13, 14, 3,  16,
                                22, 21, 17, 13, 20, 21, 12, 9,  12, 13, 7,  3,  7,  13, 6,  2,  5,  10, 16,
                                12, 4,  5,  17, 19, 20, 9,  4,  10, 13, 11, 5,  3,  4,  7,  3,  2}));
  EXPECT_EQ(shapes.At(4, 1, 2), 21);
  EXPECT_EQ(shapes.At(5, 2, 3), 20);
  EXPECT_THAT(movie::MakeSpeckShapes(0).values, ::testing::Each(1));
  const movie::SpeckShapes full = movie::MakeSpeckShapes(1);
  EXPECT_EQ(full.At(1, 0, 0), 256);
  EXPECT_EQ(full.At(3, 1, 1), 156);
  EXPECT_EQ(full.At(5, 4, 4), 11);
}

// Scripted scatters on an 8 x 6 layer at intensity 1: five clusters (the
// least), two specks each at spread 0, the speck size and offset carried
// from speck to speck and cluster to cluster, each written pixel drawing
// its depth. Specks crossing the right edge or the bottom row are cut
// there; one starting above the top row or left of column 0 is dropped;
// specks pile up; the walk mode steps on when RF squared passes 0.85 (mode 1
// moves by RF, mode 0 by RS). With aspect 2 (E = 1/2) the offsets, the speck
// rows and the depths are halved.
TEST(MovieDirt, ScatterWalksTheScriptedTrail) {
  struct Case {
    float aspect;
    Script script;
    std::vector<std::pair<std::pair<int, int>, int>> lit;  // (x, y), value
  };
  const auto cluster = [](Script& s, double cx, double cy) {
    s.Fraction((cx + 0.5) / 8).Fraction((cy + 0.5) / 6).Fraction(0).Fraction(0).Fraction(0);  // mode 0, 2 specks
  };
  Case square{1, Script().Fraction(0), {}};
  Script& a = square.script;
  cluster(a, 7, 0);
  a.Fraction(0).Signed(0).Signed(0).Fraction(0.3).Fraction(0.5).Fraction(0.5);  // 2 x 2 at (7, 0), cut
  a.Fraction(0).Signed(0).Signed(-1).Fraction(0);                             // at (7, -1): dropped
  cluster(a, 0, 3);
  a.Fraction(0).Signed(0.9).Signed(0.9).Fraction(0.3);  // walk of 0: 2 x 2 at (0, 2)
  a.Fraction(0.5).Fraction(0.5).Fraction(0.5).Fraction(0.5);
  a.Fraction(0.95).Fraction(0.5).Fraction(0.5).Fraction(0).Fraction(0.25);  // mode 1, walk of 1: 1 x 1 at (0, 3)
  cluster(a, 0, 5);
  a.Fraction(0).Signed(0).Signed(0).Fraction(0.3).Fraction(0.5).Fraction(0.5);  // 2 x 2 at (0, 5), cut
  a.Fraction(0).Signed(-1).Signed(0).Fraction(0.3);                             // 2 x 2 at (-1, 5): dropped
  for (int k = 0; k < 2; ++k) {
    cluster(a, 4, 0);
    a.Fraction(0).Signed(0).Signed(-1).Fraction(0);  // above the top
    a.Fraction(0).Signed(0).Signed(-1).Fraction(0);
  }
  square.lit = {{{7, 0}, 40}, {{7, 1}, 78}, {{0, 2}, 40}, {{1, 2}, 78}, {{0, 3}, 142},
                {{1, 3}, 40}, {{0, 5}, 40}, {{1, 5}, 78}};

  Case tall{2, Script().Fraction(0), {{{7, 0}, 118}}};
  Script& b = tall.script;
  cluster(b, 7, 0);
  b.Fraction(0).Signed(0).Signed(0).Fraction(0.3).Fraction(0.5).Fraction(0.5);   // both rows on row 0
  b.Fraction(0).Signed(0).Signed(-1).Fraction(0.3).Fraction(0.5).Fraction(0.5);  // dy -1 is half a row: row 0
  for (int k = 0; k < 4; ++k) {
    cluster(b, 0, 0);
    for (int speck = 0; speck < 2; ++speck) b.Fraction(0).Signed(0).Signed(-1).Fraction(0.3);  // above the top
  }

  for (const Case& c : {square, tall}) {
    SCOPED_TRACE(c.aspect);
    auto layer = fxtest::MakeImage(8, 6);
    const movie::DirtParams dirt{.mode = 1, .count = 1, .spread = 0, .specks = movie::MakeSpeckShapes(1)};
    c.script.Run();
    crt::testing::ResetRandDraws();
    movie::ScatterDirt(*layer, dirt, c.aspect);
    EXPECT_EQ(crt::testing::RandDraws(), c.script.values.size());
    std::vector<Rgba> expected(48);
    for (const auto& [at, v] : c.lit)
      expected[at.second * 8 + at.first] = Rgba{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 0};
    EXPECT_EQ(Pixels(*layer), expected);
  }
}

// The passes: the print takes the layer from the picture, the negative adds
// it; black-and-white film works from its red byte; alpha is not written.
TEST(MovieDirt, LayerDarkensThePrintAndBrightensTheNegative) {
  struct Case {
    int mode, film;
    Rgba picture;
    int layer;
    Rgba expected;
  };
  const Case cases[] = {
      {1, 0, Rgba{100, 50, 20, 9}, 30, Rgba{70, 20, 0, 7}},     {2, 0, Rgba{100, 50, 240, 9}, 30, Rgba{130, 80, 255, 7}},
      {1, 1, Rgba{100, 50, 20, 9}, 30, Rgba{70, 70, 70, 7}},    {1, 1, Rgba{100, 50, 20, 9}, 150, Rgba{0, 0, 0, 7}},
      {2, 1, Rgba{230, 50, 20, 9}, 30, Rgba{255, 255, 255, 7}}, {2, 2, Rgba{230, 50, 20, 9}, 30, Rgba{255, 80, 50, 7}},
  };
  for (const Case& c : cases) {
    auto picture = fxtest::MakeImage(1, 1, c.picture);
    auto layer = fxtest::MakeImage(1, 1, Rgba{std::uint8_t(c.layer), std::uint8_t(c.layer), std::uint8_t(c.layer), 0});
    auto to = fxtest::MakeImage(1, 1, Rgba{1, 2, 3, 7});
    movie::MovieParams p;
    p.width = p.height = 1;
    p.b = layer.get();
    p.film_mode = c.film;
    p.dirt.mode = c.mode;
    movie::DirtRows(p, *picture, *to, {0, 1}, kNever);
    EXPECT_EQ(fxtest::PixelAt(*to, 0, 0), c.expected) << c.mode << " " << c.film;
  }
}

// Through the operator: the print only darkens and the negative only
// brightens; one layer leaves alpha 0 (the output is copied back), two
// leave the picture's; "Dirt" truncates; no dirt draws nothing. The
// quantity and the spread are held to ten times their panel's range.
TEST(MovieDirt, ModesAndCaps) {
  auto input = RandomImage(60, 40, 21);
  struct Case {
    const char* what;
    Movie::Settings settings;
    bool darker, brighter, alpha_kept;
  };
  const Case cases[] = {
      {"print", {{"Dirt", 1}}, true, false, false},
      {"negative", {{"Dirt", 2}}, false, true, false},
      {"P&N", {{"Dirt", 3}}, false, false, true},
      {"3.5 is P&N", {{"Dirt", 3.5}}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Movie movie(*input, c.settings);
    auto out = movie.Frame(0);
    ASSERT_TRUE(out);
    EXPECT_NE(fxtest::Bytes(*out), fxtest::Bytes(*input));
    if (c.darker) {
      EXPECT_TRUE(Darker(*out, *input));
    }
    if (c.brighter) {
      EXPECT_TRUE(Darker(*input, *out));
    }
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x)
        ASSERT_EQ(fxtest::PixelAt(*out, x, y).a, c.alpha_kept ? fxtest::PixelAt(*input, x, y).a : 0);
  }
  for (const Movie::Settings& off : {Movie::Settings{{"Dirt", 3}, {"Dirt quantity", 0.9}}, Movie::Settings{{"Dirt", 4}},
                                     Movie::Settings{{"Dirt", 1}, {"Dirt quantity", -5}}}) {
    Movie movie(*input, off);
    ASSERT_TRUE(movie.Frame(0));
    CountedFrame out = Counted(movie, 1);
    EXPECT_EQ(out.draws, 0u);
    EXPECT_EQ(fxtest::Bytes(*out.image), fxtest::Bytes(*input));
  }
  struct Cap {
    Movie::Settings settings, same_as;
  };
  for (const Cap& c : {Cap{{{"Dirt quantity", 1e9}, {"Dirt spread", 0}}, {{"Dirt quantity", 1000}, {"Dirt spread", 0}}},
                       Cap{{{"Dirt quantity", 1}, {"Dirt spread", 1e12}}, {{"Dirt quantity", 1}, {"Dirt spread", 5000}}}}) {
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const Movie::Settings* s : {&c.settings, &c.same_as}) {
      crt::srand(9);
      Movie movie(*input, *s);
      movie.op.Set("Dirt", 3);
      auto out = movie.Frame(0);
      ASSERT_TRUE(out);
      outputs.push_back(fxtest::Bytes(*out));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

// ---- Scratches

// Print scratches on colour film go blue up to 85, cyan up to 179, white
// from 180; negative ones darken with the bounds 45 and 100; black-and-
// white film adds to its red byte, tint film to every channel; with the edge
// switch off colour film is untouched.
TEST(MovieScratches, PixelByFilmAndStrength) {
  const Rgba picture{100, 150, 200, 9};
  struct Case {
    int film;
    bool negative;
    int t;
    bool u;
    Rgba expected;
  };
  const Case cases[] = {
      {0, false, 85, true, Rgba{15, 150, 255, 9}},   {0, false, 86, true, Rgba{100, 236, 255, 9}},
      {0, false, 179, true, Rgba{100, 255, 255, 9}}, {0, false, 180, true, Rgba{255, 255, 255, 9}},
      {0, false, -20, true, Rgba{120, 150, 180, 9}}, {0, false, 85, false, picture},
      {0, true, 45, true, Rgba{145, 150, 155, 9}},   {0, true, 46, true, Rgba{100, 104, 154, 9}},
      {0, true, 99, true, Rgba{100, 51, 101, 9}},    {0, true, 100, true, Rgba{0, 50, 100, 9}},
      {1, false, 30, false, Rgba{130, 130, 130, 9}}, {1, true, 130, false, Rgba{0, 0, 0, 9}},
      {2, false, 60, false, Rgba{160, 210, 255, 9}}, {2, true, 1000000000, false, Rgba{0, 0, 0, 9}},
      {3, false, 60, true, picture},
  };
  for (const Case& c : cases) {
    auto image = fxtest::MakeImage(1, 1, picture);
    movie::ScratchedPixel(image->Rows[0], c.film, c.negative, c.t, c.u);
    EXPECT_EQ(fxtest::PixelAt(*image, 0, 0), c.expected) << c.film << " " << c.negative << " " << c.t;
  }
}

// The passes on a picture, on the calling thread.
struct ScratchFixture {
  fxtest::ImagePtr picture;
  std::unique_ptr<fx::RandomTable> owned_table = TableAfter(11);
  const fx::RandomTable& table = *owned_table;
  std::unique_ptr<fx::SineTable> sine = fx::SineTable::Make(fx::SineTable::Form::kRaised);
  movie::MovieParams p;
  ScratchFixture(int w, int h, int frame, int film) : picture(RandomImage(w, h, w + h)) {
    p.width = w;
    p.height = h;
    p.frame = frame;
    p.film_mode = film;
    p.random = &table;
    p.sine = sine.get();
  }
  // The centre column of scratch i as its jitter puts it.
  std::int64_t Centre(const movie::Scratch& s, int i) const {
    const std::uint32_t f = static_cast<std::uint32_t>(p.frame);
    return static_cast<int>(table[(static_cast<std::uint32_t>(i) + 12u) * f] * 2) + std::int64_t{s.band_start} +
           s.offset;
  }
};

// A scratch touches at most columns c - 1, c and c + 1 and never alpha;
// black-and-white film keeps its pixels grey; depth 0 changes nothing, and
// neither does a centre at column 0 or beyond the right edge. A wide
// picture whose scratch starts far along the sine table reads inside it;
// negative and huge frame numbers index the random table inside it.
TEST(MovieScratches, DrawnColumnsAndLimits) {
  struct Case {
    int w, h, frame, film;
  };
  for (const Case& c : {Case{64, 40, 7, 0}, Case{64, 40, -9, 1}, Case{2100, 6, 2147483000, 0}, Case{33, 12, 3, 2}}) {
    SCOPED_TRACE(c.w);
    ScratchFixture f(c.w, c.h, c.frame, c.film);
    if (c.film == 1)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          Rgba px = fxtest::PixelAt(*f.picture, x, y);
          px.g = px.b = px.r;
          fxtest::SetPixel(*f.picture, x, y, px);
        }
    // Scratches from every third record, and the one whose sine position
    // starts furthest along.
    std::vector<int> records;
    for (int i = 0; i < 100; i += 3) records.push_back(i);
    int furthest = 0;
    for (int i = 0; i < 4000; ++i)
      if (f.table[i + 100] > f.table[furthest + 100]) furthest = i;
    records.push_back(furthest);
    bool drawn = false;
    for (int i : records) {
      for (int depth : {0, 255, 200000}) {
        for (int start : {c.w / 3 - 2, c.w - 3, c.w - 2, -1, c.w}) {
          movie::Scratch s{.offset = i % 5, .death = 0, .depth = depth, .type = 1 + i % 2, .band_start = start};
          const std::int64_t centre = f.Centre(s, i);
          std::vector<std::uint8_t> before = fxtest::Bytes(*f.picture);
          movie::DrawScratch(f.p, s, i, *f.picture, kNever);
          std::vector<std::uint8_t> after = fxtest::Bytes(*f.picture);
          drawn = drawn || after != before;
          // The colour bytes of the three columns may change (grey on
          // black-and-white film); nothing else does.
          if (centre >= 1 && depth > 0) {
            for (int y = 0; y < c.h; ++y)
              for (std::int64_t x = std::max<std::int64_t>(0, centre - 1); x <= centre + 1 && x < c.w; ++x) {
                const std::size_t at = 4 * (static_cast<std::size_t>(y) * c.w + x);
                if (c.film == 1) {
                  ASSERT_TRUE(after[at + kRed] == after[at + kGreen] && after[at + kRed] == after[at + kBlue]);
                }
                for (int b : {kBlue, kGreen, kRed}) after[at + b] = before[at + b];
              }
          }
          ASSERT_EQ(after, before) << "scratch " << i << " from " << start << ", depth " << depth;
        }
      }
    }
    EXPECT_TRUE(drawn);
  }
}

// A set made at frame 100 with "Max. life" 50: earlier frames show every
// scratch (their deaths lie ahead), frame 150 none; "How many?" 0 and
// "Max. depth" 0 leave the picture; "Scratch OFF" stops the drawing at once.
TEST(MovieScratches, LifeCountAndDepth) {
  auto input = RandomImage(50, 30, 77);
  Movie movie(*input, {{"Scratch (1)", 1}, {"How many? (2)", 0}, {"Max. depth (1)", 1.5}});
  auto first = movie.Frame(100);
  auto early = movie.Frame(10);
  auto dead = movie.Frame(150);
  ASSERT_TRUE(first && early && dead);
  EXPECT_NE(fxtest::Bytes(*first), fxtest::Bytes(*input));
  EXPECT_NE(fxtest::Bytes(*early), fxtest::Bytes(*input));
  EXPECT_EQ(fxtest::Bytes(*dead), fxtest::Bytes(*input));
  movie.op.Set("Scratch (1)", 0);
  auto off = movie.Frame(101);
  ASSERT_TRUE(off);
  EXPECT_EQ(fxtest::Bytes(*off), fxtest::Bytes(*input));
  for (const Movie::Settings& s : {Movie::Settings{{"Scratch (1)", 2}, {"Scratch (2)", 1}, {"How many? (1)", 0},
                                                   {"How many? (2)", 0}},
                                   Movie::Settings{{"Scratch (1)", 1}, {"Scratch (2)", 2}, {"Max. depth (1)", 0},
                                                   {"Max. depth (2)", 0}}}) {
    Movie flat(*input, s);
    auto out = flat.Frame(3);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
  }
}

// A set made while its combo was "Scratch OFF" is made anew (three draws a
// scratch) at the first render with PRINT or NEG, then kept; PRINT to NEG
// keeps the set and its print scratches until "New set"; an empty set draws
// nothing; the set moves with its drift point.
TEST(MovieScratches, SetsRememberTheComboTheyWereMadeWith) {
  auto input = RandomImage(50, 30, 78);
  Movie movie(*input, {{"How many? (1)", 12}, {"How many? (2)", 0}, {"Max. depth (1)", 1.2}});
  ASSERT_TRUE(movie.Frame(0));
  movie.op.Set("Scratch (1)", 1);
  CountedFrame on = Counted(movie, 1);
  EXPECT_EQ(on.draws, 36u);
  EXPECT_NE(fxtest::Bytes(*on.image), fxtest::Bytes(*input));
  CountedFrame kept = Counted(movie, 1);
  EXPECT_EQ(kept.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*kept.image), fxtest::Bytes(*on.image));
  movie.op.Set("Scratch (1)", 2);
  CountedFrame negative = Counted(movie, 1);
  EXPECT_EQ(negative.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*negative.image), fxtest::Bytes(*on.image));
  movie.op.Set("New set (1)", 1);
  CountedFrame renewed = Counted(movie, 1);
  EXPECT_EQ(renewed.draws, 36u);
  EXPECT_LT(Sum(*renewed.image), Sum(*input));  // negative scratches darken
  EXPECT_GT(Sum(*on.image), Sum(*input));
  movie.op.Set("New set (1)", 0);
  movie.op.SetPoint("Drift (1)", 0.6f, 0.1f);
  CountedFrame moved = Counted(movie, 1);
  EXPECT_EQ(moved.draws, 0u);
  EXPECT_NE(fxtest::Bytes(*moved.image), fxtest::Bytes(*renewed.image));

  // The combo is truncated into the scratches' type: 1.5 draws prints.
  std::vector<std::vector<std::uint8_t>> prints;
  for (double combo : {1.0, 1.5}) {
    crt::srand(2);
    Movie m(*input, {{"Scratch (1)", combo}, {"How many? (2)", 0}});
    auto out = m.Frame(0);
    ASSERT_TRUE(out);
    prints.push_back(fxtest::Bytes(*out));
  }
  EXPECT_EQ(prints[0], prints[1]);
  EXPECT_NE(prints[0], fxtest::Bytes(*input));

  Movie empty(*input, {{"Scratch (1)", 1}, {"How many? (1)", 0}, {"How many? (2)", 0}});
  ASSERT_TRUE(empty.Frame(0));
  empty.op.Set("How many? (1)", 30);
  CountedFrame still_empty = Counted(empty, 1);
  EXPECT_EQ(still_empty.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*still_empty.image), fxtest::Bytes(*input));
}

// ---- Hair

// A new hair: on the left its angle lies in 45..135 and its height in
// H/2 .. H/2 + 50; on the right the angle in -135..-45; its width is at
// least 1. None is made, and nothing drawn, shorter than a row or too big.
TEST(MovieHair, MadeOnItsSide) {
  for (unsigned seed = 1; seed < 40; ++seed) {
    crt::srand(seed);
    movie::HairState left, right;
    ASSERT_TRUE(movie::MakeHair(left, 200, 100, 0.2f, false));
    ASSERT_TRUE(movie::MakeHair(right, 200, 100, 0.2f, true));
    EXPECT_TRUE(left.angle >= 45 && left.angle <= 135) << left.angle;
    EXPECT_TRUE(right.angle >= -135 && right.angle <= -45) << right.angle;
    EXPECT_TRUE(left.y >= 50 && left.y < 100) << left.y;
    EXPECT_EQ(left.side, 1);
    EXPECT_EQ(right.side, -1);
    EXPECT_EQ(left.size, 6);
    EXPECT_EQ(left.length, 40);
    int most = 0;
    for (int i = 0; i < left.size * left.length; ++i) most = std::max<int>(most, left.bitmap[i]);
    EXPECT_GE(most, 39);  // the brush's heart at least once
  }
  movie::HairState thin;
  ASSERT_TRUE(movie::MakeHair(thin, 10, 10, 0.2f, false));
  EXPECT_EQ(thin.size, 1);
  EXPECT_EQ(thin.length, 2);
  for (float size : {0.05f, 1e9f}) {
    movie::HairState none;
    crt::testing::ResetRandDraws();
    EXPECT_FALSE(movie::MakeHair(none, 10, 10, size, false)) << size;
    EXPECT_EQ(crt::testing::RandDraws(), 0u);
    EXPECT_FALSE(none.bitmap);
  }
}

// The mask's rows and columns land at (x + j - q, y + i - o), mask rows read
// every trunc(aspect + 0.5); rows above the buffer and columns left of it
// are skipped, a column beyond the right edge ends the row, a row below the
// bottom ends the drawing. The hair only darkens, black-and-white film from
// its red byte, and alpha is not touched.
TEST(MovieHair, DrawnIntoTheBuffer) {
  fx::ByteMask mask{4, 3, {}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) mask.pixels.push_back(static_cast<std::uint8_t>(10 * (i + 1) + j));
  struct Case {
    float aspect;
    int film, x, y;
    std::vector<std::pair<std::pair<int, int>, int>> hit;  // buffer (x, y), mask value
  };
  const Case cases[] = {
      // Angle 0, length 4: o = 0 (aspect 1) or 1 (aspect 2), q = 1.
      {1, 0, 0, 0, {{{0, 0}, 11}, {{1, 0}, 12}, {{0, 1}, 21}, {{1, 1}, 22}, {{0, 2}, 31}, {{1, 2}, 32}}},
      {1, 1, 3, 1, {{{2, 1}, 10}, {{3, 1}, 11}, {{2, 2}, 20}, {{3, 2}, 21}}},
      {2, 0, 1, 0, {{{0, 0}, 30}, {{1, 0}, 31}, {{2, 0}, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect * 10 + c.film);
    fx::AbgrBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(4, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        std::uint8_t* px = buffer.Row(y) + 4 * x;
        px[fx::kAbgrAlpha] = 77;
        px[fx::kAbgrRed] = 200;
        px[fx::kAbgrGreen] = 150;
        px[fx::kAbgrBlue] = 100;
      }
    movie::MovieParams p;
    p.width = 4;
    p.height = 3;
    p.aspect = c.aspect;
    p.film_mode = c.film;
    p.work_buffer = &buffer;
    p.hair.length = 4;
    p.hair.angle = 0;
    movie::DrawHair(p, mask, c.x, c.y, kNever);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        int k = 0;
        for (const auto& [at, v] : c.hit)
          if (at == std::pair{x, y}) k = v;
        const std::uint8_t* px = buffer.Row(y) + 4 * x;
        const int red = 200 - k;
        const std::array<int, 4> expected =
            c.film == 1 && k > 0 ? std::array<int, 4>{77, red, red, red} : std::array<int, 4>{77, 100 - k, 150 - k, red};
        EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), expected) << x << "," << y;
      }
  }
}

// Through the operator: the hair darkens and leaves alpha; "Hair OFF" makes
// no draw and no change, and the hair resumes where it stood; "Hair not
// visible" frees it, and showing it again makes a new one; a new size or
// side does not.
TEST(MovieHair, WalksResumesAndIsMadeAnew) {
  auto input = RandomImage(120, 80, 31);
  const Movie::Settings hair = {{"Hair", 1}, {"HVis", 1}, {"Hair size", 0.3}};
  crt::srand(5);
  Movie movie(*input, hair);
  bool drawn = false;
  std::vector<std::uint8_t> third;
  for (int f = 1; f <= 6; ++f) {
    CountedFrame out = Counted(movie, f);
    ASSERT_TRUE(out.image);
    EXPECT_TRUE(Darker(*out.image, *input));
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) ASSERT_EQ(fxtest::PixelAt(*out.image, x, y).a, fxtest::PixelAt(*input, x, y).a);
    drawn = drawn || fxtest::Bytes(*out.image) != fxtest::Bytes(*input);
    if (f > 1) {
      EXPECT_LE(out.draws, 5u) << f;  // the walk alone
    }
    if (f == 3) third = fxtest::Bytes(*out.image);
  }
  EXPECT_TRUE(drawn);

  // Off on frame 2, then on again: frame 3 as if frame 2 had not been.
  crt::srand(5);
  Movie paused(*input, hair);
  ASSERT_TRUE(paused.Frame(1));
  paused.op.Set("Hair", 0);
  CountedFrame off = Counted(paused, 2);
  EXPECT_EQ(off.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*off.image), fxtest::Bytes(*input));
  paused.op.Set("Hair", 1);
  auto resumed = paused.Frame(3);
  crt::srand(5);
  Movie straight(*input, hair);
  ASSERT_TRUE(straight.Frame(1));
  auto expected = straight.Frame(3);
  ASSERT_TRUE(resumed && expected);
  EXPECT_EQ(fxtest::Bytes(*resumed), fxtest::Bytes(*expected));
  EXPECT_NE(fxtest::Bytes(*resumed), fxtest::Bytes(*input));

  paused.op.Set("Hair size", 0.6);
  paused.op.Set("HVis", 2);
  EXPECT_LE(Counted(paused, 4).draws, 5u);
  paused.op.Set("HVis", 0);
  CountedFrame hidden = Counted(paused, 5);
  EXPECT_EQ(hidden.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*hidden.image), fxtest::Bytes(*input));
  paused.op.Set("HVis", 1);
  EXPECT_GT(Counted(paused, 6).draws, 5u);  // a new strand
}

// A bitmap that cannot be allocated makes no hair that frame (and no draw);
// the next frame makes it. "Hair" is compared exactly. A picture too narrow
// for a hair renders without.
TEST(MovieHair, NoHairWithoutItsBitmap) {
  auto input = RandomImage(64, 48, 32);
  Movie movie(*input);
  ASSERT_TRUE(movie.Frame(0));
  movie.op.Set("Hair", 1);
  movie.op.Set("HVis", 2);
  fxtest::FailNothrowAllocation(2);  // the work buffer, then the bitmap
  CountedFrame failed = Counted(movie, 1);
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  ASSERT_TRUE(failed.image);
  EXPECT_EQ(failed.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*failed.image), fxtest::Bytes(*input));
  EXPECT_GT(Counted(movie, 2).draws, 5u);

  Movie half(*input, {{"Hair", 1.5}, {"HVis", 1}});  // compared exactly: off
  ASSERT_TRUE(half.Frame(0));
  CountedFrame off = Counted(half, 1);
  EXPECT_EQ(off.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*off.image), fxtest::Bytes(*input));

  auto narrow = RandomImage(10, 30, 33);
  Movie thin(*narrow, {{"Hair", 1}, {"HVis", 1}, {"Hair size", 0.05}});
  ASSERT_TRUE(thin.Frame(0));
  CountedFrame none = Counted(thin, 1);
  EXPECT_EQ(none.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*none.image), fxtest::Bytes(*narrow));
}

// ---- The whole chain

// Every defect at once, over a few frames, with the hair and the flicker:
// the same for every band count, one band per row included.
TEST(MovieDefects, SameForEveryBandCount) {
  auto input = fxtest::TestPicture(90, 60);
  std::vector<std::vector<std::uint8_t>> one;
  for (int bands : {1, 3, 7, 60}) {
    SCOPED_TRACE(bands);
    crt::srand(1);
    Movie movie(*input);
    movie.op.Change("Demo", 3);  // "1897"
    for (const auto& [name, value] : Movie::Settings{{"Sprocket wear", 0.5}, {"Film wear", 0.7}, {"HVis", 1},
                                                     {"Auto flicker", 1}, {"Moul", 3}})
      movie.op.Set(name, value);
    for (int f = 0; f < 4; ++f) {
      auto out = movie.Frame(f, bands);
      ASSERT_TRUE(out);
      if (bands == 1) {
        one.push_back(fxtest::Bytes(*out));
      } else {
        EXPECT_EQ(fxtest::Bytes(*out), one[f]) << "frame " << f;
      }
    }
  }
}

// ---- Resets and Demos

struct ResetCase {
  const char* combo;
  int entry;
  const char* undo;
  std::vector<std::pair<const char*, double>> values;
};
const ResetCase kResets[] = {
    {"Scratch (1)", 3, "Scratch1 reset",
     {{"Scratch (1)", 0}, {"Spread (1)", 0.2}, {"Max. depth (1)", 0.5}, {"How many? (1)", 50}, {"Max. life (1)", 50},
      {"New set (1)", 0}}},
    {"Film", 3, "Film reset",
     {{"Film", 0}, {"Contrast", 0}, {"Brightness", 1}, {"Colour", 1}, {"Red", 1}, {"Green", 1}, {"Blue", 1}}},
    {"Defo", 2, "Defocus reset", {{"Defo", 0}, {"Image focus", 0}, {"Grain focus", 2}}},
    {"Dirt", 4, "Dirt reset", {{"Dirt", 0}, {"Dirt quantity", 10}, {"Dirt spread", 10}, {"Dirt intensity", 0.1}}},
    {"Grai", 2, "Grain reset", {{"Grai", 0}, {"Grain red", 0.0588}, {"Grain green", 0.098}, {"Grain blue", 0.0198}}},
    {"Scratch (2)", 3, "Scratch2 reset",
     {{"Scratch (2)", 0}, {"Spread (2)", 0.2}, {"Max. depth (2)", 0.5}, {"How many? (2)", 50}, {"Max. life (2)", 50},
      {"New set (2)", 0}}},
    {"Proj", 2, "Projection reset", {{"Proj", 0}, {"Projection dim", 0.2}, {"Dimming radius", 1.2}, {"Auto flicker", 0}}},
    {"Hair", 2, "Hair reset", {{"Hair", 0}, {"Hair size", 0.2}, {"HVis", 0}}},
    {"Moul", 4, "Mould reset", {{"Moul", 0}, {"Mouldiness", 4}, {"Mould spread", 0.5}, {"Mould density", 0.2}}},
    {"Burn", 2, "Burn reset",
     {{"Burn", 0}, {"Burn starts", 100}, {"Burn duration", 20}, {"Burn direction", 0}, {"Burn colour", 0}}},
};

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Each reset entry sets its inputs, in order, at the notification's time in
// one undo step with its label; every other entry of the combo sets
// nothing; nothing at all while the document is busy.
TEST(MoviePresets, ResetsSetTheirDefaultsInOneUndoStep) {
  auto input = RandomImage(8, 8, 1);
  for (const ResetCase& r : kResets) {
    SCOPED_TRACE(r.undo);
    Movie movie(*input);
    fxtest::OperatorHarness& op = movie.op;
    for (const auto& [name, value] : r.values) op.Set(name, value + 0.75, 4.5);
    op.Doc().ClearLog();
    op.Change(r.combo, r.entry, 4.5);
    const std::string combo = op.In(r.combo).Label();
    std::vector<std::string> expected{"SetValueAt " + combo + " " + std::to_string(r.entry) + " @4.5 flag 1",
                                      "StartUndo " + std::string(r.undo)};
    for (const auto& [name, value] : r.values) {
      expected.push_back("SetValueAt " + op.In(name).Label() + " " + Shown(value) + " @4.5 flag 1");
      EXPECT_EQ(op.In(name).NumberAt(4.5), value) << name;
    }
    expected.push_back("EndUndo 1");
    expected.push_back("NotifyChanged " + combo + " @4.5");
    EXPECT_THAT(op.Doc().Log(), ElementsAreArray(expected));
    ASSERT_EQ(op.Doc().UndoSteps().size(), 1u);
    EXPECT_EQ(op.Doc().UndoSteps()[0].changes.size(), r.values.size());

    for (int other : {0, 1, r.entry - 1, r.entry + 1}) {
      op.Doc().ClearLog();
      op.Change(r.combo, other, 2);
      EXPECT_THAT(op.Doc().Log(), ElementsAreArray({"SetValueAt " + combo + " " + std::to_string(other) + " @2 flag 1",
                                                    "NotifyChanged " + combo + " @2"}));
    }
    op.Doc().DocumentBusy = 1;
    op.Doc().ClearLog();
    op.Change(r.combo, r.entry, 2);
    EXPECT_THAT(op.Doc().Log(), ElementsAreArray({"SetValueAt " + combo + " " + std::to_string(r.entry) + " @2 flag 1"}));
  }
}

// The Demo entries, in panel order; a blank (NaN here) leaves the input.
constexpr double _ = NAN;
const std::vector<std::pair<const char*, std::array<double, 5>>> kDemoColumns = {
    //                         "All OFF" "Sepia" "1897" "1921" "1951"
    {"Scratch (1)",            {0,       _,      1,     2,     1}},
    {"Spread (1)",             {_,       _,      0.2,   0.2,   0.2}},
    {"Max. depth (1)",         {_,       _,      1.2,   0.7,   0.4}},
    {"How many? (1)",          {_,       _,      12,    22,    12}},
    {"Max. life (1)",          {_,       _,      120,   120,   120}},
    {"New set (1)",            {_,       _,      1,     1,     1}},
    {"Film",                   {_,       2,      1,     1,     0}},
    {"Contrast",               {_,       0.5,    0.5,   0.315, 0.05}},
    {"Brightness",             {_,       2,      2.5,   1.75,  1}},
    {"Colour",                 {_,       1,      1,     1,     1.5}},
    {"Red",                    {_,       0.28,   _,     _,     1}},
    {"Green",                  {_,       0.14,   _,     _,     1}},
    {"Blue",                   {_,       0.07,   _,     _,     1}},
    {"Defo",                   {0,       _,      1,     1,     1}},
    {"Image focus",            {_,       _,      8,     2,     0}},
    {"Grain focus",            {_,       _,      4,     2,     2}},
    {"Dirt",                   {0,       _,      3,     3,     3}},
    {"Dirt quantity",          {_,       _,      44,    24,    24}},
    {"Dirt spread",            {_,       _,      50,    60,    24}},
    {"Dirt intensity",         {_,       _,      0.1,   0.3,   0.2}},
    {"Grai",                   {0,       _,      1,     1,     1}},
    {"Grain red",              {_,       _,      0.44,  0.275, 0.078}},
    {"Grain green",            {_,       _,      _,     _,     0.078}},
    {"Grain blue",             {_,       _,      _,     _,     0.078}},
    {"Scratch (2)",            {0,       _,      2,     0,     0}},
    {"Spread (2)",             {_,       _,      0.1,   _,     _}},
    {"Max. depth (2)",         {_,       _,      0.5,   _,     _}},
    {"How many? (2)",          {_,       _,      22,    _,     _}},
    {"Max. life (2)",          {_,       _,      220,   _,     _}},
    {"New set (2)",            {_,       _,      1,     _,     _}},
    {"Proj",                   {0,       _,      1,     1,     0}},
    {"Projection dim",         {_,       _,      0.2,   0.525, _}},
    {"Dimming radius",         {_,       _,      1.2,   1.2,   _}},
    {"Hair",                   {0,       _,      1,     0,     0}},
    {"Hair size",              {_,       _,      0.2,   _,     _}},
    {"HVis",                   {_,       _,      0,     _,     _}},
    {"Moul",                   {0,       _,      1,     0,     0}},
    {"Mouldiness",             {_,       _,      4,     _,     _}},
    {"Mould spread",           {_,       _,      0.6,   _,     _}},
    {"Mould density",          {_,       _,      0.2,   _,     _}},
    {"Burn",                   {0,       _,      0,     0,     0}},
};

// Each Demo entry sets its column one by one in panel order, with no undo
// step, and "Demo" keeps the entry; a second choice sets the values again;
// "NO CHANGE" sets nothing.
TEST(MoviePresets, DemosSetTheirColumnWithoutUndo) {
  auto input = RandomImage(8, 8, 2);
  Movie movie(*input);
  fxtest::OperatorHarness& op = movie.op;
  for (int entry : {1, 2, 3, 4, 5, 3}) {
    SCOPED_TRACE(entry);
    op.Doc().ClearLog();
    op.Change("Demo", entry, 7.5);
    std::vector<std::string> expected{"SetValueAt Demo " + std::to_string(entry) + " @7.5 flag 1"};
    for (const auto& [name, column] : kDemoColumns) {
      const double v = column[entry - 1];
      if (std::isnan(v)) continue;
      expected.push_back("SetValueAt " + op.In(name).Label() + " " + Shown(v) + " @7.5 flag 1");
      EXPECT_EQ(op.In(name).NumberAt(7.5), v) << name;
    }
    expected.push_back("NotifyChanged Demo @7.5");
    EXPECT_THAT(op.Doc().Log(), ElementsAreArray(expected));
    EXPECT_TRUE(op.Doc().UndoSteps().empty());
    EXPECT_EQ(op.In("Demo").NumberAt(7.5), entry);
  }
  op.Doc().ClearLog();
  op.Change("Demo", 0, 1);
  EXPECT_THAT(op.Doc().Log(), ElementsAreArray({"SetValueAt Demo 0 @1 flag 1", "NotifyChanged Demo @1"}));
  op.Doc().DocumentBusy = 1;
  op.Doc().ClearLog();
  op.Change("Demo", 3, 1);
  EXPECT_THAT(op.Doc().Log(), ElementsAreArray({"SetValueAt Demo 3 @1 flag 1"}));
}

// A Demo entry renders as its values set by hand; the points and the wear
// are not touched.
TEST(MoviePresets, ADemoRendersAsItsValuesSetByHand) {
  auto input = fxtest::TestPicture(72, 48);
  for (int entry = 1; entry <= 5; ++entry) {
    SCOPED_TRACE(entry);
    std::vector<std::vector<std::uint8_t>> outputs;
    for (bool by_hand : {false, true}) {
      crt::srand(1);
      fxtest::OperatorHarness movie{"MovieOp", "MoviePlugIn"};
      movie.Connect("Input", *input);
      if (by_hand) {
        for (const auto& [name, column] : kDemoColumns)
          if (!std::isnan(column[entry - 1])) movie.Set(name, column[entry - 1]);
      } else {
        movie.Change("Demo", entry);
      }
      for (int f = 0; f < 3; ++f) {
        fxtest::RunResult r = movie.Run({.time = double(f), .num_proc_zq = "3"});
        ASSERT_TRUE(r.image) << r.error;
        if (f == 2) outputs.push_back(fxtest::Bytes(*r.image));
      }
    }
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

// A reset keeps the scratch set that exists: once its combo is back on, the
// old scratches are drawn, with no set made.
TEST(MoviePresets, AResetKeepsTheScratchSet) {
  auto input = RandomImage(50, 30, 79);
  Movie movie(*input, {{"Scratch (1)", 1}, {"How many? (1)", 10}, {"Max. depth (1)", 1.5}, {"How many? (2)", 0}});
  auto before = movie.Frame(4);
  ASSERT_TRUE(before);
  movie.op.Change("Scratch (1)", 3);
  EXPECT_EQ(movie.op.In("How many? (1)").NumberAt(0), 50);
  movie.op.Set("Scratch (1)", 1);
  CountedFrame after = Counted(movie, 4);
  EXPECT_EQ(after.draws, 0u);
  EXPECT_EQ(fxtest::Bytes(*after.image), fxtest::Bytes(*before));
}

}  // namespace
