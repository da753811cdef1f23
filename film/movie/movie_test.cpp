#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "film/movie/grain.h"
#include "film/movie/movie_params.h"
#include "film/movie/movie_test_support.h"
#include "frame/operator_table.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"

namespace {

using fxtest::Rgba;
using movie_test::Movie;
using movie_test::Pixels;
using movie_test::RandomImage;
using ::testing::ElementsAre;

// The blur summed directly: the chosen bytes of every pixel the weighted sum
// along a row (or down a column) with every tap on its clamped position,
// shifted; the other bytes as they were.
std::vector<std::uint8_t> DirectBlur(const std::vector<std::uint8_t>& bytes, int w, int h, const fx::DefocusKernel& k,
                                     bool along_rows, std::vector<int> which) {
  std::vector<std::uint8_t> out = bytes;
  const int n = static_cast<int>(k.taps.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c : which) {
        long long sum = 0;
        for (int t = 0; t < n; ++t) {
          const int sx = along_rows ? std::clamp(x - n / 2 + t, 0, w - 1) : x;
          const int sy = along_rows ? y : std::clamp(y - n / 2 + t, 0, h - 1);
          sum += static_cast<long long>(k.taps[t]) * bytes[4 * (static_cast<std::size_t>(sy) * w + sx) + c];
        }
        out[4 * (static_cast<std::size_t>(y) * w + x) + c] = static_cast<std::uint8_t>(sum >> k.shift);
      }
  return out;
}

// ---- Registration and inputs

TEST(MovieRegistration, TableRowAndInputsAsThePanelShowsThem) {
  constexpr fx::OperatorInfo info = fx::OperatorInfoFor("MoviePlugIn");
  EXPECT_EQ(info.class_id, 0x80010084u);
  EXPECT_STREQ(info.name, "Movie");
  EXPECT_STREQ(info.short_name, "Mv");
  EXPECT_STREQ(info.description, "For simulating old scratched film");
  EXPECT_STREQ(info.package, "Tray10");
  EXPECT_EQ(info.order_code, 0x01011001u);

  fxtest::OperatorHarness movie("MovieOp", "MoviePlugIn");
  EXPECT_EQ(movie.Class().ClassId(), 0x80010084u);
  const auto slider = [](double low, double shown, double value) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(shown), InpDefault(value)};
  };
  const auto combo = [](std::initializer_list<const char*> entries, bool notify) {
    TagList tags{InpPanelControl(ComboControl)};
    for (const char* e : entries) tags.Add(InpComboEntry(e));
    if (notify) {
      tags.Add(InpNotify(1));
      tags.Add(Tag10030001(0));
    }
    return tags;
  };
  const auto point = [](double x, double y) {
    return TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(x), InpDefaultY(y)};
  };
  const TagList check{InpPanelControl(CheckBoxControl), Tag10000002(0)};
  const std::initializer_list<const char*> scratch = {"Scratch OFF", "Scratched PRINT", "Scratched NEG",
                                                      "Reset scratch"};
  struct Row {
    const char* label;
    const char* id;
    TagList tags;
  };
  const Row rows[] = {
      {"Scratch (1)", "Scr1", combo(scratch, true)},
      {"Drift (1)", "Dri1", point(0.3, 0.1)},
      {"Spread (1)", "Spr1", slider(0, 1, 0.2)},
      {"Max. depth (1)", "Dep1", slider(0, 2, 0.5)},
      {"How many? (1)", "Man1", slider(0, 100, 50)},
      {"Max. life (1)", "Lif1", slider(1, 1000, 50)},
      {"New set (1)", "Set1", check},
      {"", "Film", combo({"Colour film", "BW film", "Tint film", "Reset film"}, true)},
      {"Contrast", "Cont", slider(-1, 1, 0)},
      {"Brightness", "Brig", slider(0, 5, 1)},
      {"Colour", "Colo", slider(0, 2, 1)},
      {"Red", "Redd", slider(0, 2, 1)},
      {"Green", "Gree", slider(0, 2, 1)},
      {"Blue", "Blue", slider(0, 2, 1)},
      {"", "Defo", combo({"Defocus OFF", "Defocus ON", "Reset defocus"}, true)},
      {"Image focus", "Focu", slider(0, 10, 0)},
      {"Grain focus", "GFoc", slider(0, 10, 2)},
      {"", "Dirt", combo({"Dirt OFF", "Dirty PRINT", "Dirty NEG", "Dirty P&N", "Reset dirt"}, true)},
      {"Dirt quantity", "DQua", slider(0, 100, 10)},
      {"Dirt spread", "DSpr", slider(0, 500, 10)},
      {"Dirt intensity", "DInt", slider(0, 1, 0.1)},
      {"Demo", "Demo", combo({"NO CHANGE", "All OFF", "Sepia tones", "1897", "1921", "1951"}, true)},
      {"", "Grai", combo({"Grain OFF", "Grain ON", "Reset grain"}, true)},
      {"Grain red", "GRed", slider(0, 1, 0.0588)},
      {"Grain green", "GGre", slider(0, 1, 0.098)},
      {"Grain blue", "GBlu", slider(0, 1, 0.0198)},
      {"Luminance bias", "LBia", check},
      {"Scratch (2)", "Scr2", combo(scratch, true)},
      {"Drift (2)", "Dri2", point(0.7, 0.1)},
      {"Spread (2)", "Spr2", slider(0, 1, 0.2)},
      {"Max. depth (2)", "Dep2", slider(0, 2, 0.5)},
      {"How many? (2)", "Man2", slider(0, 100, 50)},
      {"Max. life (2)", "Lif2", slider(1, 1000, 50)},
      {"New set (2)", "Set2", check},
      {"", "Proj", combo({"Projection OFF", "Projection ON", "Reset projection"}, true)},
      {"Projection dim", "PrDi", slider(0, 1, 0.2)},
      {"Dimming radius", "DRad", slider(0, 2, 1.2)},
      {"Auto flicker", "Auto", check},
      {"", "Hair", combo({"Hair OFF", "Hair ON", "Reset hair"}, true)},
      {"Hair size", "HSiz", slider(0.05, 1.5, 0.2)},
      {"", "HVis", combo({"Hair not visible", "Hair on the left", "Hair on the right"}, false)},
      {"", "Moul", combo({"Mould OFF", "Mouldy PRINT", "Mouldy NEG", "Mouldy P&N", "Reset mould"}, true)},
      {"Mould position", "MouP", point(0.4, 0.6)},
      {"Mouldiness", "MNes", slider(0, 20, 4)},
      {"Mould spread", "MSpr", slider(0, 2, 0.5)},
      {"Mould density", "MDen", slider(0, 2, 0.2)},
      {"", "Burn", combo({"Burn OFF", "Burn ON", "Reset burn"}, true)},
      {"Burn starts", "BSta", slider(2, 2000, 100)},
      {"Burn duration", "BDur", slider(1, 200, 20)},
      {"Burn direction", "BDir", combo({"Bottom left", "Bottom right", "Top right", "Top left"}, false)},
      {"Burn colour", "BCol", combo({"To black", "To white"}, false)},
      {"Sprocket wear", "SWea", slider(0, 2, 0.5)},
      {"Film wear", "FWea", slider(0, 2, 0.5)},
  };
  const Operator& op = movie.Op();
  ASSERT_EQ(op.Inputs().size(), std::size(rows) + 1);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Input& in = *op.Inputs()[i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(in.Label(), rows[i].label);
    EXPECT_EQ(FourCCText(in.Id()), rows[i].id);
    EXPECT_EQ(in.Type(), rows[i].tags.Has(InpViewControl.code) ? PointType : NumberType);
    EXPECT_EQ(in.Tags(), rows[i].tags);
  }
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectImageInputAndOutput(op, "Input", "Output"));
}

