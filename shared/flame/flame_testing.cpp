/*
 * Drives an operator through the test harness and judges it by the bytes of its pictures and by
 * how many random draws a render costs. The checks all render through one helper, which records
 * failures with non-fatal expectations and hands the picture back for byte comparison. The draw
 * counter is shared by the operators of the process, so a check resets it before it counts.
 * Controls and connections set on the harness persist from one render to the next, so the order of
 * steps within a check matters.
 */
#include "shared/flame/flame_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/crt.h"
#include "shared/mismatch/size_mismatch.h"

namespace flametest {

using fxtest::Rgba;

// The expectations do not stop the run, so a failed render is recorded here and can still return
// null.
fxtest::ImagePtr RenderWhole(fxtest::OperatorHarness& h, double time, int bands) {
  fxtest::RunOptions options = fxtest::Bands(bands);
  options.time = time;
  fxtest::RunResult result = h.Run(options);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.image) << "nothing handed over";
  if (result.image) {
    EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
  }
  // A member of a local is not moved from implicitly, so the move is spelled out.
  return std::move(result.image);
}

// "%g" keeps six significant digits: 4 gives "4", 1234567 gives "1.23457e+06".
std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

void ExpectTheMatteLimitsTheFlame(fxtest::OperatorHarness& h, const Image& picture, int split, double time,
                                  int least_covered) {
  const int w = picture.Width, height = picture.Height;
  // Only red carries the split; the other channels hold a constant 9, so an operator reading one
  // of them would not reproduce the two halves.
  auto matte = fxtest::MakeImage(w, height, [split](int x, int) { return Rgba{std::uint8_t(x < split ? 255 : 0), 9, 9, 9}; });
  // The reference is rendered with the controls as the caller left them, so no matte may be in
  // effect on entry.
  const auto plain = fxtest::Bytes(*RenderWhole(h, time));
  enum Expect { kPlain, kLeftOnly, kRightOnly };
  struct Case {
    bool connected;
    int use, invert;
    Expect expect;
  };
  for (const Case& c : {Case{false, 1, 0, kPlain}, Case{false, 1, 1, kPlain}, Case{true, 0, 1, kPlain},
                        Case{true, 0, 0, kPlain}, Case{true, 1, 0, kLeftOnly}, Case{true, 1, 1, kRightOnly}}) {
    SCOPED_TRACE(::testing::Message() << "connected " << c.connected << " use " << c.use << " invert " << c.invert);
    if (c.connected) {
      h.Connect("Matte(optional)", *matte);
    } else {
      h.Disconnect("Matte(optional)");
    }
    h.Set("Use matte", c.use);
    h.Set("Invert matte", c.invert);
    const fxtest::ImagePtr out = RenderWhole(h, time);
    ASSERT_TRUE(out);
    if (c.expect == kPlain) {
      EXPECT_EQ(fxtest::Bytes(*out), plain);
      continue;
    }
    int covered_pixels = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < w; ++x) {
        // With split 10, column 3 is covered for kLeftOnly (true == true) but not for kRightOnly
        // (true == false).
        const bool covered = (x < split) == (c.expect == kLeftOnly);
        const Rgba o = fxtest::PixelAt(*out, x, y);
        // The plain bytes are indexed as tightly packed rows of four bytes per pixel; widening y
        // first keeps the product out of int.
        const std::size_t at = 4 * (static_cast<std::size_t>(y) * w + x);
        const Rgba p{plain[at + kRed], plain[at + kGreen], plain[at + kBlue], plain[at + kAlpha]};
        if (!covered) {
          ASSERT_EQ(o, fxtest::PixelAt(picture, x, y)) << x << "," << y;
        } else {
          // A full matte covers as the flame's own alpha does, up to the last
          // level that 255 x 255 / 255 in single precision can cost.
          ASSERT_LE(std::abs(o.r - p.r) + std::abs(o.g - p.g) + std::abs(o.b - p.b) + std::abs(o.a - p.a), 4)
              << x << "," << y;
          // Counts where the plain flame visibly changes the background, so a flame that draws
          // nothing cannot pass the comparison above unnoticed.
          covered_pixels += p != fxtest::PixelAt(picture, x, y);
        }
      }
    }
    // The bound is strict: with least_covered 0, one changed pixel is enough.
    EXPECT_GT(covered_pixels, least_covered);
  }
  // Leaves the harness without a matte for the caller's next check; a failed ASSERT above returns
  // before this point.
  h.Disconnect("Matte(optional)");
  h.Set("Use matte", 0);
  h.Set("Invert matte", 0);
}

