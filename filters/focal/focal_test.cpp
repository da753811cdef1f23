#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "filters/focal/focal_kernel.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;

constexpr Rgba kMarker{255, 100, 100, 255};

Rgba Grey(int v, int a = 255) {
  const auto b = static_cast<std::uint8_t>(v);
  return Rgba{b, b, b, static_cast<std::uint8_t>(a)};
}

using fxtest::Pixels;

struct FocalTest : ::testing::Test {
  fxtest::OperatorHarness focal{"FocalOp", "FocalPlugIn"};

  // Renders with the given images (the background may be null); the inputs
  // keep what was set before.
  fxtest::ImagePtr Render(Image& input, Image& control, Image* background = nullptr,
                          const fxtest::RunOptions& options = {}) {
    focal.Connect("Input", input);
    focal.Connect("Control", control);
    if (background) {
      focal.Connect("Background(optional)", *background);
    } else {
      focal.Disconnect("Background(optional)");
    }
    fxtest::RunResult result = focal.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
  // The backing colour (0..1 per component) and the noise allowance.
  void Backing(double red, double green, double blue, double noise) {
    focal.Set("Red", red);
    focal.Set("Green", green);
    focal.Set("Blue", blue);
    focal.Set("Saturation noise", noise);
  }
};

// ---- The layered method by another route, for Controls that are all grey
// (so that every pixel is fully keyed in): depth = the 5x5 maximum of the red,
// quantised; each level extracted into a full plane, spread tap by tap from
// every covered element, vertically and then horizontally, and summed without
// limit; then the composite.
std::vector<Rgba> Reference(const Image& in, const Image& control, const Image* back, float focus, float radius,
                            int step) {
  const int w = in.Width, h = in.Height;
  const int f = std::max(0, static_cast<int>(focus * 2.55 + 0.5));
  const float k = radius * static_cast<float>(w) / 255;
  std::vector<int> depth(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = 0;
      for (int ny = std::max(y - 2, 0); ny <= std::min(y + 2, h - 1); ++ny) {
        for (int nx = std::max(x - 2, 0); nx <= std::min(x + 2, w - 1); ++nx)
          v = std::max<int>(v, control.Pixel(nx, ny)[kRed]);
      }
      depth[y * w + x] = step > 1 ? step * (v / step) : v;
    }
  }
  using Plane = std::vector<std::array<long, 4>>;
  Plane sum(w * h);
  for (int d = 0; d < 256; ++d) {
    if (std::find(depth.begin(), depth.end(), d) == depth.end()) continue;
    const fx::FocalKernel kernel = fx::MakeFocalKernel(static_cast<float>(std::abs(d - f)) * k);
    Plane level(w * h), down(w * h), across(w * h);
    for (int i = 0; i < w * h; ++i) {
      if (depth[i] != d) continue;
      const std::uint8_t* p = in.Pixel(i % w, i / w);
      level[i] = {long{p[kRed]} << 6, long{p[kGreen]} << 6, long{p[kBlue]} << 6, 255 << 6};
    }
    auto spread = [&](const Plane& from, Plane& to, int dx, int dy) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (from[y * w + x][3] == 0) continue;
          for (int i = -(kernel.count - 1); i < kernel.count; ++i) {
            const int tx = x + i * dx, ty = y + i * dy;
            if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
            for (int c = 0; c < 4; ++c) to[ty * w + tx][c] += (from[y * w + x][c] * kernel.taps[std::abs(i)]) >> 14;
          }
        }
      }
    };
    spread(level, down, 0, 1);
    spread(down, across, 1, 0);
    for (int i = 0; i < w * h; ++i) {
      for (int c = 0; c < 4; ++c) sum[i][c] += across[i][c];
    }
  }
  std::vector<Rgba> out;
  for (int i = 0; i < w * h; ++i) {
    auto byte = [](long v) { return static_cast<int>(v >= 0x4000 ? 255 : v >> 6); };
    const int r = byte(sum[i][0]), g = byte(sum[i][1]), b = byte(sum[i][2]), a = byte(sum[i][3]);
    if (!back) {
      out.push_back(Rgba{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a)});
      continue;
    }
    const Rgba q = fxtest::PixelAt(*back, i % w, i / w);
    auto over = [a](int v, int under) {
      return static_cast<std::uint8_t>(std::min(255, (v * 255 + under * (255 - a)) / 255));
    };
    out.push_back(Rgba{over(r, q.r), over(g, q.g), over(b, q.b), over(a, q.a)});
  }
  return out;
}

fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::srand(seed);
  return fxtest::MakeImage(width, height, [](int, int) {
    auto byte = [] { return static_cast<std::uint8_t>(crt::rand() & 0xFF); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

// Greys in blocks of 3x3, each block one of a few depths.
fxtest::ImagePtr BlockDepths(int width, int height, unsigned seed) {
  static constexpr int kDepths[] = {0, 7, 40, 90, 128, 131, 200, 255};
  crt::srand(seed);
  std::vector<int> blocks((width / 3 + 1) * (height / 3 + 1));
  for (int& b : blocks) b = kDepths[crt::rand() % 8];
  return fxtest::MakeImage(width, height,
                           [&](int x, int y) { return Grey(blocks[(y / 3) * (width / 3 + 1) + x / 3]); });
}

// ---- Construction

TEST_F(FocalTest, InputsAsThePanelShowsThem) {
  const Operator& op = focal.Op();
  struct Expected {
    const char* label;
    std::uint32_t id;
    TagList tags;
  };
  const Expected expected[] = {
      {"Focus level",
       FourCC("Focu"),
       {InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(100), InpDefault(50)}},
      {"Radius", FourCC("Radi"), {InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(0.2), InpDefault(0.02)}},
      {"Depth", FourCC("Dept"), {InpPanelControl(SliderControl), InpLowLimit(1), InpRangeHigh(25), InpDefault(5)}},
      {"Red",
       FourCC("Redd"),
       {InpPanelControl(ColourControl), InpGroupTitle("Background color"), InpGroup(1), InpGroupIndex(0),
        InpLowLimit(0), InpHighLimit(1), InpDefault(1)}},
      {"Green",
       FourCC("Gree"),
       {InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(1), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}},
      {"Blue",
       FourCC("Blue"),
       {InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}},
      {"Saturation noise",
       FourCC("Nois"),
       {InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(100), InpDefault(5)}},
      {"View",
       FourCC("View"),
       {InpPanelControl(ComboControl), InpComboEntry("Result"), InpComboEntry("Matte"), InpComboEntry("Depth map")}},
      {"Input", 0x01706EC9, {}},
      {"Control", 0x02706EC9, {}},
      {"Background(optional)", 0x03706EC9, {InpOptional(0)}},
  };
  ASSERT_EQ(op.Inputs().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(op.Inputs()[i]->Label(), expected[i].label);
    EXPECT_EQ(op.Inputs()[i]->Id(), expected[i].id);
    EXPECT_EQ(op.Inputs()[i]->Type(), i < 8 ? NumberType : ImageType);
    EXPECT_EQ(op.Inputs()[i]->Tags(), expected[i].tags);
  }
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Image");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
}

// ---- Kernels

TEST(FocalKernel, TapsOfKnownRadii) {
  struct Case {
    float r;
    std::vector<int> taps;
  };
  const Case cases[] = {
      {0, {16384}},      {0.5f, {16384}},  // the second tap truncates to 0
      {1, {16028, 178}}, {2, {9804, 3182, 108}}, {3, {6542, 3965, 884, 72}}, {5, {3930, 3278, 1910, 776, 220, 43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    const fx::FocalKernel k = fx::MakeFocalKernel(c.r);
    EXPECT_EQ(std::vector<int>(k.taps, k.taps + k.count), c.taps);
  }
}

TEST(FocalKernel, TapsSumToOneForEveryRadius) {
  const float radii[] = {1e-30f, 0.01f,        0.7f, 1.5f, 7.3f,
                         42,     199.9f,       200,  1e9f, std::numeric_limits<float>::infinity(),
                         -3,     std::nanf("")};
  for (float r : radii) {
    SCOPED_TRACE(r);
    const fx::FocalKernel k = fx::MakeFocalKernel(r);
    ASSERT_GE(k.count, 1);
    ASSERT_LE(k.count, fx::kMaxFocalTaps);
    int sum = k.taps[0];
    for (int i = 1; i < k.count; ++i) {
      EXPECT_GT(k.taps[i], 0);
      EXPECT_LE(k.taps[i], k.taps[i - 1]);
      sum += 2 * k.taps[i];
    }
    EXPECT_EQ(sum, 16384);
  }
  EXPECT_EQ(fx::MakeFocalKernel(1e9f).count, fx::MakeFocalKernel(200).count);
  EXPECT_EQ(fx::MakeFocalKernel(std::nanf("")).count, 1);
}

// ---- The picture

TEST_F(FocalTest, RadiusZeroGivesTheInputPremultipliedByTheMatte) {
  // Backing blue, noise 5%: t = 0.95. Grey 100 is keyed in fully; the tinted
  // pixel (110, 100, 100) has s = 10/110 and matte trunc((1 - s/t) * 255) =
  // 230 and takes the depth of its grey neighbours; pure blue (saturation 1)
  // is keyed out and becomes a marker, which is never drawn.
  Backing(0, 0, 1, 5);
  focal.Set("Radius", 0);
  auto control = fxtest::MakeImage(7, 5, [](int x, int y) {
    if (x == 3 && y == 2) return Rgba{110, 100, 100, 255};
    if (x == 6 && y == 4) return Rgba{0, 0, 255, 255};
    return Grey(100);
  });
  auto input = RandomImage(7, 5, 3);
  auto back = RandomImage(7, 5, 4);
  auto premultiplied = [&](int x, int y) {
    const Rgba p = fxtest::PixelAt(*input, x, y);
    const int c = x == 3 && y == 2 ? 230 : x == 6 && y == 4 ? 0 : 255;
    return Rgba{std::uint8_t(p.r * c / 255), std::uint8_t(p.g * c / 255), std::uint8_t(p.b * c / 255), std::uint8_t(c)};
  };
  auto alone = Render(*input, *control);
  ASSERT_TRUE(alone);
  auto over = Render(*input, *control, back.get());
  ASSERT_TRUE(over);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const Rgba p = premultiplied(x, y);
      EXPECT_EQ(fxtest::PixelAt(*alone, x, y), p);
      const Rgba q = fxtest::PixelAt(*back, x, y);
      auto mix = [&](int v, int under) { return std::uint8_t(std::min(255, (v * 255 + under * (255 - p.a)) / 255)); };
      EXPECT_EQ(fxtest::PixelAt(*over, x, y), (Rgba{mix(p.r, q.r), mix(p.g, q.g), mix(p.b, q.b), mix(p.a, q.a)}));
    }
  }
  EXPECT_EQ(fxtest::PixelAt(*alone, 6, 4), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(fxtest::PixelAt(*over, 6, 4), fxtest::PixelAt(*back, 6, 4));
}

TEST_F(FocalTest, UniformLevelLosesALevelToTruncatedTaps) {
  // Focus 0, Radius 0.25 of 8 pixels: the level 255 is blurred with r = 2.
  // Each tap's share is truncated, so a fully covered white pixel comes out
  // 254, not 255; the border rows and columns lose the taps outside.
  focal.Set("Focus level", 0);
  focal.Set("Radius", 0.25);
  auto control = fxtest::MakeImage(8, 8, Grey(255));
  auto input = fxtest::MakeImage(8, 8, Grey(255));
  auto out = Render(*input, *control);
  ASSERT_TRUE(out);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int edges = (x == 0 || x == 7) + (y == 0 || y == 7);
      const int inner = (x == 1 || x == 6) + (y == 1 || y == 6);
      if (inner > 0) continue;
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const int expected[] = {254, 203, 162};
      EXPECT_EQ(fxtest::PixelAt(*out, x, y), Grey(expected[edges], expected[edges]));
    }
  }
}

TEST_F(FocalTest, MatchesTheLayeredReference) {
  struct Case {
    int width, height;
    float focus, radius;
    int step;
    bool background;
  };
  const Case cases[] = {
      {23, 17, 0, 0.05f, 1, false},     {23, 17, 40, 0.3f, 5, true}, {23, 17, 100, 2.0f, 1, true},
      {16, 9, 51.4f, 0.02f, 25, false}, {1, 1, 0, 1, 1, true},       {1, 7, 0, 5, 1, false},
      {7, 1, 20, 3, 2, false},
  };
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " focus " << c.focus << " radius " << c.radius
                                    << " step " << c.step);
    auto control = BlockDepths(c.width, c.height, ++seed);
    auto input = RandomImage(c.width, c.height, ++seed);
    auto back = RandomImage(c.width, c.height, ++seed);
    focal.Set("Focus level", c.focus);
    focal.Set("Radius", c.radius);
    focal.Set("Depth", c.step);
    auto out = Render(*input, *control, c.background ? back.get() : nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(Pixels(*out),
              Reference(*input, *control, c.background ? back.get() : nullptr, c.focus, c.radius, c.step));
  }
}

TEST_F(FocalTest, DepthStepMergesLevels) {
  // Focus 2 gives level 5. With Depth 5 the depths 7 and 9 both become 5, in
  // focus; with Depth 1 they stay two levels, each blurred.
  focal.Set("Focus level", 2);
  focal.Set("Radius", 30);
  auto control = fxtest::MakeImage(12, 6, [](int x, int) { return Grey(x < 6 ? 7 : 9); });
  auto input = RandomImage(12, 6, 8);
  focal.Set("Depth", 5);
  auto merged = Render(*input, *control);
  ASSERT_TRUE(merged);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 12; ++x) {
      const Rgba p = fxtest::PixelAt(*input, x, y);
      EXPECT_EQ(fxtest::PixelAt(*merged, x, y), (Rgba{p.r, p.g, p.b, 255}));
    }
  }
  focal.Set("Depth", 1);
  auto apart = Render(*input, *control);
  ASSERT_TRUE(apart);
  EXPECT_NE(Pixels(*apart), Pixels(*merged));
  EXPECT_EQ(Pixels(*apart), Reference(*input, *control, nullptr, 2, 30, 1));
}

