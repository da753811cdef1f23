// Test support for the refraction renderer and its operators: a picture
// that shows unwritten pixels, the picture of a flat surface, and checks of
// what the operators built on the lit-surface base share (the light
// controls, the matte, bands and aborts).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/testing/harness.h"
#include "shared/mismatch/size_mismatch.h"

namespace fxtest {

// The test picture with every byte below NewImage's poison (205), so that
// a render without highlight shows any pixel it left unwritten.
inline ImagePtr DimPicture(int w, int h) {
  ImagePtr p = TestPicture(w, h);
  for (std::size_t b = 0; b < p->ByteCount(); ++b) p->Bytes()[b] = static_cast<std::uint8_t>(p->Bytes()[b] * 3 / 4);
  return p;
}

// What a flat surface shows: the inner pixels are the input's own; the
// last inner column and row may lose a level to the sampler's clamp; the
// outer rows and columns copy their neighbours.
inline void ExpectFlatMapping(const Image& in, const Image& out) {
  const int w = in.Width, h = in.Height;
  EXPECT_EQ(PoisonBytes(out), 0);
  for (int i = 1; i <= h - 2; ++i)
    for (int j = 1; j <= w - 2; ++j) {
      const Rgba got = PixelAt(out, j, i), want = PixelAt(in, j, i);
      if (i <= h - 3 && j <= w - 3) {
        ASSERT_EQ(got, want) << j << "," << i;
      } else {
        for (auto [g, e] : {std::pair{got.r, want.r}, {got.g, want.g}, {got.b, want.b}, {got.a, want.a}})
          ASSERT_TRUE(g == e || g + 1 == e) << j << "," << i << ": " << got << " for " << want;
      }
    }
  for (int i = 0; i < h; ++i) {
    ASSERT_EQ(PixelAt(out, 0, i), PixelAt(out, 1, i)) << i;
    ASSERT_EQ(PixelAt(out, w - 1, i), PixelAt(out, w - 2, i)) << i;
  }
  for (int j = 0; j < w; ++j) {
    ASSERT_EQ(PixelAt(out, j, 0), PixelAt(out, j, 1)) << j;
    ASSERT_EQ(PixelAt(out, j, h - 1), PixelAt(out, j, h - 2)) << j;
  }
}

// Connects `image` to the input `label` (disconnects it when null) on
// leaving the scope, so that a check leaves no input on a picture of its
// own behind.
struct ConnectedAtExit {
  OperatorHarness& op;
  const char* label;
  Image* image;
  ~ConnectedAtExit() {
    if (image) {
      op.Connect(label, *image);
    } else {
      op.Disconnect(label);
    }
  }
};

// The lit-surface controls of an operator whose surface the caller has made
// flat, over a transparent black picture of the size of `input` (connected
// again at the end): the highlight is
// c^gloss x brightness x 0.01 x 255 times the light colour (alpha without
// it), c the cosine between the surface normal (0, 0, 1) and the light
// vector (j - x W, i - y H, 1 + z W); then, with the highlight barely on
// over grey 200, contrast 50 halves the picture.
inline void ExpectFlatHighlight(OperatorHarness& op, Image& input, const char* gloss, const char* contrast) {
  const int w = input.Width, h = input.Height;
  const ConnectedAtExit reconnect{op, "Input", &input};
  ImagePtr black = MakeImage(w, h);
  op.Connect("Input", *black);
  op.Set("Red", 1);
  op.Set("Green", 0.5);
  op.Set("Blue", 0.25);
  op.Set("Light brightness", 150);
  op.SetPoint("Light position", 0.25f, 0.75f);
  op.Set("3D light Z position", 0.1);
  op.Set(gloss, 2);
  op.Set(contrast, 100);
  RunResult lit = op.Run(Bands(3));
  ASSERT_TRUE(lit.image) << lit.error;
  const double lz = 1 + 0.1 * w, lx = 0.25 * w, ly = 0.75 * h;
  const auto near = [](int got, double want) { return std::abs(got - std::min(255.0, std::trunc(want))) <= 1; };
  for (int i = 1; i <= h - 2; ++i)
    for (int j = 1; j <= w - 2; ++j) {
      const double c = lz / std::sqrt((j - lx) * (j - lx) + (i - ly) * (i - ly) + lz * lz);
      const double g = c * c * 1.5 * 255;
      const Rgba p = PixelAt(*lit.image, j, i);
      EXPECT_TRUE(near(p.r, g) && near(p.g, g * 0.5) && near(p.b, g * 0.25) && near(p.a, g))
          << j << "," << i << ": " << p << " for " << g;
    }

  ImagePtr grey = MakeImage(w, h, Rgba{200, 200, 200, 200});
  op.Connect("Input", *grey);
  op.Set("Light brightness", 1e-4);
  op.Set(contrast, 50);
  RunResult halved = op.Run(Bands(3));
  ASSERT_TRUE(halved.image) << halved.error;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) EXPECT_EQ(PixelAt(*halved.image, j, i), (Rgba{100, 100, 100, 100})) << j << "," << i;
}