// ---- The chain

// Every defect off, the stock untouched, no wear, no projection: the picture
// passes unchanged, alpha included, whatever the size and the band count.
TEST(MovieChain, IdentityForEverySizeAndBandCount) {
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{37, 23}, std::pair{5, 64}}) {
    auto input = RandomImage(w, h, 7 * w + h);
    Movie movie(*input);
    for (int bands : {1, 3, 7, h}) {
      auto out = movie.Frame(bands, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input)) << w << "x" << h << ", " << bands << " bands";
    }
  }
}

// Where the output's alpha comes from: the input's when colour film is
// copied through, 0 from the grey step and from the tone pass (which do not
// write it), the column blur of the alpha before the tone pass under
// defocus; the grain merge keeps that alpha, and with no grain it leaves the
// colours as they are.
TEST(MovieChain, AlphaFollowsThePipeline) {
  constexpr int w = 16, h = 12;
  auto input = RandomImage(w, h, 3);
  const std::vector<std::uint8_t> in = fxtest::Bytes(*input);
  std::vector<std::uint8_t> blurred_alpha = DirectBlur(in, w, h, *fx::MakeDefocusKernel(2), false, {kAlpha});
  enum Alpha { kInputAlpha, kZero, kBlurredAlpha };
  struct Case {
    const char* what;
    Movie::Settings settings;
    Alpha alpha;
  };
  const Case cases[] = {
      {"colour film", {}, kInputAlpha},
      {"black-and-white film", {{"Film", 1}}, kZero},
      {"tint film", {{"Film", 2}, {"Red", 0.5}}, kZero},
      {"toned colour film", {{"Brightness", 2}}, kZero},
      {"toned, with grain", {{"Brightness", 2}, {"Grai", 1}}, kInputAlpha},
      {"toned, defocused", {{"Brightness", 2}, {"Defo", 1}, {"Image focus", 2}}, kBlurredAlpha},
      {"defocused", {{"Defo", 1}, {"Image focus", 2}}, kBlurredAlpha},
      {"defocused black-and-white", {{"Film", 1}, {"Defo", 1}, {"Image focus", 2}}, kZero},
      {"defocused, with grain", {{"Defo", 1}, {"Image focus", 2}, {"Grai", 1}}, kInputAlpha},
      {"grain of amplitude 0", {{"Grai", 1}, {"Grain red", 0}, {"Grain green", 0}, {"Grain blue", 0}}, kInputAlpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Movie movie(*input, c.settings);
    auto out = movie.Frame(0);
    ASSERT_TRUE(out);
    const std::vector<std::uint8_t> got = fxtest::Bytes(*out);
    for (std::size_t i = 3; i < got.size(); i += 4) {
      const int expected = c.alpha == kInputAlpha ? in[i] : c.alpha == kZero ? 0 : blurred_alpha[i];
      ASSERT_EQ(got[i], expected) << "pixel " << i / 4;
    }
    if (std::string(c.what) == "grain of amplitude 0") {
      EXPECT_EQ(got, in);
    }
  }
}

// The film stock on five colours: white, red, green, blue and mid grey, each
// with alpha 200. Contrast and brightness on every channel; tint film adds
// its gains; a stock that is none of the three leaves the toned picture
// black.
TEST(MovieChain, FilmStock) {
  auto input = fxtest::MakeImage(5, 1,
                                 {Rgba{255, 255, 255, 200}, Rgba{255, 0, 0, 200}, Rgba{0, 255, 0, 200},
                                  Rgba{0, 0, 255, 200}, Rgba{128, 128, 128, 200}});
  const auto grey = [](int v) { return Rgba{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 0}; };
  struct Case {
    const char* what;
    Movie::Settings settings;
    std::vector<Rgba> pixels;
  };
  const std::vector<Rgba> greys = {grey(239), grey(79), grey(127), grey(31), grey(120)};
  const Case cases[] = {
      {"BW film: the grey of the picture", {{"Film", 1}}, greys},
      {"a stock of 1.5 is BW film", {{"Film", 1.5}}, greys},
      // The copy replaces the tone pass whatever the stock: plain grey.
      {"tint film with every gain 1", {{"Film", 2}}, greys},
      {"tint film: red 1 and green 0.99 add almost white",
       {{"Film", 2}, {"Green", 0.99}},
       {Rgba{255, 255, 255, 0}, Rgba{255, 255, 255, 0}, Rgba{255, 255, 255, 0}, Rgba{255, 255, 255, 0},
        Rgba{255, 255, 255, 0}}},
      {"tint film, sepia gains",
       {{"Film", 2}, {"Red", 0.28}, {"Green", 0.14}, {"Blue", 0.07}},
       {Rgba{255, 255, 255, 0}, Rgba{150, 114, 96, 0}, Rgba{198, 162, 144, 0}, Rgba{102, 66, 48, 0},
        Rgba{191, 155, 137, 0}}},
      {"contrast 1: black", {{"Contrast", 1}}, std::vector<Rgba>(5, Rgba{0, 0, 0, 0})},
      {"contrast -1: white", {{"Contrast", -1}}, std::vector<Rgba>(5, Rgba{255, 255, 255, 0})},
      {"brightness 2 doubles and clips",
       {{"Brightness", 2}},
       {Rgba{255, 255, 255, 0}, Rgba{255, 0, 0, 0}, Rgba{0, 255, 0, 0}, Rgba{0, 0, 255, 0}, Rgba{255, 255, 255, 0}}},
      {"gains scale colour film",
       {{"Red", 0.5}, {"Green", 2}},
       {Rgba{127, 255, 255, 0}, Rgba{127, 0, 0, 0}, Rgba{0, 255, 0, 0}, Rgba{0, 0, 255, 0}, Rgba{64, 255, 128, 0}}},
      {"colour 0: no saturation",
       {{"Colour", 0}},
       {Rgba{255, 255, 255, 0}, Rgba{255, 255, 255, 0}, Rgba{255, 255, 255, 0}, Rgba{255, 255, 255, 0},
        Rgba{128, 128, 128, 0}}},
      {"an unknown stock, toned: black", {{"Film", 3}, {"Brightness", 2}}, std::vector<Rgba>(5, Rgba{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Movie movie(*input, c.settings);
    auto out = movie.Frame(0, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(Pixels(*out), c.pixels);
  }
}

// Combos that pick a defect compare their value with the entry exactly;
// the stock, the burn direction and the luminance bias truncate it.
TEST(MovieChain, CombosTestedExactlyOrTruncated) {
  auto input = RandomImage(24, 18, 11);
  struct Case {
    const char* what;
    Movie::Settings settings, same_as;
    int frame;
  };
  const Case cases[] = {
      {"Film 1.9 is BW film", {{"Film", 1.9}}, {{"Film", 1}}, 0},
      {"Defo 1.5 is off", {{"Defo", 1.5}, {"Image focus", 3}}, {}, 0},
      {"Grai 1.5 is off", {{"Grai", 1.5}}, {}, 0},
      {"Luminance bias 0.5 is off", {{"Grai", 1}, {"Luminance bias", 0.5}}, {{"Grai", 1}}, 0},
      {"Burn 1.5 is off", {{"Burn", 1.5}}, {}, 99},
      {"Burn colour 1.5 is to black", {{"Burn", 1}, {"Burn colour", 1.5}}, {{"Burn", 1}}, 99},
      {"Burn direction 0.7 is the first", {{"Burn", 1}, {"Burn direction", 0.7}}, {{"Burn", 1}}, 99},
      {"Burn direction 9 is the last", {{"Burn", 1}, {"Burn direction", 9}}, {{"Burn", 1}, {"Burn direction", 3}}, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Movie movie(*input, c.settings), reference(*input, c.same_as);
    crt::srand(1);
    auto out = movie.Frame(c.frame);
    crt::srand(1);
    auto expected = reference.Frame(c.frame);
    ASSERT_TRUE(out && expected);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected));
  }
}

// ---- Defocus

// The picture blurred along the rows (colour only), then down the columns
// (all four bytes), with duplicated edges; a focus far beyond the picture
// costs one tap per pixel and gives the same sums.
TEST(MovieDefocus, IsTheSeparableSumWithDuplicatedEdges) {
  struct Case {
    int w, h;
    double focus;
  };
  for (const Case& c : {Case{31, 19, 3}, Case{9, 7, 40}, Case{5, 4, 1e6}}) {
    SCOPED_TRACE(c.focus);
    auto input = RandomImage(c.w, c.h, c.w + 5);
    const fx::DefocusKernel k = *fx::MakeDefocusKernel(static_cast<float>(c.focus));
    const std::vector<std::uint8_t> expected =
        DirectBlur(DirectBlur(fxtest::Bytes(*input), c.w, c.h, k, true, {kBlue, kGreen, kRed}), c.w, c.h, k, false,
                   {kBlue, kGreen, kRed, kAlpha});
    for (int bands : {1, 3, c.h}) {
      Movie movie(*input, {{"Defo", 1}, {"Image focus", c.focus}});
      auto out = movie.Frame(0, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), expected) << bands << " bands";
    }
  }
  auto input = RandomImage(12, 8, 2);
  Movie unfocused(*input, {{"Defo", 1}, {"Image focus", 0}});
  auto out = unfocused.Frame(0);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
}

// ---- Grain

TEST(MovieGrain, GaussianSourceFromItsFirstValue) {
  // From a transcription of the generators and the polar method.
  movie::GaussianSource uniform;
  int seed = 1;
  std::vector<float> first;
  for (int i = 0; i < 6; ++i) first.push_back(uniform.Uniform(seed));
  EXPECT_THAT(first, ElementsAre(0.8652817010879517f, 0.39648833870887756f, 0.44900739192962646f, 0.7704086899757385f,
                                 0.4313901364803314f, 0.11342822015285492f));
  movie::GaussianSource source;
  seed = 1;
  EXPECT_EQ(source.Normal(seed), -0.2861127555370331f);
  EXPECT_EQ(source.Normal(seed), 1.0096615552902222f);  // the spare
  EXPECT_EQ(source.Normal(seed), 1.5188076496124268f);

  // The tables at the default amplitudes begin (-4, 25, 7), (-4, -24, 0),
  // (9, -28, 0); one frame's 98,304 values have mean 0 and deviation 1.
  movie::GaussianSource grain;
  auto tables = std::make_unique<movie::GrainTables>();
  movie::BuildGrainTables(grain, {0.0588f * 255, 0.098f * 255, 0.0198f * 255}, *tables);
  EXPECT_THAT((std::vector<int>{tables->red[0], tables->green[0], tables->blue[0], tables->red[1], tables->green[1],
                                tables->blue[1], tables->red[2], tables->green[2], tables->blue[2]}),
              ElementsAre(-4, 25, 7, -4, -24, 0, 9, -28, 0));
  movie::GaussianSource unit;
  movie::BuildGrainTables(unit, {1000, 1000, 1000}, *tables);
  double sum = 0, squares = 0;
  for (const auto* t : {&tables->red, &tables->green, &tables->blue})
    for (int v : *t) {
      sum += v / 1000.0;
      squares += (v / 1000.0) * (v / 1000.0);
    }
  const double n = 3.0 * movie::kGrainTableSize;
  EXPECT_NEAR(sum / n, 0, 0.02);
  EXPECT_NEAR(std::sqrt(squares / n - (sum / n) * (sum / n)), 1, 0.02);
}

// The layer over a black picture is the tables walked from the random
// table, one walk over the whole frame: the random table is the first render's
// draws after the two default scratch sets (50 scratches each, three draws a
// scratch), and the source is fresh.
TEST(MovieGrain, LayerIsOneWalkOverTheTables) {
  constexpr int w = 256, h = 200;  // 51,200 pixels: every index is reseeded
  auto black = fxtest::MakeImage(w, h, Rgba{0, 0, 0, 255});
  crt::Generator gen(1);
  for (int i = 0; i < 300; ++i) gen.next();
  std::vector<float> random(262144);
  for (float& v : random) v = static_cast<float>(gen.next() * (1.0 / 16384) - 1);
  const auto seed_index = [&](std::int64_t i) {
    return std::min(32767, std::abs(static_cast<int>(random[i % 262144] * 32768.0f)));
  };
  const movie::GrainAmplitudes amplitudes{0.5f * 255, 0.4f * 255, 0.3f * 255};
  for (int film : {0, 1}) {
    SCOPED_TRACE(film);
    movie::GaussianSource source;
    auto tables = std::make_unique<movie::GrainTables>();
    movie::BuildGrainTables(source, amplitudes, *tables);
    std::vector<Rgba> expected;
    int j[3] = {seed_index(0), seed_index(1), seed_index(2)};
    std::int64_t g = 4;
    const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    for (int p = 0; p < w * h; ++p) {
      if (film == 0) {
        expected.push_back(Rgba{clamp(tables->red[j[0]]), clamp(tables->green[j[1]]), clamp(tables->blue[j[2]]), 0});
      } else {
        const std::uint8_t v = clamp(tables->red[j[0]]);
        expected.push_back(Rgba{v, v, v, 0});
      }
      for (int c = 0; c < (film == 0 ? 3 : 1); ++c)
        if (++j[c] > 32767) j[c] = seed_index(g++);
    }
    for (int bands : {1, 7}) {
      crt::srand(1);
      Movie movie(*black, {{"Film", static_cast<double>(film)},
                           {"Grai", 1},
                           {"Grain red", 0.5},
                           {"Grain green", 0.4},
                           {"Grain blue", 0.3}});
      auto out = movie.Frame(0, bands);
      ASSERT_TRUE(out);
      std::vector<Rgba> got = Pixels(*out);
      if (film == 0)
        for (Rgba& p : got) p.a = 0;  // colour film keeps the input's alpha
      EXPECT_EQ(got, expected) << bands << " bands";
    }
  }
}

// Every stock, with and without the luminance bias and the blurred layer:
// the same grain for every band count, more bands than rows included.
TEST(MovieGrain, SameForEveryBandCount) {
  constexpr int w = 300, h = 120;
  auto input = fxtest::TestPicture(w, h);
  struct Case {
    const char* what;
    Movie::Settings settings;
  };
  const Case cases[] = {
      {"colour", {{"Grai", 1}, {"Grain red", 0.3}}},
      {"colour, bias, blurred layer", {{"Grai", 1}, {"Luminance bias", 1}, {"Defo", 1}, {"Grain focus", 3}}},
      {"BW, bias", {{"Film", 1}, {"Grai", 1}, {"Luminance bias", 1}, {"Grain red", 0.4}}},
      {"tint", {{"Film", 2}, {"Grai", 1}, {"Red", 0.3}, {"Grain red", 0.4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> one;
    for (int bands : {1, 3, 7, h, h + 5}) {
      crt::srand(1);
      Movie movie(*input, c.settings);
      auto out = movie.Frame(0, bands);
      ASSERT_TRUE(out);
      if (bands == 1) {
        one = fxtest::Bytes(*out);
        EXPECT_NE(one, fxtest::Bytes(*input));
      } else {
        EXPECT_EQ(fxtest::Bytes(*out), one) << bands << " bands";
      }
    }
  }
}

// The grain's source runs on at every render, grain or not; with nothing
// random switched on, a frame rendered twice is the same.
TEST(MovieGrain, SourceRunsOnAtEveryRender) {
  auto input = fxtest::TestPicture(40, 30);
  crt::srand(1);
  Movie off_then_on(*input);
  ASSERT_TRUE(off_then_on.Frame(5));
  off_then_on.op.Set("Grai", 1);
  auto second = off_then_on.Frame(5);
  crt::srand(1);
  Movie on(*input, {{"Grai", 1}});
  auto first = on.Frame(5);
  auto again = on.Frame(5);
  ASSERT_TRUE(second && first && again);
  EXPECT_NE(fxtest::Bytes(*first), fxtest::Bytes(*again));
  EXPECT_EQ(fxtest::Bytes(*again), fxtest::Bytes(*second));

  Movie plain(*input, {{"Film", 1}, {"Defo", 1}, {"Image focus", 2}, {"Brightness", 1.3}});
  auto a = plain.Frame(8), b = plain.Frame(8);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(fxtest::Bytes(*a), fxtest::Bytes(*b));
}

// ---- Burn

// After a frame or more of the plain chain, the first burn frame of a run,
// with heat too faint to move a pixel: the previous picture comes back at
// its inner pixels (alpha included) away from the spots near the centre, the
// table's clamps keep the last inner column and row within a level, the top
// row melts to transparent black and the edge columns' alpha is 0.
void ExpectFaintHeat(const Image& out, const Image& in) {
  const int w = in.Width, h = in.Height;
  for (int y = 0; y < h - 1; ++y)  // the bottom row is a copy of the one above it
    for (int x = 0; x < w; ++x) {
      const Rgba o = fxtest::PixelAt(out, x, y), i = fxtest::PixelAt(in, x, y);
      const bool near_centre = std::abs(x - w / 2) <= 4 && std::abs(y - h / 2) <= 4;
      if (y == 0) {
        ASSERT_EQ(o, Rgba{}) << x;
      } else if (x == 0 || x == w - 1) {
        ASSERT_EQ(o.a, 0) << x << "," << y;
      } else if (near_centre) {
        continue;
      } else if (x <= w - 3 && y <= h - 3) {
        ASSERT_EQ(o, i) << x << "," << y;
      } else {
        for (auto [a, b] : {std::pair{o.r, i.r}, {o.g, i.g}, {o.b, i.b}, {o.a, i.a}})
          ASSERT_LE(std::abs(a - b), 1) << x << "," << y;
      }
    }
}

TEST(MovieBurn, StartsFromNothingOnTheFirstBurnFrameOfARun) {
  auto input = RandomImage(64, 64, 9);
  struct Case {
    const char* what;
    double start;
    std::vector<int> frames;  // the last is the first burn frame
  };
  for (const Case& c : {Case{"in order", 100, {97, 98, 99}}, Case{"scrubbed to a later frame", 100, {98, 110}},
                        Case{"a fractional start", 100.5, {98, 99, 100}}}) {
    SCOPED_TRACE(c.what);
    Movie movie(*input, {{"Burn", 1}, {"Burn starts", c.start}, {"Burn duration", 2000}});
    fxtest::ImagePtr out;
    for (int f : c.frames) out = movie.Frame(f);
    ASSERT_TRUE(out);
    ExpectFaintHeat(*out, *input);
  }
}

// The burn frame before "Burn starts", never earlier; a first render, or a
// new picture size, on a burn frame starts from a black previous picture.
TEST(MovieBurn, ScheduleAndFreshStarts) {
  auto input = RandomImage(40, 30, 4);
  Movie movie(*input, {{"Burn", 1}});
  auto before = movie.Frame(98);
  auto first = movie.Frame(99);
  ASSERT_TRUE(before && first);
  EXPECT_EQ(fxtest::Bytes(*before), fxtest::Bytes(*input));
  EXPECT_NE(fxtest::Bytes(*first), fxtest::Bytes(*input));

  Movie fresh(*input, {{"Burn", 1}});
  auto black = fresh.Frame(105);
  ASSERT_TRUE(black);
  EXPECT_EQ(fxtest::Bytes(*black), std::vector<std::uint8_t>(black->ByteCount(), 0));
  auto other = RandomImage(23, 17, 5);
  movie.op.Connect("Input", *other);
  auto resized = movie.Frame(100);
  ASSERT_TRUE(resized);
  EXPECT_EQ(fxtest::Bytes(*resized), std::vector<std::uint8_t>(resized->ByteCount(), 0));
}

// The burn over a few frames is the same for every band count, one band per
// row included (the resample's bottom row is copied after its pass).
TEST(MovieBurn, SameForEveryBandCount) {
  auto input = fxtest::TestPicture(40, 30);
  std::vector<std::uint8_t> one;
  for (int bands : {1, 3, 7, 30}) {
    crt::srand(1);
    Movie movie(*input, {{"Burn", 1}, {"Burn starts", 3}, {"Burn duration", 3}, {"Burn colour", 1}});
    fxtest::ImagePtr out;
    for (int f = 1; f <= 5; ++f) out = movie.Frame(f, bands);
    ASSERT_TRUE(out);
    if (bands == 1) {
      one = fxtest::Bytes(*out);
    } else {
      EXPECT_EQ(fxtest::Bytes(*out), one) << bands << " bands";
    }
  }
}

// The passes on a small mask, on the calling thread.
struct BurnFixture {
  fxtest::ImagePtr mask, picture, output;
  movie::MovieParams p;
  BurnFixture(int w, int h)
      : mask(fxtest::MakeImage(w, h)), picture(fxtest::MakeImage(w, h)), output(fxtest::MakeImage(w, h)) {
    p.width = w;
    p.height = h;
    p.b = mask.get();
    p.a = picture.get();
    p.output = output.get();
  }
};
const fx::AbortTest kNever = [] { return false; };

// 255 at the centre, falling linearly with the aspect-scaled distance to 0
// at the radius, added to what the mask holds and clamped; a radius of 0
// adds nothing.
TEST(MovieBurn, HeatSpotIsACone) {
  BurnFixture f(21, 11);
  fxtest::SetPixel(*f.mask, 0, 5, Rgba{200, 200, 200, 9});
  movie::AddCone(*f.mask, {0, 11}, 10, 5, 8, 2, kNever);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 21; ++x) {
      const float d = std::sqrt(float((x - 10) * (x - 10)) + 4.0f * float((y - 5) * (y - 5)));
      const int cone = static_cast<int>((1 - std::min(1.0f, d / 8)) * 255);
      const int v = std::min(255, cone + (x == 0 && y == 5 ? 200 : 0));
      ASSERT_EQ(fxtest::PixelAt(*f.mask, x, y),
                (Rgba{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), std::uint8_t(x == 0 && y == 5 ? 9 : 0)}))
          << x << "," << y;
    }
  EXPECT_EQ(fxtest::PixelAt(*f.mask, 10, 5).r, 255);
  BurnFixture none(5, 5);
  movie::AddCone(*none.mask, {0, 5}, 2, 2, 0, 1, kNever);
  EXPECT_EQ(fxtest::Bytes(*none.mask), std::vector<std::uint8_t>(100, 0));
}

// A mask of 255 burns to black, and bleaches to white where mask x level
// reaches 255; below that the mask is subtracted or added, clamped; black-
// and-white film takes its red byte.
TEST(MovieBurn, ToBlackAndToWhite) {
  struct Case {
    int film;
    int mask;
    float white;
    Rgba picture, black, white_result;
  };
  const Case cases[] = {
      {0, 255, 1, Rgba{200, 100, 50, 7}, Rgba{0, 0, 0, 7}, Rgba{255, 255, 255, 7}},
      {0, 60, 1, Rgba{200, 100, 50, 7}, Rgba{140, 40, 0, 7}, Rgba{200, 100, 60, 7}},
      {0, 200, 0.5f, Rgba{10, 250, 90, 7}, Rgba{0, 50, 0, 7}, Rgba{100, 150, 100, 7}},
      {1, 60, 1, Rgba{200, 100, 50, 7}, Rgba{140, 140, 140, 7}, Rgba{200, 200, 200, 7}},
      {1, 255, 0.9f, Rgba{200, 100, 50, 7}, Rgba{0, 0, 0, 7}, Rgba{229, 229, 229, 7}},
  };
  for (const Case& c : cases) {
    BurnFixture f(1, 1);
    f.p.film_mode = c.film;
    f.p.burn.white_level = c.white;
    fxtest::SetPixel(*f.mask, 0, 0, Rgba{std::uint8_t(c.mask), 0, 0, 0});
    fxtest::SetPixel(*f.picture, 0, 0, c.picture);
    movie::BurnToBlackRows(f.p, {0, 1}, kNever);
    EXPECT_EQ(fxtest::PixelAt(*f.picture, 0, 0), c.black) << c.film << " " << c.mask;
    movie::BurnToWhiteRows(f.p, {0, 1}, kNever);
    EXPECT_EQ(fxtest::PixelAt(*f.picture, 0, 0), c.white_result) << c.film << " " << c.mask;
  }
}

// Each pixel's source moves by f = red of the zoomed mask / 20 + red of the
// mask, sideways and down the rows by the direction, one row up.
TEST(MovieBurn, MapsByDirection) {
  BurnFixture f(3, 2);
  auto maps = fx::MakeSourceMap(3, 2);
  f.p.burn.maps = maps.get();
  fxtest::SetPixel(*f.output, 1, 1, Rgba{100, 0, 0, 0});
  fxtest::SetPixel(*f.mask, 1, 1, Rgba{3, 0, 0, 0});
  struct Case {
    int direction;
    float x, y;
  };
  for (const Case& c : {Case{1, 9, 8}, Case{2, -7, 8}, Case{3, -7, -8}, Case{4, 9, -8}}) {
    f.p.burn.direction = c.direction;
    movie::BurnMapRows(f.p, {0, 2}, kNever);
    EXPECT_EQ(maps->XRow(1)[1], c.x) << c.direction;  // 1 +- 8
    EXPECT_EQ(maps->YRow(1)[1], c.y) << c.direction;  // 1 +- 8 - 1
    EXPECT_EQ(maps->XRow(0)[2], 2.0f);
    EXPECT_EQ(maps->YRow(0)[2], -1.0f);
  }
}

// ---- Failures

// Out of memory for the work buffer, the sine table, the burn's table or its
// maps: nothing is handed over, nothing is left allocated, and the next
// render renders.
TEST(MovieFailures, FailedAllocationsHandNothingOverAndLeakNothing) {
  auto input = RandomImage(20, 16, 6);
  Movie movie(*input, {{"Burn", 1}});
  const long images = fxtest::LiveImages();
  // The first render: the work buffer, then the sine table.
  for (int failing : {1, 2}) {
    fxtest::FailNothrowAllocation(failing);
    EXPECT_EQ(movie.Frame(90), nullptr) << failing;
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(fxtest::LiveImages(), images + 3) << "the three work images, once";
  }
  {
    auto plain = movie.Frame(90);
    ASSERT_TRUE(plain);
    EXPECT_EQ(fxtest::Bytes(*plain), fxtest::Bytes(*input));
  }
  // A burn frame: the work buffer, the table's record and sums, the maps'
  // record and two planes.
  for (int failing : {1, 2, 3, 4, 5, 6}) {
    fxtest::FailNothrowAllocation(failing);
    EXPECT_EQ(movie.Frame(99), nullptr) << failing;
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(fxtest::LiveImages(), images + 3);
  }
  fxtest::FailNothrowAllocation(0);
  EXPECT_TRUE(movie.Frame(100));
  EXPECT_EQ(fxtest::LiveImages(), images + 3);
}

// A first render that fails for want of its sine table is done again in
// full: the scratch sets are made again before the random table is drawn, so
// the grain is that of a first render that succeeded.
TEST(MovieFailures, ARetriedFirstRenderMakesTheScratchSetsAgain) {
  auto input = fxtest::TestPicture(48, 32);
  crt::srand(1);
  Movie retried(*input, {{"Grai", 1}});
  fxtest::FailNothrowAllocation(2);
  EXPECT_EQ(retried.Frame(3), nullptr);
  crt::srand(1);
  auto after_retry = retried.Frame(3);
  crt::srand(1);
  Movie clean(*input, {{"Grai", 1}});
  ASSERT_TRUE(clean.Frame(3));
  auto second = clean.Frame(3);
  ASSERT_TRUE(after_retry && second);
  EXPECT_EQ(fxtest::Bytes(*after_retry), fxtest::Bytes(*second));
}

TEST(MovieFailures, AnAbortedRenderHandsNothingOverAndTheNextRenders) {
  auto input = RandomImage(30, 20, 8);
  const long images = fxtest::LiveImages();
  Movie movie(*input, {{"Defo", 1}, {"Image focus", 2}});
  for (long rows : {0L, 5L, 40L, 70L}) {
    fxtest::RunOptions options = fxtest::Bands(4);
    options.abort_after_rows = rows;
    fxtest::RunResult aborted = movie.op.Run(options);
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr) << rows;
    EXPECT_EQ(fxtest::LiveImages(), images + 3);
  }
  Movie reference(*input, {{"Defo", 1}, {"Image focus", 2}});
  auto out = movie.Frame(0), expected = reference.Frame(0);
  ASSERT_TRUE(out && expected);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected));
}

}  // namespace