TEST_F(FocalTest, OverlappingLevelsAddTheirColours) {
  // The right half (depth 255) is blurred over the sharp left half (depth 0,
  // in focus): next to the edge the sharp pixels take the blurred red on top
  // of their own colour and saturate their alpha, while the blurred side
  // there is partly transparent.
  focal.Set("Focus level", 0);
  focal.Set("Radius", 0.5);
  focal.Set("Depth", 1);
  auto control = fxtest::MakeImage(16, 1, [](int x, int) { return Grey(x < 8 ? 0 : 255); });
  // The 5x5 rule moves the edge two pixels to the left: depth 255 from x = 6.
  auto input = fxtest::MakeImage(16, 1, [](int x, int) {
    return x < 6 ? Rgba{100, 100, 100, 255} : Rgba{200, 0, 0, 255};
  });
  auto out = Render(*input, *control);
  ASSERT_TRUE(out);
  const Rgba sharp = fxtest::PixelAt(*out, 5, 0);
  EXPECT_GT(sharp.r, 100);
  EXPECT_EQ(sharp.g, 100);
  EXPECT_EQ(sharp.a, 255);
  EXPECT_LT(fxtest::PixelAt(*out, 6, 0).a, 255);
}

TEST_F(FocalTest, WithoutBackgroundColourNeverExceedsAlpha) {
  // Square rings one pixel wide about the centre, ring k of the Control at
  // depth `step` x max(0, k - `skip`), all in front of the focus at 0; the
  // 5x5 rule gives ring k the depth of ring k + 2. The rings' blurs overlap
  // on the centre, which saturates there. Colour stays within alpha
  // everywhere: an alpha sum that wrapped would fall below the colour.
  struct Case {
    const char* what;
    int half;  // the image is 2 half + 1 pixels square
    int step, skip;
    double radius;  // r = 2.1 k for the first, 2.4 k for the second
  };
  const Case cases[] = {
      {"nearly two coverages on the centre", 20, 10, 0, 54.0 / 41},
      // The centre in focus and ring k blurred with r = 2.4 k: more than four
      // full coverages, 16320 each, add up on the centre, past 16 bits.
      {"more than four coverages on the centre", 60, 1, 2, 612.0 / 121},
  };
  focal.Set("Focus level", 0);
  focal.Set("Depth", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    focal.Set("Radius", c.radius);
    const int side = 2 * c.half + 1;
    auto control = fxtest::MakeImage(side, side, [&](int x, int y) {
      return Grey(c.step * std::max(0, std::max(std::abs(x - c.half), std::abs(y - c.half)) - c.skip));
    });
    auto input = fxtest::MakeImage(side, side, Rgba{255, 128, 0, 255});
    auto out = Render(*input, *control);
    ASSERT_TRUE(out);
    for (const Rgba p : Pixels(*out)) {
      ASSERT_LE(p.r, p.a) << p;
      ASSERT_LE(p.g, p.a) << p;
      ASSERT_LE(p.b, p.a) << p;
    }
    const Rgba centre = fxtest::PixelAt(*out, c.half, c.half);
    EXPECT_EQ(centre.a, 255);
    EXPECT_GT(centre.g, 200);
  }
}

