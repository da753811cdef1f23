/*
 * Turns the raw doubles of the operator's panel into the integer, float and byte fields of a
 * ShapeState. ApplyPanel is the whole-panel path: it hands the coupled settings to SetView,
 * SetRenderMode, SetColour and SetWhatToMove, and converts the rest itself. Most values are
 * truncated, so a fraction selects the setting below it. KeyIndexAt stands apart, mapping a time
 * to a key index without touching any state.
 */
#include "warp/meshwarp/panel_settings.h"

#include <cmath>

#include "frame/frame_operator.h"
#include "shared/bytes/clamp_byte.h"

namespace meshwarp {

int KeyIndexAt(double time) {
  const double k = std::trunc(2 * time + 0.5) + 1;
  // Written as a negation so that NaN, for which every comparison is false, also ends at key 1.
  if (!(k > 1)) return 1;
  // Compared while still a double, because converting a value beyond int is undefined. Time 0.75
  // gives trunc(2.0) + 1 = 3.
  return k < kMaxKey ? static_cast<int>(k) : kMaxKey;
}

int RoundedInt(double v) { return fx::TruncToInt(v + 0.5); }

std::uint8_t ColourByte(double v) { return static_cast<std::uint8_t>(fx::ClampByte(v * 255)); }

void SetView(ShapeState& state, double v) {
  const int view = fx::TruncToInt(v);
  if (view != kSourceSet && view != kDestSet) return;
  // The current curve belongs to the viewed set: another view has none.
  if (view != state.view) state.current = nullptr;
  state.view = view;
}

void SetWhatToMove(ShapeState& state, double v) {
  switch (fx::TruncToInt(v)) {
    case 0: state.handlesOnly = 0, state.cpsOnly = 0; break;
    case 1: state.handlesOnly = 0, state.cpsOnly = 1; break;
    case 2: state.handlesOnly = 1, state.cpsOnly = 0; break;
    default: break;
  }
}

void SetRenderMode(ShapeState& state, double mode, double maskGroup) {
  state.renderMode = fx::TruncToInt(mode);
  // Stored before the switch, so that modes 0 and 3 can replace it with -1 while the others keep
  // it.
  state.maskGroup = fx::TruncToInt(maskGroup);
  switch (state.renderMode) {
    case 0: state.wires = 0, state.maskGroup = -1, state.onBlack = 0; break;
    case 1: state.wires = 0, state.onBlack = 0; break;
    case 2: state.wires = 0, state.onBlack = 1; break;
    case 3: state.wires = 1, state.maskGroup = -1, state.onBlack = 0; break;
    default: break;
  }
}

void SetColour(CurveColour& colour, const std::array<double, 3>& rgb) {
  colour.red = ColourByte(rgb[0]);
  colour.green = ColourByte(rgb[1]);
  colour.blue = ColourByte(rgb[2]);
}

void ApplyPanel(ShapeState& state, const PanelValues& panel, bool draft) {
  SetView(state, panel.viewAndMove);
  SetRenderMode(state, panel.renderMode, panel.maskGroup);
  state.hideOther = fx::TruncToInt(panel.hideOther);
  SetColour(state.sourceColour, panel.sourceColour);
  SetColour(state.destColour, panel.destColour);
  state.direction = fx::TruncToInt(panel.warpDirection);
  state.fillMode = fx::TruncToInt(panel.imageFillOption);
  state.underSampleStep = fx::TruncToInt(panel.underSample);
  state.draft = draft ? 1 : 0;
  state.mixMapOnly = fx::TruncToInt(panel.mixMapOnly);
  state.currentGroup = fx::TruncToInt(panel.currentGroup);
  state.highlightCurrentGroup = fx::TruncToInt(panel.highlightCurrentGroup);
  SetWhatToMove(state, panel.whatToMove);
  state.timeFair = fx::TruncToInt(panel.timeFair);
  state.drawArrows = fx::TruncToInt(panel.drawArrows);
  // This and the next value are rounded, not truncated: 7.5 becomes 8, whereas an underSample of
  // 7.9 becomes 7.
  state.maskSoftness = RoundedInt(panel.maskSoftness);
  state.clearScreen = RoundedInt(panel.clearTheScreen);
  for (int g = 0; g < kGroupCount; ++g) {
    const auto i = static_cast<std::size_t>(g);
    state.groupMove[i] = fx::ToFloat(panel.move[i]);
    state.groupMix[i] = fx::ToFloat(panel.mix[i]);
    // A width of 250 becomes 2.5; the product is formed in double and narrowed once.
    state.groupWidth[i] = fx::ToFloat(panel.width[i] * 0.01);
  }
}

}  // namespace meshwarp
