/*
 * Checks the panel conversions at their boundaries, then the setters, then ApplyPanel as a whole.
 * The conversion tests are tables of input and expected result, with NaN and huge values among the
 * rows. The setter tests start from chosen flag values, so that a setting left alone can be told
 * from one that was written. The last test fills a whole panel and looks for each value in the
 * state.
 */
#include "warp/meshwarp/panel_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "warp/meshwarp/curve_pairs.h"

namespace meshwarp {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Doubling this overflows to infinity, so KeyIndexAt has to cope with an infinite intermediate
// value as well as an infinite time.
constexpr double kHuge = std::numeric_limits<double>::max();

// The edges lie at quarter steps: 0.2499 gives trunc(0.9998) + 1 = 1, and 0.25 gives trunc(1.0) +
// 1 = 2. At the top, 4999.25 would give 10000 and is held to 9999.
TEST(KeyIndexAt, TruncatesTwiceTheTimeAndKeepsToTheKeyTable) {
  const struct {
    double time;
    int key;
  } cases[] = {
      {0, 1},     {0.2499, 1},  {0.25, 2},    {0.5, 2},     {0.74, 2},       {0.75, 3},  {-0.3, 1},
      {-0.75, 1}, {-1e300, 1},  {kNaN, 1},    {4998.75, 9999}, {4999.25, 9999}, {1e300, 9999},
      {kHuge, 9999}, {std::numeric_limits<double>::infinity(), 9999}, {-std::numeric_limits<double>::infinity(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyIndexAt(c.time), c.key) << c.time;
  // Every key's own time selects it.
  for (int k : {1, 2, 3, 100, 9998, 9999}) EXPECT_EQ(KeyIndexAt(KeyTime(k)), k);
}

TEST(ColourByte, TruncatesAndClamps) {
  // 0.9 x 255 is 229.5 and 0.999 x 255 is 254.745; both lose their fraction, so only 1.0 and above
  // reach 255.
  const std::pair<double, int> cases[] = {{0.9, 229}, {0.3, 76}, {1.0, 255}, {1.5, 255},
                                          {-0.2, 0},  {kNaN, 0}, {kHuge, 255}, {0.999, 254}};
  for (auto [v, byte] : cases) EXPECT_EQ(ColourByte(v), byte) << v;
}

TEST(RoundedInt, AddsAHalfAndTruncatesTowardZero) {
  // Below zero this is not rounding to nearest: -1.6 + 0.5 = -1.1, which truncates to -1.
  const std::pair<double, int> cases[] = {{7.4, 7}, {7.5, 8}, {-0.4, 0}, {-0.6, 0}, {-1.6, -1}, {kNaN, 0}, {kHuge, INT_MAX}};
  for (auto [v, r] : cases) EXPECT_EQ(RoundedInt(v), r) << v;
}

TEST(PanelSettings, RenderModeSetsWiresMaskGroupAndOnBlack) {
  const struct {
    double mode;
    int wires, maskGroup, onBlack;
  } cases[] = {{0, 0, -1, 0}, {1, 0, 4, 0}, {2, 0, 4, 1}, {3, 1, -1, 0}, {3.9, 1, -1, 0}};
  for (const auto& c : cases) {
    ShapeState s;
    // The group 4.7 arrives as 4 in modes 1 and 2, and is replaced by -1 in modes 0 and 3.
    SetRenderMode(s, c.mode, 4.7);
    EXPECT_EQ(s.wires, c.wires) << c.mode;
    EXPECT_EQ(s.maskGroup, c.maskGroup) << c.mode;
    EXPECT_EQ(s.onBlack, c.onBlack) << c.mode;
  }
  // Another mode takes the mask group and leaves the rest.
  ShapeState s;
  // Both flags are set beforehand, so a mode that cleared them would show.
  s.wires = 1;
  s.onBlack = 1;
  SetRenderMode(s, 7, 2);
  EXPECT_EQ(s.renderMode, 7);
  EXPECT_EQ(s.maskGroup, 2);
  EXPECT_EQ(s.wires, 1);
  EXPECT_EQ(s.onBlack, 1);
}

TEST(PanelSettings, WhatToMoveAndViewKeepTheirFlagsForOtherValues) {
  const struct {
    double v;
    int handlesOnly, cpsOnly;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {2.9, 1, 0}, {3, 1, 1}, {-1, 1, 1}};
  for (const auto& c : cases) {
    ShapeState s;
    // No handled value leaves both flags at 1, so the rows for 3 and -1 prove that nothing was
    // written.
    s.handlesOnly = 1;
    s.cpsOnly = 1;
    SetWhatToMove(s, c.v);
    EXPECT_EQ(s.handlesOnly, c.handlesOnly) << c.v;
    EXPECT_EQ(s.cpsOnly, c.cpsOnly) << c.v;
  }
  ShapeState s;
  // One state runs through all the rows, so a rejected value must show the view of the row before:
  // 2.0 keeps 1, and -1.0 keeps 0.
  for (auto [v, view] : {std::pair{1.0, 1}, {2.0, 1}, {0.5, 0}, {-1.0, 0}, {1.99, 1}}) {
    SetView(s, v);
    EXPECT_EQ(s.view, view) << v;
  }
  // The current curve belongs to the viewed set: only a change of view
  // leaves none.
  Curve curve;
  // The view is 1 here, left by the last row above. So 1.0 is no change, 7.0 is rejected, and 0.0
  // is the first real change.
  s.current = &curve;
  for (auto [v, kept] : {std::pair{1.0, true}, {7.0, true}, {0.0, false}}) {
    SetView(s, v);
    EXPECT_EQ(s.current != nullptr, kept) << v;
  }
}

TEST(PanelSettings, ApplyPanelConvertsEveryValue) {
  ShapeState s;
  // A marker value, which shows that the fourth byte survives ApplyPanel.
  s.sourceColour.fourth = 17;
  PanelValues p;
  p.viewAndMove = 1;
  p.maskGroup = 3.9;
  p.renderMode = 1;
  p.hideOther = 1;
  p.sourceColour = {0.9, 0.3, 1.5};
  p.destColour = {0.3, 0.3, 0.9};
  p.warpDirection = 2.7;
  p.imageFillOption = 2;
  p.underSample = 7.9;
  p.mixMapOnly = 1;
  p.currentGroup = 5;
  p.highlightCurrentGroup = 0;
  p.whatToMove = 2;
  p.timeFair = 1;
  p.drawArrows = 1;
  p.maskSoftness = 7.5;
  p.clearTheScreen = 1;
  for (int g = 0; g < kGroupCount; ++g) {
    // The values differ from group to group, so one stored at the wrong index would be noticed.
    p.move[g] = 0.1 * g;
    p.mix[g] = 1 - 0.1 * g;
    p.width[g] = 100.0 * g;
  }
  ApplyPanel(s, p, true);
  EXPECT_EQ(s.view, 1);
  EXPECT_EQ(s.maskGroup, 3);
  EXPECT_EQ(s.hideOther, 1);
  EXPECT_EQ(s.sourceColour, (CurveColour{229, 76, 255, 17}));
  EXPECT_EQ(s.destColour, (CurveColour{76, 76, 229, 255}));
  EXPECT_EQ(s.direction, 2);
  EXPECT_EQ(s.fillMode, 2);
  EXPECT_EQ(s.underSampleStep, 7);
  EXPECT_EQ(s.draft, 1);
  EXPECT_EQ(s.mixMapOnly, 1);
  EXPECT_EQ(s.currentGroup, 5);
  EXPECT_EQ(s.highlightCurrentGroup, 0);
  EXPECT_EQ(s.handlesOnly, 1);
  EXPECT_EQ(s.cpsOnly, 0);
  EXPECT_EQ(s.timeFair, 1);
  EXPECT_EQ(s.drawArrows, 1);
  EXPECT_EQ(s.maskSoftness, 8);
  EXPECT_EQ(s.clearScreen, 1);
  for (int g = 0; g < kGroupCount; ++g) {
    EXPECT_EQ(s.groupMove[g], static_cast<float>(0.1 * g));
    EXPECT_EQ(s.groupMix[g], static_cast<float>(1 - 0.1 * g));
    // Repeats the scaling in double before narrowing, as ApplyPanel does, so that exact comparison
    // holds.
    EXPECT_EQ(s.groupWidth[g], static_cast<float>(100.0 * g * 0.01));
  }
  // Same panel again, to show that draft is cleared as well as set.
  ApplyPanel(s, p, false);
  EXPECT_EQ(s.draft, 0);
}

}  // namespace
}  // namespace meshwarp