// ---- Keying and the early views

TEST_F(FocalTest, DepthMapViewShowsTheRebuiltDepthsAndMarkers) {
  // Blue backing around a grey block of depth 60 (columns 2-4) and 90
  // (columns 5-7), a tinted pixel next to the block and one far from it.
  // Keyed-in pixels take the deepest fully keyed pixel within two pixels;
  // the backing and the far pixel become markers.
  Backing(0, 0, 1, 5);
  focal.Set("View", 2);
  auto block = [](int x, int y) { return x >= 2 && x <= 7 && y >= 2 && y <= 5; };
  auto control = fxtest::MakeImage(14, 8, [&](int x, int y) {
    if ((x == 9 && y == 4) || (x == 12 && y == 0)) return Rgba{110, 100, 100, 255};
    if (block(x, y)) return Grey(x < 5 ? 60 : 90);
    return Rgba{0, 0, 255, 255};
  });
  auto input = RandomImage(14, 8, 2);
  auto out = Render(*input, *control);
  ASSERT_TRUE(out);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 14; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      Rgba expected = kMarker;
      if (block(x, y)) expected = Grey(x == 2 ? 60 : 90);
      if (x == 9 && y == 4) expected = Grey(90);
      EXPECT_EQ(fxtest::PixelAt(*out, x, y), expected);
    }
  }
}