// The picture at the defaults (the wear's weave, alpha 0), with an old stock
// (tinted, defocused, with grain), over the first frames of a burn to white,
// and over frames of "1897" with the hair on the left, pinned so that speed
// work cannot change it unnoticed; the same for 1 and 7 bands.
TEST(MoviePinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    const char* what;
    Movie::Settings settings;
    std::vector<int> frames;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"defaults", {}, {0}, 9872023339884856803u},
      {"old stock",
       {{"Sprocket wear", 0},
        {"Film wear", 0},
        {"Film", 2},
        {"Contrast", 0.3},
        {"Brightness", 1.75},
        {"Red", 0.28},
        {"Green", 0.14},
        {"Blue", 0.07},
        {"Defo", 1},
        {"Image focus", 2},
        {"Grai", 1},
        {"Grain red", 0.275},
        {"Luminance bias", 1}},
       {0, 1},
       10738368427878109783u},
      {"burn",
       {{"Sprocket wear", 0},
        {"Film wear", 0},
        {"Burn", 1},
        {"Burn starts", 5},
        {"Burn duration", 4},
        {"Burn colour", 1}},
       {3, 4, 5, 6},
       12890874742254675416u},
      {"1897 with the hair",
       {{"Demo", 3}, {"HVis", 1}, {"Hair size", 0.5}, {"Auto flicker", 1}},
       {0, 1, 2, 3},
       16649270051066133242u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      crt::srand(1);
      fxtest::OperatorHarness movie{"MovieOp", "MoviePlugIn"};
      movie.Connect("Input", *input);
      for (const auto& [name, value] : c.settings) {
        if (std::string(name) == "Demo") {
          movie.Change(name, value);
        } else {
          movie.Set(name, value);
        }
      }
      fxtest::RunResult result;
      for (int f : c.frames)
        result = movie.Run(fxtest::RunOptions{.time = double(f), .num_proc_zq = std::to_string(bands)});
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << c.what << ", " << bands << " bands";
    }
  }
}
