/*
 * Checks the churn operator from its panel and saved record through to its rendered bytes.
 * Settings carries one set of control values both to the operator, through a harness, and to
 * Expected, which works the picture out separately so the two can be compared byte for byte. The
 * field functions are also tested alone, and DisplacementMap uses them to find which pixels leave
 * the picture. Further tests cover band counts, aborts, failed allocations, extreme values, undo
 * steps and pinned hashes. Expected repeats the operator's rounding steps, so a change of
 * precision in either one can break exact equality.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "light/churn/churn_field.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/flame/flame_render.h"
#include "shared/flame/flame_testing.h"
#include "shared/gradient_noise/gradient_noise.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kControl = "Control image (optional)";
constexpr const char* kMatte = "Matte (optional)";

// The controls a test changes, as the operator gets them and as the
// reference below works from them.
struct Settings {
  // The defaults equal the slider defaults that the panel test expects, so a plain Settings{}
  // describes an untouched operator.
  double speed_x = 0, speed_y = 0, change_speed = 50, turbulence = 90, frequency1 = 0, frequency2 = 15;
  double seed = 10000;
  int use_matte = 0, use_control = 0;
  double soften = 0;
  int type = 0, edge_wrap = 0, invert_matte = 0, invert_control = 0;
  double time = 0;

  // Sets each control by its label, so a label here has to match the panel. The time is not among
  // them: it belongs to a run, and a caller passes it on separately.
  void Apply(fxtest::OperatorHarness& h) const {
    const std::pair<const char*, double> numbers[] = {
        {"Speed X direction", speed_x}, {"Speed Y direction", speed_y}, {"Change speed", change_speed},
        {"Turbulence", turbulence},     {"Frequency 1", frequency1},    {"Frequency 2", frequency2},
        {"Seed", seed},                 {"Use matte", use_matte},       {"Use control image", use_control},
        {"Soften control", soften},     {"", static_cast<double>(type)}, {"Edge wrap", edge_wrap},
        {"Invert matte", invert_matte}, {"Invert control image", invert_control}};
    for (auto [label, value] : numbers) h.Set(label, value);
  }
  // Displacements of about ten pixels: one octave a few dozen pixels wide.
  Settings& Moderate() {
    // Returning the object lets a test chain one more change. In s.Moderate().turbulence = 60 the
    // 20 set here is replaced afterwards, while both frequencies stay at 40.
    turbulence = 20;
    frequency1 = frequency2 = 40;
    return *this;
  }
};

// The churn worked out from its description, apart from the operator's
// code: the noise map straight from the gradient noise, its scaling, the
// softened control image, and per pixel the displaced quad (lowered by one
// pixel, so that no displacement samples the pixel itself), the wrap, the
// control and matte factors. Footprints are averaged by the area sampler.
struct Reference {
  // The finished picture, four bytes to a pixel, row after row without padding. The counts let a
  // test prove that its settings really reached the branch it is meant to cover.
  std::vector<std::uint8_t> bytes;
  int inside = 0, wrapped = 0, lost = 0;  // pixels displaced within, wrapped, left black
};

// Works in whole-picture passes: the noise map with its peak, the scaling of that map, the
// softened control image, then the pixels. The order matters, because scaling needs the peak of
// all rows and a pixel reads map cells to its right and below.
Reference Expected(const Settings& s, const Image& input, const Image* control, const Image* matte) {
  const int w = input.Width, h = input.Height;
  const float aspect = input.Aspect;
  const double frame = std::trunc(s.time);
  // Each speed is rounded to float before it meets the frame number, and the product is rounded
  // again, as in ChurnFieldOf. Speed 10 at time 5.5 gives 4 pixels a frame, 5 whole frames, 20
  // pixels. Leaving out the first rounding could shift a noise coordinate by a last digit and
  // spoil the exact comparison.
  const float shift_x = static_cast<float>(static_cast<float>(s.speed_x * 0.4) * frame);
  const float shift_y = static_cast<float>(static_cast<float>(s.speed_y * 0.4) * frame);
  const float phase = static_cast<float>(static_cast<float>(s.change_speed * 0.2) * frame);
  const fx::FlameFrequencies f = fx::FlameFrequenciesOf(s.frequency1, s.frequency2);
  fx::GradientNoise noise(fx::kTwoPiExact);
  noise.SeedGradients(static_cast<int>(s.seed));

  std::vector<float> map(static_cast<std::size_t>(w) * h);
  // The floor of -1 matches the start value in ChurnNoiseRow, so both sides agree on the peak even
  // for a map whose values all lie lower.
  float peak = -1;
  for (int a = 0; a < h; ++a) {
    for (int i = 0; i < w; ++i) {
      float n = noise.FractalNoise(i - shift_x, aspect * a - shift_y, phase, f.low, f.high);
      if (s.type == 0) n = std::fabs(n);
      map[static_cast<std::size_t>(a) * w + i] = n;
      peak = std::max(peak, n);
    }
  }
  const float t = static_cast<float>(s.turbulence);
  for (float& v : map) {
    // With no positive cell there is no usable peak to divide by, so the noise type is scaled
    // directly: -12 at turbulence 90 becomes -18. The other type holds magnitudes, which are then
    // all 0, and gets no displacement.
    if (peak <= 0) {
      v = s.type == 0 ? 0.0f : static_cast<float>(v * static_cast<double>(t) * (1.0 / 60));
    } else {
      // The quotient is rounded to float before the peak is multiplied back in, so the peak does
      // not simply cancel out. For type 0, a cell of 15 under a peak of 30 gives 2 * 15 / 30 - 1 =
      // 0 and stays where it is.
      const float u = static_cast<float>(s.type == 0 ? 2.0 * v / peak - 1 : static_cast<double>(v) / peak);
      v = static_cast<float>(static_cast<double>(u) * t * peak * (1.0 / 60));
    }
  }
  // Reads displacements in pixels, since the loop above has overwritten the noise values in place.
  const auto D = [&](int x, int y) { return map[static_cast<std::size_t>(y) * w + x]; };

  // Stays empty when the control image is switched off or not connected. The pixel loop tests for
  // that and then keeps the full factor of 255.
  std::vector<int> soft;
  if (s.use_control && control) {
    const auto table = fx::BuildSummedAreaTable(control->Rows, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Holds a box corner between 0 and the last index. With soften 2.5 the box around column
        // 10 runs from 7.5 to 12.5, while the one around column 1 is cut to 0 to 3.5.
        const auto at = [&](double v, int size) { return static_cast<float>(std::clamp(v, 0.0, size - 1.0)); };
        const float sf = static_cast<float>(s.soften);
        const double sd = sf;
        // The red channel alone becomes the control value. The box reaches the soften distance to
        // each side, so its full width is twice the slider's value.
        soft.push_back(fx::AreaSample(*table, at(x - sd, w), at(y - sd, h), at(x + sd, w), at(y + sd, h), 0)[kRed]);
      }
    }
  }
  const auto table = fx::BuildSummedAreaTable(input.Rows, w, h);
  const float k = 1.0f / 255;
  Reference ref;
  ref.bytes.resize(input.ByteCount());
  for (int a = 0; a < h; ++a) {
    for (int i = 0; i < w; ++i) {
      // The right and lower neighbours are held to the last column and row, so a border pixel
      // reuses its own cell instead of reading beyond the map.
      const int r = std::min(i + 1, w - 1), b = std::min(a + 1, h - 1);
      const float m = D(i, a);
      // The vertical displacement is divided by the pixel aspect: a cell of 10 at aspect 2 moves
      // the pixel 10 columns but only 5 rows.
      const float xs = i + m, ys = a + m / aspect;
      // The quad from (i, a) to (i + 1, a + 1), displaced, then lowered.
      float x[2] = {i + m - 1, (i + 1) + D(i, b) - 1};
      // The four ends of the quad come from four different cells: left from the pixel, right from
      // the one below, top from the one to the right, bottom from the diagonal one. For a cell of
      // 10 at row 4 and aspect 2 the top is 4 + 5 - 1 = 8. With no displacement at all, the quad
      // of row 4 runs from 3 to 4.
      float y[2] = {a + D(r, a) / aspect - 1, (a + 1) + D(r, b) / aspect - 1};
      // The test uses the displaced pixel position, not the lowered quad, so a pixel counted as
      // inside may still have a quad that sticks out. The clamps further down deal with that part.
      const bool inside = xs >= 0 && xs < w && ys >= 0 && ys < h;
      fx::Bgra sample{0, 0, 0, 0};
      int c = 255;
      if (inside || s.edge_wrap) {
        if (!inside) {
          ++ref.wrapped;
          // Each pair holds a pointer to the first element, because the array decays when the pair
          // is built, so the shifts below change x and y themselves.
          for (auto [v, size] : {std::pair{x, w}, std::pair{y, h}}) {
            // One end beyond the picture is enough to shift both, which keeps the width of the
            // quad. With 64 columns, 70 to 72 becomes 6 to 8. The shift is made once: an end at
            // 140 becomes 76 and is then clamped to 63. Each axis is tested by itself, whichever
            // one took the pixel off the picture.
            if (v[0] >= size || v[1] >= size) {
              v[0] -= size, v[1] -= size;
            } else if (v[0] < 0 || v[1] < 0) {
              v[0] += size, v[1] += size;
            }
          }
        } else {
          ++ref.inside;
        }
        // Needed for wrapped and unwrapped quads alike, since either can still reach past a
        // border. The last valid coordinate is the size less 1, and the control lookup below
        // relies on that limit for its index.
        for (float& v : x) v = std::clamp(v, 0.0f, w - 1.0f);
        for (float& v : y) v = std::clamp(v, 0.0f, h - 1.0f);
        // The two ends are displaced by different cells and can change places, so they are sorted
        // before they go to the sampler as a low and a high corner.
        const float x0 = std::min(x[0], x[1]), x1 = std::max(x[0], x[1]);
        const float y0 = std::min(y[0], y[1]), y1 = std::max(y[0], y[1]);
        sample = fx::AreaSample(*table, x0, y0, x1, y1, 0);
        if (!soft.empty()) {
          // An inside pixel reads the control at its displaced position with the fraction dropped.
          // A wrapped one has a position outside the picture, so it reads at the low corner of its
          // shifted and clamped footprint instead.
          c = inside ? soft[static_cast<std::size_t>(ys) * w + static_cast<std::size_t>(xs)]
                     : soft[static_cast<std::size_t>(y0) * w + static_cast<std::size_t>(x0)];
          if (s.invert_control) c = 255 - c;
        }
      } else {
        // The sample keeps its initial zeros, so the pixel ends as transparent black whatever the
        // matte holds.
        ++ref.lost;
      }
      float factor = static_cast<float>(c);
      // The matte is read at the output pixel itself, not at the displaced position, so it stays
      // still while the picture moves underneath. Its red scales the control value: cover 127 with
      // a control of 255 gives a factor of about 127.
      if (s.use_matte && matte) {
        int cover = matte->Pixel(i, a)[kRed];
        if (s.invert_matte) cover = 255 - cover;
        factor = static_cast<float>(cover * c * static_cast<double>(k));
      }
      std::uint8_t* out = &ref.bytes[4 * (static_cast<std::size_t>(a) * w + i)];
      for (int q = 0; q < 4; ++q) {
        // All four channels are scaled, alpha too, and the fraction is dropped rather than
        // rounded. A channel of 200 with a factor of 127 gives 99.6 and is stored as 99.
        out[q] = static_cast<std::uint8_t>(std::clamp(sample[q] * static_cast<double>(factor) * k, 0.0, 255.0));
      }
    }
  }
  return ref;
}

// A control image and a matte with red, and so factors, across the picture.
fxtest::ImagePtr RedRamp(int w, int h) {
  // Red jumps by 7 columns' worth per pixel and starts again at the width, so neighbouring columns
  // differ clearly. At width 64, column 10 has 70 % 64 = 6 and red 255 * 6 / 64 = 23. The constant
  // green and blue and the sloping alpha would expose a read of the wrong channel.
  return fxtest::MakeImage(w, h, [w, h](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(255 * (x * 7 % w) / w), 30, 200, static_cast<std::uint8_t>(255 * y / h)};
  });
}
// Red takes the values 0, 127 and 254 in blocks five columns wide and four rows high. In the top
// row, columns 0 to 4 hold 0, columns 5 to 9 hold 127 and columns 10 to 14 hold 254, so a matte
// contains no, half and nearly full cover.
fxtest::ImagePtr RedBands(int w, int h) {
  return fxtest::MakeImage(w, h, [](int x, int y) { return Rgba{static_cast<std::uint8_t>((x / 5 + y / 4) % 3 * 127), 1, 2, 3}; });
}

// Offers two ways to render. The harness member keeps its controls and connections between renders
// of one test, which suits tests of repeated use, while the overload that takes Settings starts
// from a new harness each time.
struct Churn : ::testing::Test {
  fxtest::OperatorHarness churn{"ChurnOp", "ChurnPlugIn"};

  static fxtest::ImagePtr Render(fxtest::OperatorHarness& h, double time = 0, int bands = 1) {
    return flametest::RenderWhole(h, time, bands);
  }
  fxtest::ImagePtr Render(double time = 0, int bands = 1) { return Render(churn, time, bands); }
  static fxtest::ImagePtr Render(const Settings& s, Image& input, Image* control = nullptr, Image* matte = nullptr,
                                 int bands = 1) {
    // A harness of its own for each call, so no setting or connection of an earlier case can
    // affect this one. A null control or matte is left unconnected, which differs from connecting
    // one and not using it.
    fxtest::OperatorHarness h("ChurnOp", "ChurnPlugIn");
    h.Connect("Input", input);
    if (control) h.Connect(kControl, *control);
    if (matte) h.Connect(kMatte, *matte);
    s.Apply(h);
    return Render(h, s.time, bands);
  }
  // A 40 x 30 input and a control image in use, for the abort and memory
  // tests: every calling-thread step runs.
  void ConnectWithControl() {
    churn.Connect("Input", *small_picture);
    churn.Connect(kControl, *small_control);
    churn.Set("Use control image", 1);
  }
  // Members rather than locals, so the pictures still exist when a test renders after
  // ConnectWithControl has returned.
  fxtest::ImagePtr small_picture = fxtest::TestPicture(40, 30);
  fxtest::ImagePtr small_control = RedRamp(40, 30);
};

// ---- Registration and panel

TEST(ChurnRegistration, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredAs("ChurnOp", fx::OperatorInfoFor("ChurnPlugIn"), 0x80010089u,
                             {.name = "Churn",
                              .short_name = "Chn",
                              .description = "Turbulence",
                              .package = "Tray9",
                              .order_code = 0x01010907u});
}

TEST_F(Churn, DeclaresItsPanelInOrder) {
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  // Labels and ids are gathered in declaration order and compared as a sequence, so swapping two
  // controls fails just as a wrong id does.
  for (const auto& in : churn.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"Speed X direction", FourCC("SpeX")}, {"Speed Y direction", FourCC("SpeY")},
      {"Change speed", FourCC("CSpe")},      {"Turbulence", FourCC("Turb")},
      {"Frequency 1", FourCC("Fre1")},       {"Frequency 2", FourCC("Fre2")},
      {"Seed", FourCC("Seed")},              {"Use matte", FourCC("Matt")},
      {"Use control image", FourCC("Cont")}, {"Soften control", FourCC("Soft")},
      {"", FourCC("Nois")},                  {"Edge wrap", FourCC("Edge")},
      {"Invert matte", FourCC("RevM")},      {"Invert control image", FourCC("RevC")},
      {"Demos", FourCC("Demo")},             {"Reset Churn", FourCC("Rese")},
      {"Input", ImageInputId[0]},            {kControl, ImageInputId[1]},
      {kMatte, ImageInputId[2]}};
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  ASSERT_EQ(churn.Op().Outputs().size(), 1u);
  EXPECT_EQ(churn.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(churn.Op().Outputs()[0]->Label(), "Output");

  // The low limit, the upper end of the displayed range and the default of one slider, in the
  // order in which the tags are compared below.
  struct SliderRow {
    const char* label;
    double low, shown, value;
  };
  const SliderRow sliders[] = {{"Speed X direction", 0, 100, 0}, {"Speed Y direction", 0, 100, 0},
                               {"Change speed", 0, 100, 50},     {"Turbulence", 0, 100, 90},
                               {"Frequency 1", 0, 100, 0},       {"Frequency 2", 0, 100, 15},
                               {"Seed", 1, 9999999, 10000},      {"Soften control", 0, 20, 0}};
  for (const SliderRow& s : sliders) {
    EXPECT_EQ(churn.In(s.label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low), InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  for (const char* box : {"Use matte", "Use control image", "Invert matte", "Invert control image"}) {
    EXPECT_EQ(churn.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(2)}))
        << box;
  }
  // This box lacks the Tag10000006(2) that the four boxes above carry, so it cannot join their
  // loop.
  EXPECT_EQ(churn.In("Edge wrap").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(churn.In("").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Turbulence"), InpComboEntry("Noise")}));
  EXPECT_EQ(churn.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("No change"), InpComboEntry("Style 1"),
                     InpComboEntry("Style 2"), InpComboEntry("Style 3"), InpComboEntry("Style 4"), InpNotify(1),
                     Tag10030001(0)}));
  EXPECT_EQ(churn.In("Reset Churn").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_TRUE(churn.In("Input").Tags().Empty());
  EXPECT_EQ(churn.In(kControl).Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(churn.In(kMatte).Tags(), (TagList{InpOptional(0)}));
  const std::vector<std::string>& log = churn.Op().ConstructionLog();
  // Finding the text at position 0 makes this a prefix test: no entry of the construction log may
  // begin with SetAttrs.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("SetAttrs", 0) == 0; }),
            0);
  EXPECT_EQ(churn.Op().BaseWordA, 2u);
  EXPECT_EQ(churn.Op().BaseWordB, 0u);

  const auto record = churn.Save();
  ASSERT_GE(record.size(), 4u);
  // The record opens with the registered id 0x80010089, low byte first. Loading it back must
  // produce an operator and use up every byte.
  EXPECT_THAT(std::vector<std::uint8_t>(record.begin(), record.begin() + 4), ElementsAre(0x89, 0, 1, 0x80));
  fxtest::LoadResult loaded = churn.Load(record);
  EXPECT_NE(loaded.op, nullptr) << loaded.error;
  EXPECT_EQ(loaded.bytes_left, 0u);
}

// ---- The noise field and the displacement map

TEST(ChurnField, DriftsAndChangesWithTheFrame) {
  // "Speed X direction" 10 at frame 5: 20 pixels to the right.
  const fx::ChurnField still = fx::ChurnFieldOf(10, 0, 0, 0, 15, 0, 1);
  const fx::ChurnField moved = fx::ChurnFieldOf(10, 0, 0, 0, 15, 5, 1);
  EXPECT_EQ(moved.drift_shift_x, 20.0f);
  EXPECT_EQ(moved.drift_shift_y, 0.0f);
  EXPECT_EQ(moved.change_phase, 0.0f);
  // Speed 7.5 gives 3 a frame and 12 at frame 4, and change speed 50 gives 10 a frame and 40. The
  // aspect of 2 leaves the drift alone; it scales only the row coordinate.
  const fx::ChurnField down = fx::ChurnFieldOf(0, 7.5, 50, 0, 15, 4, 2);
  EXPECT_EQ(down.drift_shift_y, 12.0f);
  EXPECT_EQ(down.change_phase, 40.0f);
  // The frequencies are the flame operators' ones, lower first.
  const fx::FlameFrequencies f = fx::FlameFrequenciesOf(0, 15);
  // The two frequencies are passed here in the opposite order to the line above, and the field
  // must come out the same.
  EXPECT_EQ(fx::ChurnFieldOf(0, 0, 0, 15, 0, 0, 1).frequencies.low, f.low);
  EXPECT_EQ(fx::ChurnFieldOf(0, 0, 0, 15, 0, 0, 1).frequencies.high, f.high);

  fx::GradientNoise noise(fx::kTwoPiExact);
  noise.SeedGradients(10000);
  constexpr int kWidth = 160;
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    for (int row : {0, 7, 33}) {
      std::vector<float> before(kWidth), after(kWidth);
      fx::ChurnNoiseRow(noise, still, type, row, kWidth, before.data());
      const float peak = fx::ChurnNoiseRow(noise, moved, type, row, kWidth, after.data());
      EXPECT_EQ(peak, std::max(-1.0f, *std::max_element(after.begin(), after.end())));
      // A drift of 20 means column i now samples the coordinate that column i - 20 had before.
      // Whole numbers of this size subtract exactly in float, so equality can be exact. The first
      // 20 columns show noise that was not in the row before and are left out.
      for (int i = 20; i < kWidth; ++i) ASSERT_EQ(after[i], before[i - 20]) << i;
      // Guards against a row of constant noise, which would pass the shifted comparison without
      // any drift.
      EXPECT_NE(after[5], before[5]);
      if (type == 0) {
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v >= 0; }));
      }
    }
  }
  // Down the rows: 12 pixels at aspect 2 is 6 rows.
  std::vector<float> top(kWidth), lower(kWidth);
  const fx::ChurnField unchanged = fx::ChurnFieldOf(0, 7.5, 0, 0, 15, 0, 2);
  const fx::ChurnField dropped = fx::ChurnFieldOf(0, 7.5, 0, 0, 15, 4, 2);
  // Row 3 without drift samples y = 2 * 3 = 6, and row 9 with a drift of 12 samples 2 * 9 - 12 =
  // 6, so the rows must be identical.
  fx::ChurnNoiseRow(noise, unchanged, 1, 3, kWidth, top.data());
  fx::ChurnNoiseRow(noise, dropped, 1, 9, kWidth, lower.data());
  EXPECT_EQ(lower, top);
}

TEST(ChurnField, ScalesCellsToDisplacementsInPixels) {
  struct Case {
    const char* what;
    float v, peak;
    int type;
    float turbulence;
    float pixels;
  };
  // For plain noise, -12 under a peak of 30 gives -0.4, times 90 * 30 / 60 = -18. The cases with a
  // peak of -0.5 would come out differently if that peak entered the formula. In the last case the
  // product is far above the float range and has to be held to FLT_MAX rather than become
  // infinite.
  const Case cases[] = {
      // "Turbulence" centres the magnitudes: the peak moves by +T M / 60, 0 by -T M / 60.
      {"turbulence at the peak", 30, 30, 0, 90, 45},
      {"turbulence at 0", 0, 30, 0, 90, -45},
      {"turbulence halfway", 15, 30, 0, 90, 0},
      {"noise", -12, 30, 1, 90, -18},
      {"noise at the peak", 30, 30, 1, 60, 30},
      // No positive cell: still scaled, T = 0 still means no displacement.
      {"noise without a positive cell", -12, -0.5f, 1, 90, -18},
      {"noise of a map of zeros", 0, 0, 1, 90, 0},
      {"turbulence of a map of zeros", 0, 0, 0, 90, 0},
      {"no turbulence", 25, 30, 0, 0, 0},
      {"no turbulence, no positive cell", -12, -0.5f, 1, 0, 0},
      {"beyond float", 1e30f, 1e30f, 1, 3e38f, FLT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(fx::ChurnDisplacement(c.v, c.peak, c.type, c.turbulence), c.pixels) << c.what;
  }
}

// ---- The picture

// Every pixel against the reference, exactly, for the noise types, the
// drift, the wrap, the control image, the matte and a pixel aspect other
// than 1.
TEST_F(Churn, EveryPixelFollowsTheReference) {
  struct Case {
    const char* what;
    Settings s;
    bool control = false, matte = false;
    float aspect = 1;
  };
  std::vector<Case> cases;
  // Starts from the default settings and lets the callback change a few. The control and matte
  // flags only decide what is connected; the callback must also switch their use on. Both flags
  // and the aspect have defaults, so most cases name just their changes.
  const auto add = [&](const char* what, auto change, bool control = false, bool matte = false, float aspect = 1) {
    Case c{what, Settings{}, control, matte, aspect};
    change(c.s);
    cases.push_back(c);
  };
  add("defaults", [](Settings&) {});
  add("defaults wrapped at time 2.5", [](Settings& s) { s.edge_wrap = 1; s.time = 2.5; });
  add("moderate", [](Settings& s) { s.Moderate(); s.time = 1; });
  add("moderate noise", [](Settings& s) { s.Moderate().type = 1; s.time = 3; });
  add("drifting, wrapped", [](Settings& s) {
    s.Moderate().turbulence = 60;
    s.speed_x = 10;
    s.speed_y = 4;
    s.edge_wrap = 1;
    s.time = 5.5;
  });
  add("control softened", [](Settings& s) { s.Moderate().use_control = 1; s.soften = 2.5; }, true);
  add("control at softness 0, inverted, wrapped", [](Settings& s) {
    s.Moderate().turbulence = 70;
    s.use_control = s.invert_control = s.edge_wrap = 1;
  }, true);
  add("matte", [](Settings& s) { s.Moderate().use_matte = 1; }, false, true);
  add("matte inverted with control", [](Settings& s) {
    s.Moderate().use_matte = s.invert_matte = s.use_control = 1;
    s.soften = 1;
  }, true, true);
  add("aspect 2, noise, wrapped", [](Settings& s) { s.Moderate().type = 1; s.edge_wrap = 1; s.time = 2; }, false,
      false, 2.0f);

  auto picture = fxtest::TestPicture(64, 48);
  auto control = RedRamp(64, 48);
  auto matte = RedBands(64, 48);
  int wrapped = 0, lost = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One picture serves all the cases, so the aspect is set each time, or a case would inherit it
    // from the one before.
    picture->Aspect = c.aspect;
    Image* ctl = c.control ? control.get() : nullptr;
    Image* mat = c.matte ? matte.get() : nullptr;
    // The reference gets the same null pointers as the render, so unconnected images are treated
    // alike on both sides.
    const Reference ref = Expected(c.s, *picture, ctl, mat);
    const fxtest::ImagePtr out = Render(c.s, *picture, ctl, mat);
    ASSERT_TRUE(out);
    // Fails a case that displaced hardly any pixel within the picture, since equal black pictures
    // would prove little.
    EXPECT_GT(ref.inside, 100);
    wrapped += ref.wrapped;
    lost += ref.lost;
    const std::vector<std::uint8_t> got = fxtest::Bytes(*out);
    for (std::size_t at = 0; at < got.size(); ++at) {
      // The message turns a byte index into a place: byte 261 belongs to pixel 65, which at width
      // 64 is column 1, row 1, and it is byte 1 of that pixel.
      ASSERT_EQ(got[at], ref.bytes[at]) << "pixel " << at / 4 % 64 << "," << at / 4 / 64 << " byte " << at % 4;
    }
  }
  // Counted over all cases, because a single one need not wrap or lose pixels. Without these
  // totals the wrap and the black branch could go untested unnoticed.
  EXPECT_GT(wrapped, 1000);
  EXPECT_GT(lost, 1000);
}

// "Turbulence" 0 leaves the picture in place: inside the border each pixel
// is its own input exactly, whatever the noise. The first row and column and
// the last two blend toward their neighbours as the area sampler's clamps
// make them (pinned through the reference).
TEST_F(Churn, NoTurbulenceLeavesThePictureInPlace) {
  auto picture = fxtest::TestPicture(40, 30);
  for (int type : {0, 1}) {
    for (double f : {0.0, 50.0}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " frequency " << f);
      Settings s;
      s.turbulence = 0;
      s.type = type;
      s.frequency1 = s.frequency2 = f;
      s.time = 3;
      // Three bands here, so rows next to a band boundary are held to exact equality as well.
      const fxtest::ImagePtr out = Render(s, *picture, nullptr, nullptr, 3);
      ASSERT_TRUE(out);
      // Covers rows 1 to 27 of 30 and columns 1 to 37 of 40. The border is left to the byte
      // comparison with the reference below.
      for (int a = 1; a <= 27; ++a) {
        for (int i = 1; i <= 37; ++i) ASSERT_EQ(fxtest::PixelAt(*out, i, a), fxtest::PixelAt(*picture, i, a)) << i << "," << a;
      }
      EXPECT_NE(fxtest::PixelAt(*out, 0, 10), fxtest::PixelAt(*picture, 0, 10));
      EXPECT_EQ(fxtest::Bytes(*out), Expected(s, *picture, nullptr, nullptr).bytes);
    }
  }
}

// A picture of one colour stays that colour wherever its pixels are taken
// from (the sampler's averages may come out one level low); without the
// wrap, pixels pushed off the picture are transparent black.
TEST_F(Churn, AConstantPictureStaysConstant) {
  const Rgba colour{200, 120, 40, 170};
  auto flat = fxtest::MakeImage(48, 36, colour);
  const auto near = [&](Rgba p) {
    return std::abs(p.r - colour.r) <= 1 && std::abs(p.g - colour.g) <= 1 && std::abs(p.b - colour.b) <= 1 &&
           std::abs(p.a - colour.a) <= 1;
  };
  // Both the highest frequency and the highest turbulence of the displayed ranges, so that
  // neighbouring cells pull the quads far out of shape.
  Settings wild;
  wild.frequency1 = 100;
  wild.turbulence = 100;
  for (const Settings& base : {Settings{}, Settings{}.Moderate(), wild}) {
    for (int type : {0, 1}) {
      for (int wrap : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "turbulence " << base.turbulence << " type " << type << " wrap " << wrap);
        Settings s = base;
        s.type = type;
        s.edge_wrap = wrap;
        s.time = 4;
        const fxtest::ImagePtr out = Render(s, *flat, nullptr, nullptr, 3);
        ASSERT_TRUE(out);
        for (int y = 0; y < 36; ++y) {
          for (int x = 0; x < 48; ++x) {
            const Rgba p = fxtest::PixelAt(*out, x, y);
            // Black is accepted only without the wrap. With it, each pixel must show the colour,
            // which also rules out a wrapped pixel that missed the picture.
            ASSERT_TRUE(near(p) || (!wrap && p == Rgba{})) << x << "," << y << " " << p;
          }
        }
      }
    }
  }
}

TEST_F(Churn, ControlImageAndMatteScaleOnlyWhenUsedAndConnected) {
  auto picture = fxtest::TestPicture(40, 30);
  auto white = fxtest::MakeImage(40, 30, Rgba{255, 255, 255, 255});
  auto control = RedRamp(40, 30);
  Settings base;
  base.Moderate().time = 2;
  // The picture with neither image connected is the yardstick: each case below must equal it
  // exactly or be zero throughout.
  const auto plain = fxtest::Bytes(*Render(base, *picture));
  const std::vector<std::uint8_t> black(plain.size(), 0);
  struct Case {
    const char* what;
    Settings s;
    Image* control;
    Image* matte;
    bool plain;  // else transparent black throughout
  };
  Settings use_control = base, inverted = base, use_matte = base, matte_inverted = base, unused = base;
  use_control.use_control = 1;
  inverted.use_control = inverted.invert_control = 1;
  use_matte.use_matte = 1;
  matte_inverted.use_matte = matte_inverted.invert_matte = 1;
  // The invert switches are on while both uses are off, so inversion by itself must have no effect
  // even with images connected.
  unused.invert_control = unused.invert_matte = 1;
  // White has red 255, which leaves the factor at 255. Inverted it becomes 0 and clears all four
  // channels, alpha included.
  const Case cases[] = {
      {"control used, none connected: factor 255", use_control, nullptr, nullptr, true},
      {"matte used, none connected", use_matte, nullptr, nullptr, true},
      {"both connected, neither used", unused, control.get(), control.get(), true},
      {"white control", use_control, white.get(), nullptr, true},
      {"white control inverted", inverted, white.get(), nullptr, false},
      {"white matte", use_matte, nullptr, white.get(), true},
      {"white matte inverted", matte_inverted, nullptr, white.get(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fxtest::Bytes(*Render(c.s, *picture, c.control, c.matte)), c.plain ? plain : black) << c.what;
  }
}

// The displacement map of a render, through the operator's own map code.
std::vector<float> DisplacementMap(const Settings& s, int w, int h) {
  fx::GradientNoise noise(fx::kTwoPiExact);
  noise.SeedGradients(static_cast<int>(s.seed));
  const fx::ChurnField field =
      fx::ChurnFieldOf(static_cast<float>(s.speed_x), static_cast<float>(s.speed_y),
                       static_cast<float>(s.change_speed), static_cast<float>(s.frequency1),
                       static_cast<float>(s.frequency2), static_cast<int>(s.time), 1);
  std::vector<float> map(static_cast<std::size_t>(w) * h);
  float peak = -1;
  // The peaks of all rows are combined before the next loop scales a cell. Scaling row by row with
  // each row's own peak would give different displacements.
  for (int a = 0; a < h; ++a) peak = std::max(peak, fx::ChurnNoiseRow(noise, field, s.type, a, w, &map[a * w]));
  for (float& v : map) v = fx::ChurnDisplacement(v, peak, s.type, static_cast<float>(s.turbulence));
  return map;
}

// A pixel pushed past the right edge takes its colour from near the left
// edge with "Edge wrap", one pushed past the left edge from near the right
// edge; without the wrap both are transparent black.
TEST_F(Churn, EdgeWrapBringsPixelsPushedOffBackFromTheOtherSide) {
  constexpr int kW = 64, kH = 48;
  const Rgba red{250, 0, 0, 255}, green{0, 250, 0, 255}, blue{0, 0, 250, 255};
  // The colour depends on the column alone, so vertical movement cannot change which colour is
  // expected. The outer strips are 16 columns wide, which leaves room for footprints that wrap a
  // few pixels in from the side.
  auto picture = fxtest::MakeImage(kW, kH, [&](int x, int) { return x < 16 ? red : x < kW - 16 ? green : blue; });
  // Within a level of the colour: averages over the area can come out one low.
  const auto near = [](Rgba p, Rgba want) {
    return std::abs(p.r - want.r) <= 1 && std::abs(p.g - want.g) <= 1 && std::abs(p.b - want.b) <= 1 && p.a >= 254;
  };
  int right = 0, left = 0;
  for (double time : {0, 1, 2, 3, 4, 5}) {
    Settings s;
    s.Moderate().turbulence = 60;
    s.time = time;
    const std::vector<float> map = DisplacementMap(s, kW, kH);
    const auto off = Render(s, *picture);
    s.edge_wrap = 1;
    const auto on = Render(s, *picture);
    ASSERT_TRUE(off && on);
    // Stops one row early, because the right edge of the quad is taken from the cell in the row
    // below.
    for (int a = 0; a < kH - 1; ++a) {
      for (int i = 0; i < kW; ++i) {
        // The quad's left and right edges, where the pixel went.
        const float x0 = i + map[a * kW + i] - 1, x1 = i + map[(a + 1) * kW + i];
        // Both ends lie past column 64 and the right one before 76, so after subtracting 64 the
        // footprint stays within columns 0 to 12, inside the red strip.
        const bool past_right = x0 >= kW && x1 >= kW && x1 < kW + 12;
        // The pixel's own position is x0 + 1, because x0 has been lowered by one. It must be
        // negative too, or the render without the wrap would still count the pixel as inside. An
        // x0 of -10 wraps to 54, in the blue strip that starts at 48.
        const bool past_left = x0 > -12 && x1 < 0 && x0 + 1 < 0;
        if (!past_right && !past_left) continue;
        SCOPED_TRACE(::testing::Message() << "time " << time << " pixel " << i << "," << a);
        EXPECT_EQ(fxtest::PixelAt(*off, i, a), Rgba{});
        EXPECT_PRED2(near, fxtest::PixelAt(*on, i, a), past_right ? red : blue);
        ++(past_right ? right : left);
      }
    }
  }
  // Without these counts the test would pass if no pixel met the conditions above.
  EXPECT_GT(right, 10);
  EXPECT_GT(left, 10);
}

// ---- Time and seed

TEST_F(Churn, WholeFramesOnly) {
  auto picture = fxtest::TestPicture(48, 36);
  churn.Connect("Input", *picture);
  churn.Set("Speed X direction", 10);
  // The drift moves 4 pixels a frame, so 2.9 must equal 2.0 while 1.9 and 3.0 belong to other
  // frames and must differ.
  const auto at2 = fxtest::Bytes(*Render(2.0));
  EXPECT_EQ(fxtest::Bytes(*Render(2.9)), at2);
  EXPECT_EQ(fxtest::Bytes(*Render(2.5, 4)), at2);
  EXPECT_NE(fxtest::Bytes(*Render(3.0)), at2);
  EXPECT_NE(fxtest::Bytes(*Render(1.9)), at2);
  // Negative times truncate toward zero too.
  EXPECT_EQ(fxtest::Bytes(*Render(-0.9)), fxtest::Bytes(*Render(0)));
}

// The map changes between frames 0 and 5.
TEST_F(Churn, AFrameRendersTheSameWhateverCameBeforeIt) {
  auto picture = fxtest::TestPicture(48, 36);
  flametest::ExpectAFrameRendersTheSameWhateverCameBeforeIt(
      churn, "ChurnOp", "ChurnPlugIn", *picture, [](fxtest::OperatorHarness& h) { Settings{}.Moderate().Apply(h); },
      5, 0, "Input");
}

TEST(ChurnMismatch, AControlImageOrMatteOfAnotherSizeShowsTheMismatchPictureAndSeedsNothing) {
  auto picture = fxtest::TestPicture(40, 30);
  for (const char* label : {kControl, kMatte}) {
    SCOPED_TRACE(label);
    fxtest::OperatorHarness churn("ChurnOp", "ChurnPlugIn");
    churn.Connect("Input", *picture);
    flametest::ExpectAMatteOfAnotherSizeShowsTheMismatchPicture(churn, *picture, label);
  }
}

// ---- Bands, abort and memory

TEST_F(Churn, TheSamePictureForAnyBandCount) {
  auto picture = fxtest::TestPicture(40, 30);
  auto control = RedRamp(40, 30);
  auto matte = RedBands(40, 30);
  churn.Connect("Input", *picture);
  churn.Connect(kControl, *control);
  churn.Connect(kMatte, *matte);
  Settings s;
  s.Moderate().use_control = s.use_matte = s.edge_wrap = 1;
  s.soften = 2;
  s.speed_x = 3;
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    s.type = type;
    s.Apply(churn);
    const auto reference = fxtest::Bytes(*Render(2.5, 1));
    // The picture has 30 rows, so 30 bands leave one row for each and 81 is more than there are
    // rows.
    for (int bands : {3, 7, 30, 81}) EXPECT_EQ(fxtest::Bytes(*Render(2.5, bands)), reference) << bands;
    fxtest::RunOptions sequential = fxtest::Sequential(5);
    sequential.time = 2.5;
    EXPECT_EQ(fxtest::Bytes(*churn.Run(sequential).image), reference);
  }
}

TEST_F(Churn, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  ConnectWithControl();
  const auto reference = fxtest::Bytes(*Render(1, 3));
  const long images = fxtest::LiveImages();
  // During the softening, the noise pass, the scaling and the warp (30 rows each).
  for (long rows : {5L, 30L + 10L, 60L + 10L, 90L + 10L}) {
    SCOPED_TRACE(rows);
    fxtest::RunOptions options = fxtest::Bands(3);
    options.time = 1;
    options.abort_after_rows = rows;
    fxtest::RunResult result = churn.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.image);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // The same harness must still render normally, so an abort may leave no half-filled state
  // behind.
  EXPECT_EQ(fxtest::Bytes(*Render(1, 3)), reference);
}

// The map, the softened control, the control's table and the input's table
// (two allocations each): any of them failing ends the render with nothing
// handed over and nothing kept.
TEST_F(Churn, AFailedAllocationHandsNothingOver) {
  ConnectWithControl();
  const auto reference = fxtest::Bytes(*Render(0, 2));
  const long images = fxtest::LiveImages();
  // One allocation each for the map and the softened control, two for each of the two tables: six
  // in all, failed in turn. A count of 0 left afterwards shows that the planned failure was really
  // reached.
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE(failing);
    fxtest::FailNothrowAllocation(failing);
    fxtest::RunResult failed = churn.Run(fxtest::Bands(2));
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_TRUE(failed.ok) << failed.error;
    EXPECT_EQ(failed.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // Those six are all a render allocates so.
  fxtest::FailNothrowAllocation(7);
  // With the seventh allocation set to fail, a count of 1 left means that the render made exactly
  // six. The call with 0 then clears the pending failure before anything else can run into it.
  fxtest::RunResult next = churn.Run(fxtest::Bands(2));
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 1);
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(next.image);
  EXPECT_EQ(fxtest::Bytes(*next.image), reference);
}

// ---- Values out of range

TEST_F(Churn, OutOfRangeValuesGiveADefinedPicture) {
  auto picture = fxtest::TestPicture(32, 24);
  auto control = RedRamp(32, 24);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
  };
  // Only completion is asked for here, not particular pixels. The values include ones that do not
  // fit an int or a float, infinities and NaN, which have no defined conversion to int in C++
  // unless they are held to a range first.
  const Case numbers[] = {
      {"Seed", 1e300},           {"Seed", nan},                {"Seed", -5},
      {"Turbulence", 1e30},      {"Turbulence", inf},          {"Turbulence", nan},
      {"Turbulence", -500},      {"Frequency 1", 1e6},         {"Frequency 2", -1e6},
      {"Frequency 1", nan},      {"Speed X direction", 1e30},  {"Speed Y direction", -inf},
      {"Speed X direction", nan}, {"Change speed", 1e30},      {"Change speed", nan},
      {"Soften control", 1e30},  {"Soften control", -3},       {"Soften control", nan},
      {"Soften control", inf},   {"", -1},                     {"Edge wrap", 7}};
  for (bool wrap : {false, true}) {
    for (const Case& c : numbers) {
      fxtest::OperatorHarness h("ChurnOp", "ChurnPlugIn");
      h.Connect("Input", *picture);
      h.Connect(kControl, *control);
      h.Set("Use control image", 1);
      h.Set("Edge wrap", wrap);
      // Set after the fixed controls, so a case for a control already set above, such as the edge
      // wrap of 7, replaces the earlier value.
      h.Set(c.label, c.value);
      // The large frame number multiplies the speeds too, so the offsets become extreme together
      // with the value under test.
      EXPECT_TRUE(Render(h, 1e7, 3)) << c.label << " " << c.value << " wrap " << wrap;
    }
  }
  // A type combo value other than 0 works as "Noise".
  churn.Connect("Input", *picture);
  churn.Set("", 1);
  const auto as_noise = fxtest::Bytes(*Render(2));
  for (double type : {5.0, -3.0}) {
    churn.Set("", type);
    EXPECT_EQ(fxtest::Bytes(*Render(2)), as_noise) << type;
  }

  // The smallest pictures.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 3}, std::pair{2, 2}}) {
    auto tiny = fxtest::MakeImage(w, h, Rgba{10, 20, 30, 40});
    fxtest::OperatorHarness small("ChurnOp", "ChurnPlugIn");
    small.Connect("Input", *tiny);
    small.Connect(kControl, *tiny);
    small.Set("Use control image", 1);
    small.Set("Edge wrap", 1);
    EXPECT_TRUE(Render(small, 3, 4)) << w << "x" << h;
  }
}

// ---- Notifications

using Logged = flametest::UndoLog;
using flametest::Shown;

TEST_F(Churn, DemosSetTheirColumnAsOneNamedUndoStep) {
  struct Demo {
    int entry;
    const char* label;
    double turbulence, frequency1, frequency2;
  };
  const Demo demos[] = {
      {1, "Style 1", 100, 100, 0}, {2, "Style 2", 100, 60, 65}, {3, "Style 3", 20, 10, 60}, {4, "Style 4", 20, 20, 20}};
  for (const Demo& d : demos) {
    SCOPED_TRACE(d.label);
    churn.Doc().ClearLog();
    // The 0.9 shows that the entry is cut to a whole number: 1.9 still selects the first style.
    // The logged value keeps its fraction, because the operator reads it without correcting it.
    churn.Change("Demos", d.entry + 0.9, 4);
    Logged expected;
    expected.Value("Demos", d.entry + 0.9);
    expected.Step(d.label);
    expected.Value("Turbulence", d.turbulence);
    expected.Value("Frequency 1", d.frequency1);
    expected.Value("Frequency 2", d.frequency2);
    expected.End();
    // The notification line comes after the end of the undo step, so the three values are already
    // set when it is logged.
    expected.lines.push_back("NotifyChanged Demos @4");
    EXPECT_THAT(churn.Doc().Log(), ElementsAreArray(expected.lines));
  }
  // "No change" and entries beyond the list set nothing and open no step.
  for (double entry : {0.0, 0.7, 5.0, -1.0}) {
    churn.Doc().ClearLog();
    churn.Change("Demos", entry, 4);
    EXPECT_THAT(churn.Doc().Log(), ElementsAre("SetValueAt Demos " + Shown(entry) + " @4 flag 1", "NotifyChanged Demos @4"));
  }
}

TEST_F(Churn, ResetSetsEveryDefaultInPanelOrder) {
  churn.Doc().ClearLog();
  churn.Change("Reset Churn", 1, 4);
  Logged expected;
  expected.Value("Reset Churn", 1);
  expected.Step("Reset Churn");
  const std::pair<const char*, double> values[] = {
      {"Speed X direction", 0}, {"Speed Y direction", 0}, {"Change speed", 50},   {"Turbulence", 90},
      {"Frequency 1", 0},       {"Frequency 2", 15},      {"Seed", 10000},        {"Use matte", 0},
      {"Use control image", 0}, {"Soften control", 0},    {"", 0},                {"Edge wrap", 0},
      {"Invert matte", 0},      {"Invert control image", 0}};
  for (auto [label, v] : values) expected.Value(label, v);
  expected.Value("Demos", 0, 0);
  expected.End();
  expected.lines.push_back("NotifyChanged Reset Churn @4");
  EXPECT_THAT(churn.Doc().Log(), ElementsAreArray(expected.lines));
  ASSERT_EQ(churn.Doc().UndoSteps().size(), 1u);
  // The fourteen controls and the Demos combo make 15 changes in a single step, so one undo takes
  // the whole reset back.
  EXPECT_EQ(churn.Doc().UndoSteps()[0].changes.size(), 15u);

  // While the document is busy nothing reacts, not even the base.
  churn.Doc().ClearLog();
  // Only the two value changes may reach the log: no undo step is opened, and the NotifyChanged
  // lines seen in the tests above are missing as well.
  churn.Doc().DocumentBusy = 1;
  churn.Change("Reset Churn", 1, 4);
  churn.Change("Demos", 2, 4);
  EXPECT_THAT(churn.Doc().Log(), ElementsAre("SetValueAt Reset Churn 1 @4 flag 1", "SetValueAt Demos 2 @4 flag 1"));
}

// ---- Pinned pictures

TEST(ChurnPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool styled;
    std::uint64_t hash;
  };
  // Both band counts are checked against the same hash, which ties the bytes down without the
  // reference. A change in any rounding that reaches a byte will show here, even one made in the
  // operator and in Expected together.
  for (const Case& c : {Case{false, 6682745797999170246u}, Case{true, 5916384827599380153u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness churn{"ChurnOp", "ChurnPlugIn"};
      churn.Connect("Input", *input);
      fxtest::RunOptions options = fxtest::Bands(bands);
      if (c.styled) {
        // The third style sets turbulence 20 and frequencies 10 and 60 through the notification.
        // The wrap and a drift of 8 pixels at frame 2 are added on top of it.
        churn.Change("Demos", 3);
        churn.Set("Edge wrap", 1);
        churn.Set("Speed X direction", 10);
        options.time = 2.5;
      }
      auto result = churn.Run(options);
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "styled " << c.styled << ", " << bands << " bands";
    }
  }
}

}  // namespace