TEST_F(FocalTest, MatteViewShowsTheMatteOpaque) {
  // A black backing keys like a barely blue one: its maximum is held off 0
  // before its saturation is taken, which makes it 1.
  for (const double blue : {1.0, 0.0}) {
    SCOPED_TRACE(blue);
    Backing(0, 0, blue, 5);
    focal.Set("View", 1);
    auto control = fxtest::MakeImage(3, 1, {Grey(100), Rgba{110, 100, 100, 7}, Rgba{0, 0, 255, 0}});
    auto input = RandomImage(3, 1, 2);
    auto out = Render(*input, *control);
    ASSERT_TRUE(out);
    EXPECT_THAT(Pixels(*out), ElementsAre(Grey(255), Grey(230), Grey(0)));
  }
}

TEST_F(FocalTest, DefaultWhiteBackingKeepsOnlyExactGreys) {
  // White has saturation 0, so t is 1e-6: the slightest tint keys a pixel out.
  focal.Set("View", 1);
  auto control = fxtest::MakeImage(3, 1, {Grey(128), Rgba{128, 128, 127, 255}, Grey(0)});
  auto input = RandomImage(3, 1, 2);
  auto out = Render(*input, *control);
  ASSERT_TRUE(out);
  EXPECT_THAT(Pixels(*out), ElementsAre(Grey(255), Grey(0), Grey(255)));
}

TEST_F(FocalTest, RedBackingNeverLendsItsRedAsDepth) {
  // Keyed pixels within two pixels of a red backing take the depth of the
  // grey, not the backing's red 255.
  Backing(1, 0, 0, 5);
  focal.Set("View", 2);
  auto control = fxtest::MakeImage(8, 3, [](int x, int) { return x < 4 ? Grey(80) : Rgba{255, 0, 0, 255}; });
  auto input = RandomImage(8, 3, 2);
  auto out = Render(*input, *control);
  ASSERT_TRUE(out);
  const std::vector<Rgba> pixels = Pixels(*out);
  for (int y = 0; y < 3; ++y) {
    EXPECT_THAT(std::vector<Rgba>(pixels.begin() + 8 * y, pixels.begin() + 8 * y + 8),
                ElementsAre(Grey(80), Grey(80), Grey(80), Grey(80), kMarker, kMarker, kMarker, kMarker));
  }
}

// ---- Failures

TEST_F(FocalTest, ImagesOfAnotherSizeGiveTheMismatchPicture) {
  auto input = RandomImage(9, 6, 1);
  auto fits = fxtest::MakeImage(9, 6, Grey(100));
  auto narrow = fxtest::MakeImage(8, 6, Grey(100));
  auto picture = fxtest::MakeImage(9, 6);
  fx::SizeMismatchPicture(*picture);
  auto control_off = Render(*input, *narrow, fits.get());
  auto background_off = Render(*input, *fits, narrow.get());
  ASSERT_TRUE(control_off && background_off);
  EXPECT_EQ(fxtest::Bytes(*control_off), fxtest::Bytes(*picture));
  EXPECT_EQ(fxtest::Bytes(*background_off), fxtest::Bytes(*picture));
}

TEST_F(FocalTest, UnconnectedControlHandsNothingOver) {
  auto input = RandomImage(4, 4, 1);
  focal.Connect("Input", *input);
  Request request;
  focal.Op().Process(&request);
  EXPECT_EQ(request.OutputData(focal.Op().Outputs()[0].get()), nullptr);
  EXPECT_FALSE(focal.Run().ok);  // the host refuses the request anyway
}

