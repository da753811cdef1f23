// How the warp operator's panel values become settings of its shape state:
// what a request reads from the inputs, and the conversions that the
// notifications of single inputs share with it.
#pragma once

#include <array>
#include <cstdint>

#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

// The key index of a request at `time`: trunc(2 time + 0.5) + 1, the inverse
// of KeyTime, worked out in double and held to 1..kMaxKey (a time before the
// first key selects key 1, one past the last key the last; not a number: 1).
int KeyIndexAt(double time);

// trunc(v + 0.5), toward zero; NaN gives 0 and values beyond int saturate.
int RoundedInt(double v);

// A colour component 0..1 as a byte: trunc(v x 255) held to 0..255.
std::uint8_t ColourByte(double v);

// "View and Move": 0 "Source", 1 "Dest"; other values leave the view. A
// change of view leaves no current curve.
void SetView(ShapeState& state, double v);
// "What to Move": 0 "Nearest", 1 "CPs Only", 2 "Handles Only"; other values
// leave both flags.
void SetWhatToMove(ShapeState& state, double v);
// "Render Mode" with "Mask Group": 0 "Image (Normal)" and 3 "Wires" use no
// mask group; 2 "Mask Image on Black" puts the masked image on black; 3
// draws the wires. Other modes take the mask group and change nothing more.
void SetRenderMode(ShapeState& state, double mode, double maskGroup);
// The red, green and blue bytes of a curve colour; the fourth stays.
void SetColour(CurveColour& colour, const std::array<double, 3>& rgb);

// The values of the inputs that a request reads, by their labels.
struct PanelValues {
  double viewAndMove = 0;
  double maskGroup = 0;
  double renderMode = 0;
  double hideOther = 0;
  std::array<double, 3> sourceColour{};  // "SourceColRed", ...
  std::array<double, 3> destColour{};    // "DestColRed", ...
  double warpDirection = 0;
  double imageFillOption = 0;
  double underSample = 0;
  double mixMapOnly = 0;
  double currentGroup = 0;
  double highlightCurrentGroup = 0;
  double whatToMove = 0;
  double timeFair = 0;
  double drawArrows = 0;
  double maskSoftness = 0;
  double clearTheScreen = 0;
  std::array<double, kGroupCount> move{};   // "G0 S to D Move", ...
  std::array<double, kGroupCount> mix{};    // "M0 S to D Mix", ...
  std::array<double, kGroupCount> width{};  // "W0 Line Width", ...
};

// Sets the state from the panel, as a request does before it goes to its
// key; `draft` is this render's nearest-pixel choice.
void ApplyPanel(ShapeState& state, const PanelValues& panel, bool draft);

}  // namespace meshwarp