// "Chromatic aberration" steps the depth by 0.04 per unit, and the colour
// passes run only above a depth step of 0.0001: 0.0025 renders as 0,
// 0.003 does not. The caller has made the surface uneven.
inline void ExpectAberrationThreshold(OperatorHarness& op) {
  ImagePtr pictures[3];
  const double values[3] = {0, 0.0025, 0.003};
  for (int k = 0; k < 3; ++k) {
    op.Set("Chromatic aberration", values[k]);
    RunResult r = op.Run(Bands(2));
    ASSERT_TRUE(r.image) << r.error;
    pictures[k] = std::move(r.image);
  }
  op.Set("Chromatic aberration", 0);
  EXPECT_EQ(Bytes(*pictures[0]), Bytes(*pictures[1]));
  EXPECT_NE(Bytes(*pictures[0]), Bytes(*pictures[2]));
}

// "Use matte" and "Invert matte" over `input`, which the caller's uneven
// surface refracts: a black matte flattens the surface, inverted it leaves
// the surface as it is (its weight is exactly 1), and so does a matte left
// unused or unconnected; a matte of another size gives the size-mismatch
// picture.
inline void ExpectMatteFlattens(OperatorHarness& op, Image& input) {
  const ConnectedAtExit unmatted{op, "Matte(optional)", nullptr};
  op.Connect("Input", input);
  RunResult plain = op.Run(Bands(3));
  ASSERT_TRUE(plain.image) << plain.error;
  ImagePtr black = MakeImage(input.Width, input.Height, Rgba{0, 0, 0, 255});
  struct Case {
    bool matte;
    int use, invert;
    bool flat;
  };
  for (const Case& c : {Case{true, 1, 0, true}, Case{true, 1, 1, false}, Case{true, 0, 0, false},
                        Case{true, 0, 1, false}, Case{false, 1, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "matte " << c.matte << ", use " << c.use << ", invert " << c.invert);
    if (c.matte) {
      op.Connect("Matte(optional)", *black);
    } else {
      op.Disconnect("Matte(optional)");
    }
    op.Set("Use matte", c.use);
    op.Set("Invert matte", c.invert);
    RunResult r = op.Run(Bands(3));
    ASSERT_TRUE(r.image) << r.error;
    if (c.flat) {
      ExpectFlatMapping(input, *r.image);
    } else {
      EXPECT_EQ(Bytes(*r.image), Bytes(*plain.image));
    }
  }
  ImagePtr small = MakeImage(input.Width, input.Height - 1, Rgba{255, 255, 255, 255});
  op.Connect("Matte(optional)", *small);
  RunResult mismatch = op.Run(Bands(3));
  ASSERT_TRUE(mismatch.image) << mismatch.error;
  ImagePtr expected = MakeImage(input.Width, input.Height);
  fx::SizeMismatchPicture(*expected);
  EXPECT_EQ(Bytes(*mismatch.image), Bytes(*expected));
  op.Set("Use matte", 0);
  op.Set("Invert matte", 0);
}

// The operator's picture with its current settings is the same for 1, 3
// and 7 bands, one band per row and more bands than rows; returns it.
inline ImagePtr ExpectSameForAnyBands(OperatorHarness& op) {
  RunResult one = op.Run(Bands(1));
  EXPECT_TRUE(one.image) << one.error;
  if (!one.image) return nullptr;
  const int h = one.image->Height;
  for (int bands : {3, 7, h, 2 * h}) {
    RunResult r = op.Run(Bands(bands));
    EXPECT_TRUE(r.image) << r.error;
    if (r.image) {
      EXPECT_EQ(Bytes(*r.image), Bytes(*one.image)) << bands << " bands";
    }
  }
  return std::move(one.image);
}

// Raised at any row of any pass, the abort hands nothing over; the next
// render is whole again and the same as before.
inline void ExpectAbortHandsNothingOver(OperatorHarness& op) {
  RunResult whole = op.Run(Sequential(3));
  ASSERT_TRUE(whole.image) << whole.error;
  const long images = LiveImages();
  for (long rows : {0L, 1L, 7L, 40L}) {
    RunOptions options = Sequential(3);
    options.abort_after_rows = rows;
    RunResult aborted = op.Run(options);
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr) << "abort after " << rows << " rows";
    EXPECT_EQ(LiveImages(), images);
  }
  RunResult again = op.Run(Sequential(3));
  ASSERT_TRUE(again.image) << again.error;
  EXPECT_EQ(Bytes(*again.image), Bytes(*whole.image));
}

}  // namespace fxtest