// Each band works on its own rows of the planes: more bands than rows, or
// bands running at once, give the one-band picture, in every view and with a
// background.
TEST_F(FocalTest, SamePictureForAnyBandCount) {
  auto control = BlockDepths(23, 17, 9);
  auto input = RandomImage(23, 17, 10);
  auto background = RandomImage(23, 17, 11);
  focal.Set("Radius", 0.3);
  focal.Set("Depth", 1);
  for (int view : {0, 1, 2}) {
    focal.Set("View", view);
    auto one = Render(*input, *control, background.get(), fxtest::Sequential(1));
    ASSERT_TRUE(one);
    for (const auto& options : {fxtest::Bands(2), fxtest::Bands(7), fxtest::Bands(40), fxtest::RunOptions{}}) {
      auto out = Render(*input, *control, background.get(), options);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one)) << "view " << view;
    }
  }
}

TEST_F(FocalTest, AbortHandsNothingOverAndTheNextRenderStartsAfresh) {
  focal.Set("Radius", 0.2);
  auto control = BlockDepths(20, 12, 5);
  auto input = RandomImage(20, 12, 6);
  auto whole = Render(*input, *control);
  ASSERT_TRUE(whole);
  const long images = fxtest::LiveImages();
  for (long rows : {0L, 5L, 40L, 120L}) {
    SCOPED_TRACE(rows);
    fxtest::RunOptions options;
    options.abort_after_rows = rows;
    EXPECT_EQ(Render(*input, *control, nullptr, options), nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  auto again = Render(*input, *control);
  ASSERT_TRUE(again);
  EXPECT_EQ(fxtest::Bytes(*again), fxtest::Bytes(*whole));
}

TEST_F(FocalTest, MemoryRunningOutHandsNothingOver) {
  // The render's allocations in order: the two level planes with the
  // neighbourhood maxima, the sum, the kernels with the bands' tallies.
  auto control = BlockDepths(10, 10, 5);
  auto input = RandomImage(10, 10, 6);
  const long images = fxtest::LiveImages();
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    fxtest::FailNothrowAllocation(failing);
    EXPECT_EQ(Render(*input, *control), nullptr);
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  fxtest::FailNothrowAllocation(4);
  EXPECT_TRUE(Render(*input, *control));
  fxtest::FailNothrowAllocation(0);
}

}  // namespace

// ---- Pinned pictures: any change to the arithmetic shows here

TEST(FocalPinned, HashesOfTheTestPicture) {
  const int w = 96, h = 64;
  auto input = fxtest::TestPicture(w, h);
  auto background = fxtest::MakeImage(w, h, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(40 + x), static_cast<std::uint8_t>(200 - y), 90,
                static_cast<std::uint8_t>(x < 20 ? 100 : 255)};
  });
  // A depth ramp painted over a blue backing, with a tinted rim that keys
  // in partly.
  auto control = fxtest::MakeImage(w, h, [](int x, int y) {
    const int dx = x - 44, dy = y - 30, r2 = dx * dx + 2 * dy * dy;
    if (r2 > 34 * 34) return Rgba{0, 0, 255, 255};
    const auto v = static_cast<std::uint8_t>((x * 3 + y * 2) % 256);
    if (r2 > 30 * 30) return Rgba{v, v, static_cast<std::uint8_t>(std::min(255, v + 60)), 255};
    return Grey(v);
  });
  struct Case {
    double focus, radius, depth;
    int view;
    bool with_background;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {50, 0.02, 5, 0, false, 6393768411289826620u},
      {20, 0.12, 1, 0, true, 4071845694642729252u},
      {70, 0.05, 3, 1, false, 15839931836156623047u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness focal{"FocalOp", "FocalPlugIn"};
      focal.Connect("Input", *input);
      focal.Connect("Control", *control);
      if (c.with_background) focal.Connect("Background(optional)", *background);
      focal.Set("Red", 0);
      focal.Set("Green", 0);
      focal.Set("Blue", 1);
      focal.Set("Focus level", c.focus);
      focal.Set("Radius", c.radius);
      focal.Set("Depth", c.depth);
      focal.Set("View", c.view);
      auto result = focal.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash)
          << "focus " << c.focus << " radius " << c.radius << " view " << c.view << ", " << bands << " bands";
    }
  }
}