// `h` must not yet have rendered normally with its current seed, or the matching matte would find
// the table seeded and draw nothing.
void ExpectAMatteOfAnotherSizeShowsTheMismatchPicture(fxtest::OperatorHarness& h, const Image& picture,
                                                      const char* label) {
  auto short_matte = fxtest::MakeImage(picture.Width, picture.Height - 1, Rgba{255, 0, 0, 255});
  auto matte = fxtest::MakeImage(picture.Width, picture.Height, Rgba{255, 0, 0, 255});
  auto mismatch = fxtest::MakeImage(picture.Width, picture.Height);
  fx::SizeMismatchPicture(*mismatch);
  h.Connect(label, *short_matte);
  crt::testing::ResetRandDraws();
  EXPECT_EQ(fxtest::Bytes(*RenderWhole(h, 1)), fxtest::Bytes(*mismatch));  // "Use matte" is off
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  h.Connect(label, *matte);
  RenderWhole(h, 1);
  // Seeding takes two draws for each of 256 gradients. Seeing them only now shows that the
  // mismatch render left the seeding still to be done.
  EXPECT_EQ(crt::testing::RandDraws(), 512u);
  h.Disconnect(label);
}

// The counter is reset once, so the expected draws accumulate: 512 after the first seeding, 1024
// after the second. The seed that `setup` leaves must not truncate to 3000, or the change below
// would not reseed, and `h` must not have rendered with it before.
void ExpectAFrameRendersTheSameWhateverCameBeforeIt(fxtest::OperatorHarness& h, const char* module,
                                                    const char* registry_id, Image& picture,
                                                    const std::function<void(fxtest::OperatorHarness&)>& setup,
                                                    double late, double early, const char* main_label) {
  Image& background = picture;
  h.Connect(main_label, background);
  setup(h);
  crt::testing::ResetRandDraws();
  const auto at_late = fxtest::Bytes(*RenderWhole(h, late));
  EXPECT_EQ(crt::testing::RandDraws(), 512u);
  const auto at_early = fxtest::Bytes(*RenderWhole(h, early));
  EXPECT_EQ(crt::testing::RandDraws(), 512u);  // no reseed for an earlier time on its own
  // If the two frames were equal, repeating the late one would prove nothing about history.
  EXPECT_NE(at_early, at_late);
  EXPECT_EQ(fxtest::Bytes(*RenderWhole(h, late)), at_late);

  // A new seed shows at once, as a fresh operator renders it.
  h.Set("Seed", 3000.7);
  const auto reseeded = fxtest::Bytes(*RenderWhole(h, late));
  EXPECT_EQ(crt::testing::RandDraws(), 1024u);
  EXPECT_NE(reseeded, at_late);
  // 3000.7 and 3000.2 both truncate to 3000, so the picture and the draw count must stay as they
  // are.
  h.Set("Seed", 3000.2);
  EXPECT_EQ(fxtest::Bytes(*RenderWhole(h, late)), reseeded);
  EXPECT_EQ(crt::testing::RandDraws(), 1024u);
  fxtest::OperatorHarness fresh(module, registry_id);
  fresh.Connect(main_label, background);
  setup(fresh);
  // Set after `setup`, so that it overrides a seed chosen there.
  fresh.Set("Seed", 3000);
  EXPECT_EQ(fxtest::Bytes(*RenderWhole(fresh, late)), reseeded);

  // Reloaded, it renders as it did.
  h.Reload(h.Save());
  h.Connect(main_label, background);
  EXPECT_EQ(fxtest::Bytes(*RenderWhole(h, late)), reseeded);
}

}  // namespace flametest
