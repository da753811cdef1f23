/*
 * Checks the cloud operator at three depths: what it registers and shows on its panel, its tables
 * and grid arithmetic called directly, and whole pictures run through the test harness. The direct
 * checks fill the controls or table inputs by hand and compare single entries or points. Most
 * picture tests go through Render, which builds a fresh operator per call, while the reseeding and
 * abort tests keep one operator across runs so that state left behind by a run would show.
 * Upsampled turns a formula per grid point into an expected output image, against which renders
 * are compared byte for byte. Pinned hashes close the suite, so a change in the pictures they
 * cover shows even where the other tests allow it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/clouds/cloud_field.h"
#include "shared/refraction/vector3.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAreArray;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The controls at their defaults.
fx::CloudControls Defaults() {
  // The empty braces zero whatever is not assigned below, such as the translations and the
  // rotation. The values are in slider units, cloudiness 29.4 and not 0.294, and repeat the
  // defaults in the panel test by hand, so a changed default has to be edited in both places.
  fx::CloudControls c{};
  c.x_scale = c.y_scale = 1;
  c.cloudiness = 29.4f;
  c.seethe = 3;
  c.detail = 50;
  c.max_density = 90;
  c.core = c.edge = c.light = {1, 1, 1};
  c.start_density = 69;
  c.end_density = 22;
  c.depth = 1;
  c.light_position_x = c.light_position_y = 0.5f;
  c.light_z = 0.05f;
  c.seed = 955;
  return c;
}

// Takes percentages as the sliders show them and passes fractions on, 29.4 becoming 0.294. The
// product is formed in double, because 0.01 is a double, and narrowed to float once at the end.
fx::DensityTable DensityTableOf(float cloudiness, float max_density = 90) {
  fx::DensityTable table{};
  fx::BuildDensityTable(static_cast<float>(cloudiness * 0.01), static_cast<float>(max_density * 0.01), table);
  return table;
}

// Gives the index of the first entry that lets cloud through. A table of zeros gives its size,
// 4096, which is what the case with maximum density 0 expects.
int FirstNonZero(const fx::DensityTable& table) {
  return static_cast<int>(std::find_if(table.begin(), table.end(), [](int d) { return d != 0; }) - table.begin());
}

// ---- Registration and panel

TEST(CloudsPanel, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredAs("CloudsOp", fx::OperatorInfoFor("CloudsPlugIn"), 0x80010073u,
                             {.name = "Clouds",
                              .short_name = "Cld",
                              .description = "For creating cloud-like textures",
                              .package = "Tray4",
                              .order_code = 0x01010401u});
}

TEST(CloudsPanel, DeclaresItsInputsInPanelOrder) {
  fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
  std::vector<std::uint32_t> ids;
  std::vector<std::string> labels;
  // The comma keeps both pushes inside the one-statement loop, so the ids and labels are gathered
  // in the same order from the same pass.
  for (const auto& in : clouds.Op().Inputs()) ids.push_back(in->Id()), labels.push_back(in->Label());
  // The match covers order and count as well as values, so an input added, dropped or moved fails
  // here. The image input comes last, after the controls.
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>(
                       {FourCC("XMov"), FourCC("YMov"), FourCC("XSca"), FourCC("YSca"), 0x6C676EC1, FourCC("Clou"),
                        FourCC("Seet"), FourCC("Deta"), FourCC("MaxD"), FourCC("CRed"), FourCC("CGre"),
                        FourCC("CBlu"), FourCC("Star"), FourCC("ERed"), FourCC("EGre"), FourCC("EBlu"),
                        FourCC("EndD"), FourCC("Dept"), FourCC("LRed"), FourCC("LGre"), FourCC("LBlu"),
                        FourCC("Brig"), 0x746E65C3, FourCC("LigZ"), FourCC("Seed"), ImageInputId[0]}));
  EXPECT_THAT(labels, ElementsAreArray<std::string>(
                          {"X translation", "Y translation", "X scale", "Y scale", "Rotation", "Cloudiness",
                           "Seethe", "Detail", "Max. density", "Core red", "Core green", "Core blue",
                           "Start density", "Edge red", "Edge green", "Edge blue", "End density", "3D depth",
                           "Light red", "Light green", "Light blue", "Light brightness", "Light position",
                           "3D light Z position", "Seed", "Input"}));
  // This has to stop the test on failure, since the next two lines index the first output.
  ASSERT_EQ(clouds.Op().Outputs().size(), 1u);
  EXPECT_EQ(clouds.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(clouds.Op().Outputs()[0]->Label(), "Output");

  struct Slider {
    const char* label;
    double low, shown_to, value;
  };
  const Slider sliders[] = {
      {"X translation", -5, 5, 0},  {"Y translation", -5, 5, 0},      {"X scale", 0.01, 100, 1},
      {"Y scale", 0.01, 100, 1},    {"Cloudiness", 0, 100, 29.4},     {"Seethe", 0, 100, 3},
      {"Detail", 0, 100, 50},       {"Max. density", 0, 150, 90},     {"Start density", 0, 100, 69},
      {"End density", 0, 100, 22}, {"3D depth", 0, 10, 1},            {"Light brightness", 0, 1, 0},
      {"3D light Z position", 0, 1, 0.05}, {"Seed", 1, 9999, 955}};
  for (const Slider& s : sliders) {
    // The low end is expected as a limit but the high end just as the range shown, so a slider may
    // be given more than its shown maximum. The render tests use that with a brightness of 3e5.
    EXPECT_EQ(clouds.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                  InpRangeHigh(s.shown_to), InpDefault(s.value)}))
        << s.label;
  }
  EXPECT_EQ(clouds.In("Rotation").Tags(),
            (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(0)}));
  struct Group {
    const char* first;
    const char* title;
    int group;
  };
  for (const Group& g :
       {Group{"Core", "Core color", 1}, Group{"Edge", "Edge color", 2}, Group{"Light", "Light color", 3}}) {
    const std::string channels[] = {" red", " green", " blue"};
    for (int k = 0; k < 3; ++k) {
      TagList expected{InpPanelControl(ColourControl)};
      // The title belongs to the red channel alone, which opens the group. The three channels
      // share a group number and are told apart by the index 0, 1 or 2.
      if (k == 0) expected.Add(InpGroupTitle(g.title));
      for (Tag tag : {InpGroup(g.group), InpGroupIndex(k), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}) {
        expected.Add(std::move(tag));
      }
      EXPECT_EQ(clouds.In(g.first + channels[k]).Tags(), expected) << g.first << channels[k];
    }
  }
  EXPECT_EQ(clouds.In("Light position").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5),
                     InpDefaultY(0.5)}));
  EXPECT_TRUE(clouds.In("Input").Tags().Empty());
  for (const auto& in : clouds.Op().Inputs()) EXPECT_FALSE(in->Tags().Has(InpNotify.code)) << in->Label();
}

// ---- Tables

TEST(CloudsTables, DensityTableCutsOffBelowTheCloudinessAndEasesUp) {
  struct Case {
    float cloudiness, max_density;
    int first_non_zero, at_2047, at_4095;
  };
  // The last entry follows the maximum density: 0.9 x 4095 is 3685.5, expected as 3685, while 1.5
  // x 4095 is above 6142 and is expected to stop at 4095. Cloudiness moves the first non-zero
  // entry down, from 2971 at 0 to 1025 at 100.
  const Case cases[] = {
      {29.4f, 90, 2370, 0, 3685},  // the defaults: largest alpha 3685 >> 4 = 230
      {0, 90, 2971, 0, 1842},      // cloud only above a noise of about 0.45
      {100, 90, 1025, 1841, 3685}, // full strength wherever h is 0.05 or more
      {100, 150, 1025, 3069, 4095},
      {29.4f, 0, 4096, 0, 0},
  };
  for (const Case& c : cases) {
    const fx::DensityTable t = DensityTableOf(c.cloudiness, c.max_density);
    EXPECT_EQ(FirstNonZero(t), c.first_non_zero) << c.cloudiness << " " << c.max_density;
    EXPECT_EQ(t[2047], c.at_2047) << c.cloudiness << " " << c.max_density;
    EXPECT_EQ(t[4095], c.at_4095) << c.cloudiness << " " << c.max_density;
    // Entries may repeat but not fall: a higher noise value must not give a thinner cloud.
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  }
  // Values far beyond the sliders, and NaN, give a defined table.
  for (float v : {kNaN, kInf, -kInf, 1e30f}) {
    // Each odd value is tried once as the cloudiness and once as the maximum density. The range 0
    // to 4095 matters because a density above it would no longer fit the 12 bits that become an
    // alpha byte when shifted right by 4.
    for (const auto& t : {DensityTableOf(v), DensityTableOf(29.4f, v)}) {
      EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](int d) { return d >= 0 && d <= 4095; })) << v;
    }
  }
}

TEST(CloudsTables, ColourTableRampsFromEdgeToCoreBetweenTheDensities) {
  const std::array<int, 3> core{250, 200, 10}, edge{5, 100, 240};
  const auto colour = [](const fx::ColourTable& t, int i) {
    return std::array<int, 3>{t.red[i], t.green[i], t.blue[i]};
  };
  const auto density = [](int i) { return i * static_cast<double>(fx::kCloudTableStep); };
  struct Case {
    float start, end;
  };
  // The cases cover a start above the end, a start below it, and equal densities in the middle and
  // at both extremes. With both at 0 every entry counts as at or above the step, so the whole
  // table is core.
  for (const Case& c : {Case{0.69f, 0.22f}, Case{0.22f, 0.69f}, Case{0.5f, 0.5f}, Case{0, 0}, Case{1, 1}}) {
    fx::ColourTable t{};
    fx::BuildColourTable(c.start, c.end, core, edge, t);
    const float lo = std::min(c.start, c.end), hi = std::max(c.start, c.end);
    // Below both densities lies the end's colour side of the ramp, above
    // both the start's; start equal to end is a hard step at them.
    const auto& below = c.start > c.end ? edge : core;
    // Swapping start and end mirrors the ramp: with 0.69 and 0.22 the thin side is edge and the
    // dense side core, with 0.22 and 0.69 it is the other way round.
    const auto& above = c.start > c.end ? core : edge;
    for (int i = 0; i < fx::kCloudTableSize; ++i) {
      const double d = density(i);
      // Equal densities must be handled before the other branches. There the two references above
      // would come out as core below and edge above, the reverse of the step expected here.
      if (c.start == c.end) {
        EXPECT_EQ(colour(t, i), d >= c.end ? core : edge) << c.start << " " << i;
      } else if (d <= lo) {
        EXPECT_EQ(colour(t, i), below) << c.start << " " << i;
      } else if (d >= hi) {
        EXPECT_EQ(colour(t, i), above) << c.start << " " << i;
      }
    }
    if (c.start > c.end) {
      // Inside the ramp: x^2.3 of the way from edge to core.
      const int i = 1884;  // density 0.46
      // Of the cases above just 0.69 to 0.22 gets here. At density 0.46 the way covered is 0.24 /
      // 0.47, about 0.511, and its power 2.3 is about 0.213, so red is near 57 and blue near 191.
      // The tolerance of 1 leaves room for rounding to whole bytes.
      const double w = std::pow((density(i) - c.end) / (c.start - c.end), 2.3);
      EXPECT_NEAR(t.red[i], 5 * (1 - w) + 250 * w, 1);
      EXPECT_NEAR(t.blue[i], 240 * (1 - w) + 10 * w, 1);
    }
  }
  // NaN densities give a defined table.
  fx::ColourTable t{};
  fx::BuildColourTable(kNaN, 0.2f, core, edge, t);
  // With a NaN start even the densest entry keeps the edge colour.
  EXPECT_EQ(colour(t, 4095), edge);
}

// ---- The grid in the noise

TEST(CloudsGrid, RotationTurnsAboutTheGridCentreAndScaleDivides) {
  fx::CloudControls c = Defaults();
  c.x_translation = 0.7f;
  c.y_translation = -1.3f;
  c.rotation = 90;
  fx::CloudParams p{};
  fx::FillCloudParams(p, c, 96, 64, 0);
  // The turn is about the middle of the unit square that begins at the translation, not about the
  // noise origin. Here tx is -0.477 and ty about 1.391, so the centre is near (0.023, 1.891); a
  // centre taken at 0.5, 0.5 would miss it.
  const float cx = p.tx + 0.5f, cy = p.ty + 0.5f;
  for (float a : {0.25f, -0.4f}) {
    const fx::NoisePoint q = fx::NoisePosition(p, cx + a, cy);
    // A quarter turn carries an offset along x into the same offset along y. The small tolerance
    // is needed because the cosine of 90 degrees does not come out as exactly 0 in floating point.
    EXPECT_NEAR(q.x, cx, 1e-6) << a;
    EXPECT_NEAR(q.y, cy + a, 1e-6) << a;
  }
  // Rotation 0 leaves the point as it is; the scales divide it.
  c.rotation = 0;
  c.x_scale = 4;
  c.y_scale = 0.5f;
  fx::FillCloudParams(p, c, 96, 64, 0);
  const fx::NoisePoint q = fx::NoisePosition(p, 0.3f, -0.7f);
  // 0.3 / 4 is 0.075 and -0.7 / 0.5 is -1.4. The comparison is exact although the translation is
  // not zero, so rounding from moving to the centre and back must not show when there is no
  // rotation.
  EXPECT_EQ(q.x, 0.075f);
  EXPECT_EQ(q.y, -1.4f);
  // The translation and the grid steps.
  EXPECT_FLOAT_EQ(p.tx, (0.7f * 0.55f - 0.12f) * -1.8f);
  EXPECT_FLOAT_EQ(p.ty, (-1.3f * 0.707f - 0.047f) * -1.44f);
  // A 96 x 64 frame has 48 x 32 half-size pixels, and the grid holds one more point each way,
  // hence steps of 1/49 and 1/33. The extra points serve the blending towards the next column and
  // row.
  EXPECT_EQ(fx::GridColumnStep(p), 1.0f / 49);
  EXPECT_EQ(fx::GridRowStep(p), 1.0f / 33);
  EXPECT_EQ(fx::GridRow(p, 0), p.ty);
  // Noise 0 falls in the middle of the 4096 entries, and noise beyond the ends is held at the
  // first or last one. NaN must give 0, as any index outside the table would read past it.
  EXPECT_EQ(fx::DensityIndex(0), 2047);
  EXPECT_EQ(fx::DensityIndex(-1.5f), 0);
  EXPECT_EQ(fx::DensityIndex(1.5f), 4095);
  EXPECT_EQ(fx::DensityIndex(kNaN), 0);
}

TEST(CloudsGrid, SurfaceNormalLeansAwayFromRisingAlpha) {
  fx::CloudParams p{};
  fx::FillCloudParams(p, Defaults(), 96, 64, 0);
  const fx::Vec3 flat = fx::SurfaceNormal(p, 100, 100, 100, 100);
  EXPECT_FLOAT_EQ(flat.x, 0);
  EXPECT_FLOAT_EQ(flat.y, 0);
  EXPECT_FLOAT_EQ(flat.z, 1);
  // Alpha rising to the right and downward tilts the normal left and up.
  const fx::Vec3 right = fx::SurfaceNormal(p, 100, 110, 100, 110);
  EXPECT_LT(right.x, 0);
  EXPECT_NEAR(right.y, 0, 1e-6);
  const fx::Vec3 down = fx::SurfaceNormal(p, 110, 110, 100, 100);
  EXPECT_NEAR(down.x, 0, 1e-6);
  EXPECT_LT(down.y, 0);
  EXPECT_NEAR(fx::Dot3(down, down), 1, 1e-4);
}

// ---- Whole renders

// Runs a fresh operator with the settings on the input.
struct Setting {
  const char* label;
  double value;
};
// Hands back a null image after recording the failure if the run gave none, so callers that go on
// to use the picture check it first. The expectation is non-fatal because a fatal one cannot be
// used in a function that returns a value.
fxtest::ImagePtr Render(Image& input, std::initializer_list<Setting> settings, fxtest::RunOptions options = {},
                        std::pair<float, float> light = {0.5f, 0.5f}) {
  fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
  clouds.Connect("Input", input);
  // Settings are applied in list order, so a label given twice keeps its last value. The
  // out-of-range test relies on this when it lists the brightness a second time.
  for (const Setting& s : settings) clouds.Set(s.label, s.value);
  clouds.SetPoint("Light position", light.first, light.second);
  fxtest::RunResult result = clouds.Run(options);
  EXPECT_TRUE(result.image) << result.error;
  return std::move(result.image);
}

// The grid of one colour and alpha doubled and blended over the input, as
// the expected output: grid pixel (x/2, y/2) meaned with its neighbour
// (x/2 + x%2, y/2 + y%2).
std::vector<std::uint8_t> Upsampled(const Image& input, const std::function<Rgba(int j, int i)>& grid) {
  auto out = fxtest::MakeImage(input.Width, input.Height);
  for (int y = 0; y < input.Height; ++y) {
    for (int x = 0; x < input.Width; ++x) {
      // An even x and y take one grid point twice, while x = 3 takes columns 1 and 2. The grid
      // function is therefore asked for columns up to and including width / 2 and rows up to
      // height / 2: width 7 reads column 3 at x = 6, width 6 reads it at x = 5.
      const Rgba a = grid(x / 2, y / 2), b = grid(x / 2 + x % 2, y / 2 + y % 2);
      const Rgba c{static_cast<std::uint8_t>((a.r + b.r) >> 1), static_cast<std::uint8_t>((a.g + b.g) >> 1),
                   static_cast<std::uint8_t>((a.b + b.b) >> 1), static_cast<std::uint8_t>((a.a + b.a) >> 1)};
      const Rgba in = fxtest::PixelAt(input, x, y);
      const int t = c.a;
      // The weight is out of 256 but an alpha byte stops at 255, so even the densest cloud keeps
      // 1/256 of the input. With alpha 115, an input of 100 under white gives (14100 + 29325) >> 8
      // = 169.
      const auto mix = [t](int v, int w) { return static_cast<std::uint8_t>((v * (256 - t) + w * t) >> 8); };
      // The alpha channel is blended towards 255 and not towards the cloud's own alpha, so cloud
      // makes a transparent input more opaque and leaves an opaque one at 255.
      fxtest::SetPixel(*out, x, y, {mix(in.r, c.r), mix(in.g, c.g), mix(in.b, c.b), mix(in.a, 255)});
    }
  }
  return fxtest::Bytes(*out);
}

// Detail 0 makes the noise 0 everywhere: every grid point has the density
// of entry 2047, which gives closed forms for the whole picture, at every
// size: odd widths and heights end with the even column's and row's blend,
// and a 1-pixel image is written too.
TEST(CloudsRenders, DetailZeroFollowsTheClosedForms) {
  for (auto [w, h] : {std::pair{10, 6}, {7, 5}, {1, 6}, {6, 1}, {1, 1}, {2, 3}}) {
    auto input = fxtest::TestPicture(w, h);
    // The defaults put no cloud at entry 2047: the input comes through.
    auto out = Render(*input, {{"Detail", 0}});
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input)) << w << "x" << h;

    // Cloudiness 100: density 1841, alpha 115, white: (141 in + 29325) >> 8.
    out = Render(*input, {{"Detail", 0}, {"Cloudiness", 100}});
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), Upsampled(*input, [](int, int) { return Rgba{255, 255, 255, 115}; }))
        << w << "x" << h;

    // Lit: flat alphas give the normal (0, 0, 1), so each grid pixel's light
    // is the z of its light direction; column 0 is shaded like the others.
    // The brightness is far beyond its shown range: m e stays exact.
    for (double brightness : {0.05, 3e5}) {
      const std::pair<float, float> light{0.2f, 0.7f};
      out = Render(*input,
                   {{"Detail", 0}, {"Cloudiness", 100}, {"Core red", 0.5}, {"Core green", 0.5}, {"Core blue", 0.5},
                    {"Light green", 0.5}, {"Light blue", 0}, {"3D light Z position", 0.3},
                    {"Light brightness", brightness}},
                   {}, light);
      ASSERT_TRUE(out);
      // Brightness 0.05 gives 450. Brightness 3e5 would give 2.7e9, more than a 32-bit int holds,
      // so the strength stops at 2147483647.
      const auto m = static_cast<long long>(std::min(static_cast<float>(brightness) * 9000.0, 2147483647.0));
      const auto grid = [&](int j, int i) {
        // The light is placed in grid units, half of the frame's, while its height is scaled by
        // the full width. For 10 x 6 and grid pixel (0, 0) the direction is (1, 2.1, 4) before
        // normalising.
        fx::Vec3 l{static_cast<float>(light.first * w) * 0.5f - static_cast<float>(j),
                   static_cast<float>(light.second * h) * 0.5f - static_cast<float>(i),
                   1 + static_cast<float>(0.3f * w)};
        fx::Normalise3(l);
        // The thinner the cloud, the more light it takes. For that 10 x 6 example l.z is about
        // 0.864, and 0.5505 x 0.864 x 256 cuts down to 121.
        const int e = static_cast<int>((1 - 1841 / 4096.0) * l.z * 256);
        // The product needs 64 bits, since the capped strength times 121 is far above the int
        // range. At brightness 0.05 it is 450 x 121 >> 10 = 53.
        const long long b = static_cast<long long>(m) * e >> 10;
        const auto lit = [&](int light_byte) {
          // The 128 is the core colour 0.5 as a byte; part of it gives way to the light. With e =
          // 121 and b = 53 the light bytes 255, 128 and 0 give 120, 94 and 67. The cap at 255
          // comes before the narrowing, which would otherwise wrap at high brightness.
          return static_cast<std::uint8_t>(std::min<long long>(255, (128 * (256 - e) + light_byte * b) >> 8));
        };
        return Rgba{lit(255), lit(128), lit(0), 115};
      };
      EXPECT_EQ(fxtest::Bytes(*out), Upsampled(*input, grid)) << w << "x" << h << " brightness " << brightness;
    }
  }
}

// An odd width or height has the grid of the even size one less: its
// picture is that picture with a column and a row more, and every pixel of
// them written (the closed forms above pin what they hold).
TEST(CloudsRenders, AnOddSizeIsTheEvenSizeBelowWithTheLastColumnAndRowAdded) {
  auto odd = fxtest::TestPicture(95, 63);
  // The smaller input is cut from the larger one, so the shared pixels have the same picture
  // beneath the cloud. Halving 95 and 94 both gives 47, and 63 and 62 both give 31, hence the same
  // grid.
  auto even = fxtest::MakeImage(94, 62, [&](int x, int y) { return fxtest::PixelAt(*odd, x, y); });
  for (double rotation : {0.0, 30.0}) {
    // The comparison holds for unlit clouds. In the lit closed form the light's place and height
    // scale with the full width and height, which differ between the two sizes.
    auto cut = Render(*even, {{"Rotation", rotation}, {"Cloudiness", 60}});
    auto whole = Render(*odd, {{"Rotation", rotation}, {"Cloudiness", 60}});
    ASSERT_TRUE(cut && whole);
    EXPECT_EQ(fxtest::PoisonPixels(*whole), 0);
    for (int y = 0; y < 62; ++y) {
      for (int x = 0; x < 94; ++x) {
        ASSERT_EQ(fxtest::PixelAt(*whole, x, y), fxtest::PixelAt(*cut, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(CloudsRenders, TheSamePictureForAnyBandCount) {
  for (auto [w, h] : {std::pair{40, 30}, {33, 17}}) {
    auto input = fxtest::TestPicture(w, h);
    // Lighting compares a point's alpha with its neighbours, including the row before, so the
    // first row of a band depends on one that belongs to the band above. The lit pass checks those
    // seams.
    for (double brightness : {0.0, 0.4}) {
      // The array behind the braces lives as long as this named list, so the same settings can be
      // passed to every render in the block.
      const std::initializer_list<Setting> settings = {
          {"Light brightness", brightness}, {"3D depth", 4}, {"Cloudiness", 55}, {"Rotation", 20}};
      auto one = Render(*input, settings, fxtest::Bands(1));
      ASSERT_TRUE(one);
      EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
      // A height of 30 has 16 grid rows, so the last two counts ask for more bands than there are
      // rows to share out.
      for (int bands : {2, 3, 7, h, h + 5}) {
        for (bool sequential : {false, true}) {
          auto many = Render(*input, settings, sequential ? fxtest::Sequential(bands) : fxtest::Bands(bands));
          ASSERT_TRUE(many);
          EXPECT_EQ(fxtest::Bytes(*many), fxtest::Bytes(*one)) << w << "x" << h << " lit " << brightness << ", "
                                                               << bands << " bands";
        }
      }
    }
  }
}

TEST(CloudsRenders, EveryRenderReseedsTheNoise) {
  auto input = fxtest::TestPicture(40, 30);
  fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
  clouds.Connect("Input", *input);
  clouds.Set("Cloudiness", 60);
  const auto run = [&]() {
    fxtest::RunResult r = clouds.Run(fxtest::Bands(3));
    EXPECT_TRUE(r.image) << r.error;
    return r.image ? fxtest::Bytes(*r.image) : std::vector<std::uint8_t>{};
  };
  const std::vector<std::uint8_t> first = run();
  // Moves the shared random generator on between two runs of the same operator. A render that
  // carried on from the generator's current state instead of seeding it would differ from the
  // first.
  for (int k = 0; k < 77; ++k) crt::rand();
  EXPECT_EQ(run(), first);
  // Seeds are rounded to the nearest whole number.
  clouds.Set("Seed", 955.4);
  // The first run used the default seed 955, and 955.4 rounds back to it. 955.6 has to match 956
  // instead, which tells rounding from cutting off the fraction.
  EXPECT_EQ(run(), first);
  clouds.Set("Seed", 955.6);
  const std::vector<std::uint8_t> other = run();
  EXPECT_NE(other, first);
  clouds.Set("Seed", 956);
  EXPECT_EQ(run(), other);
}

fxtest::RunOptions Timed(double time) {
  fxtest::RunOptions options;
  options.time = time;
  return options;
}

TEST(CloudsRenders, SeetheDriftsTheCloudWithTime) {
  auto input = fxtest::TestPicture(40, 30);
  const auto at = [&](double seethe, double time) {
    return fxtest::Bytes(*Render(*input, {{"Seethe", seethe}, {"Cloudiness", 60}}, Timed(time)));
  };
  EXPECT_NE(at(3, 0), at(3, 10));
  // With seethe 0 the time must have no effect at all, so no other part of the picture may depend
  // on it.
  EXPECT_EQ(at(0, 0), at(0, 10));
}

TEST(CloudsRenders, BrightnessBelowOneNinethousandthRendersUnlit) {
  auto input = fxtest::TestPicture(40, 30);
  const auto with = [&](double brightness) {
    return fxtest::Bytes(*Render(
        *input, {{"Cloudiness", 70}, {"Core blue", 0.2}, {"Edge red", 0.3}, {"Light brightness", brightness}}));
  };
  const std::vector<std::uint8_t> unlit = with(0);
  EXPECT_EQ(with(0.9 / 9000), unlit);
  EXPECT_EQ(with(-1), unlit);
  // The strength is the brightness times 9000 cut down to a whole number, so 0.9 / 9000 becomes 0.
  // Two steps are used here because a product meant to be exactly 1 could land just below it and
  // be cut to 0.
  EXPECT_NE(with(2.0 / 9000), unlit);
}

TEST(CloudsRenders, AnAbortHandsNothingOverAndLeaksNothing) {
  auto input = fxtest::TestPicture(40, 30);
  for (double brightness : {0.0, 0.4}) {
    fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
    clouds.Connect("Input", *input);
    clouds.Set("Light brightness", brightness);
    // Counted after the input is connected, so the input is part of the baseline and an output
    // abandoned by an aborted run would raise the count.
    const long images = fxtest::LiveImages();
    // Unlit: in the grid, at its end, in the upsampling; lit also in the
    // previous rows (2 x 21 columns before the 16 grid rows).
    for (long rows : brightness > 0 ? std::vector<long>{0, 3, 30, 50, 65} : std::vector<long>{0, 3, 16, 25}) {
      // At 40 x 30 the unlit grid ends after 16 rows, so 25 falls in the upsampling. Lit, 42
      // columns come first and the grid ends at 58, so 30 is still in the previous rows, 50 in the
      // grid and 65 in the upsampling. Another picture size or band count shifts these stages.
      fxtest::RunOptions options = fxtest::Bands(2);
      options.abort_after_rows = rows;
      fxtest::RunResult r = clouds.Run(options);
      EXPECT_FALSE(r.image) << rows;
      EXPECT_EQ(fxtest::LiveImages(), images) << rows;
    }
    fxtest::RunOptions options = fxtest::Bands(2);
    options.abort_after_chunks = 2;
    EXPECT_FALSE(clouds.Run(options).image);
    // The operator that was just aborted several times must now give the same bytes as a fresh
    // one. Render sets the light position to 0.5, 0.5, which is also the default this operator
    // still has.
    fxtest::RunResult whole = clouds.Run(fxtest::Bands(2));
    ASSERT_TRUE(whole.image);
    EXPECT_EQ(fxtest::Bytes(*whole.image), fxtest::Bytes(*Render(*input, {{"Light brightness", brightness}})));
  }
}

TEST(CloudsRenders, OutOfRangeValuesGiveADefinedPicture) {
  auto input = fxtest::TestPicture(9, 7);
  const char* labels[] = {"X translation", "Y translation", "X scale", "Y scale", "Rotation", "Cloudiness",
                          "Seethe", "Detail", "Max. density", "Core red", "Start density", "Edge green",
                          "End density", "3D depth", "Light blue", "Light brightness", "3D light Z position",
                          "Seed"};
  for (const char* label : labels) {
    // 1e300 does not fit in a float, and 0 and -3 reach places such as the scales, which divide.
    // Each value is tried on one control at a time, unlit and lit.
    for (double v : {static_cast<double>(kNaN), 1e300, -1e300, 0.0, -3.0}) {
      for (double brightness : {0.0, 0.5}) {
        auto out = Render(*input, {{"Light brightness", brightness}, {label, v}}, fxtest::Bands(3));
        ASSERT_TRUE(out) << label << " " << v;
        EXPECT_EQ(fxtest::PoisonPixels(*out), 0) << label << " " << v;
      }
    }
  }
  // The light position is a point and not a plain value, so it goes through Render's own argument
  // and gets its odd values as floats.
  for (float v : {kNaN, kInf, -1e30f}) {
    auto out = Render(*input, {{"Light brightness", 0.5}}, {}, {v, 0.5f});
    ASSERT_TRUE(out) << v;
    EXPECT_EQ(fxtest::PoisonPixels(*out), 0) << v;
  }
}

TEST(CloudsPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool defaults;
    std::uint64_t hash;
  };
  // One hash serves both band counts, so a mismatch in just one of them points at the banding and
  // a mismatch in both at the picture itself. The second case turns on rotation, scaling, lighting
  // and an off-centre light together.
  for (const Case& c : {Case{true, 313541350222913601u}, Case{false, 4682501479041734096u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
      clouds.Connect("Input", *input);
      if (!c.defaults) {
        for (auto [label, value] : std::initializer_list<std::pair<const char*, double>>{
                 {"Cloudiness", 55}, {"Rotation", 30}, {"X scale", 0.7}, {"Light brightness", 0.3},
                 {"3D depth", 3}, {"Core red", 0.9}, {"Edge blue", 0.5}, {"Seethe", 20}}) {
          clouds.Set(label, value);
        }
        clouds.SetPoint("Light position", 0.2f, 0.3f);
      }
      fxtest::RunResult result = clouds.Run({.time = 5, .num_proc_zq = std::to_string(bands), .sequential = false});
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "defaults " << c.defaults << ", " << bands << " bands";
    }
  }
}

}  // namespace
