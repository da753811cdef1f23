// Everything the warp operator keeps of its shapes and its view: the working
// curve sets, the key table, the undo snapshot, the view and editing settings
// and the settings of the next render. One per operator; changed only on the
// host's calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "warp/meshwarp/curve.h"
#include "warp/meshwarp/render_images.h"

namespace meshwarp {

constexpr int kMaxKey = 9999;
constexpr int kGroupCount = 7;
constexpr int kSourceSet = 0;
constexpr int kDestSet = 1;

// The source and destination curves of the working set or of one key.
struct CurveSets {
  CurveList source;
  CurveList dest;

  CurveList& operator[](int set) { return set == kSourceSet ? source : dest; }
  const CurveList& operator[](int set) const { return set == kSourceSet ? source : dest; }
};

// Index 0 is the working set, 1..9999 the keys; key i exists while its source
// list is not empty.
struct KeyTable {
  std::array<CurveSets, kMaxKey + 1> lists;
  int highest = 0;  // largest index saved or loaded since the last reset
  int current = 1;  // the key index of the working set

  bool Exists(int i) const { return i >= 1 && i <= kMaxKey && !lists[static_cast<std::size_t>(i)].source.empty(); }
  // The number of existing keys, always counted afresh.
  int Count() const;
  CurveSets& operator[](int i) { return lists[static_cast<std::size_t>(i)]; }
  const CurveSets& operator[](int i) const { return lists[static_cast<std::size_t>(i)]; }
};

struct UndoSnapshot {
  CurveSets lists;
  Curve* copy = nullptr;  // the curve of `lists` holding the edited curve as it was
  int copyId = -1;
  bool needed = true;  // the next snapshot clones the whole working set
};

// Red, green, blue and a fourth byte.
struct CurveColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t fourth = 0;
  bool operator==(const CurveColour&) const = default;
};

struct ShapeState;

// What a reset and "Undo" call in the editor and the overlay, which are
// plugged in by the operator.
struct EditorHooks {
  std::function<void(ShapeState&)> switchTool;  // the new tool is already set
  std::function<void()> resetOverlay;
};

struct ShapeState {
  // Shapes, view and editing; every reset clears these (see ResetShapeState).
  int tool = 2;
  Vec2 pointer;                // of the control event being handled
  Curve* current = nullptr;    // a curve of the viewed working list, or none
  Vec2 toolBar{0.07f, 0.047f};  // centre of the tool bar's first button
  bool toolBarDragging = false;
  int nextCurveId = 1;
  int view = kSourceSet;
  bool newCurve = false;      // a curve made with the new-curve tool is being filled
  bool addingPoints = false;  // the add-point tool is active
  int drawArrows = 0;
  int clearScreen = 0;
  int currentGroup = 0;
  int highlightCurrentGroup = 1;
  Vec2 toolBarHome{0.07f, 0.047f};
  int hideOther = 0;
  KeyTable keys;
  UndoSnapshot undo;
  int handlesOnly = 0;
  int cpsOnly = 0;
  CurveColour sourceColour{255, 51, 51, 255};
  CurveColour destColour{51, 51, 255, 255};
  std::string name = "untitled.wrq";
  int maskGroup = -1;
  int preview = 0;
  int seeLastPreview = 0;
  int keptPreviewPresent = 0;

  // Settings of the render; a reset keeps these.
  int width = 0;
  int height = 0;
  int fillMode = 1;
  int underSampleStep = 16;
  int direction = 0;
  std::array<float, kGroupCount> groupMove{};
  std::array<float, kGroupCount> groupMix{};
  std::array<float, kGroupCount> groupWidth{};
  float minSegmentLength = 1.0f / 7200.0f;
  int mixMapOnly = 0;
  int timeFair = 0;
  int draft = 0;
  int wires = 0;
  int maskSoftness = 16;
  int onBlack = 0;
  int renderMode = 0;
  RenderImages images;  // of the render under way (see warp_render.h)

  EditorHooks hooks;

  CurveSets& working() { return keys[0]; }
  const CurveSets& working() const { return keys[0]; }
  CurveList& viewed() { return working()[view]; }
  CurveList& other() { return working()[1 - view]; }
};

enum class ResetScope { kShapesOnly, kWithViewSettings };

// Clears the shapes, the key table, the undo snapshot and the view and editing
// settings, keeping the render settings; kShapesOnly leaves the view settings
// cleared for the caller to restore (KillAllSettings).
void ResetShapeState(ShapeState& state, ResetScope scope);

// Frees the working set, the undo snapshot and every key.
void FreeAllShapes(ShapeState& state);

// Tool 2 (pick) becomes current through the editor's tool switch, which
// finishes a curve being drawn.
void SelectPickTool(ShapeState& state);

// The view settings, kept across a reset that clears the shapes.
struct KillAllSettings {
  int view = 0;
  int drawArrows = 0;
  int clearScreen = 0;
  int currentGroup = 0;
  int maskGroup = -1;
  int highlightCurrentGroup = 1;
  int hideOther = 0;
  CurveColour sourceColour;
  CurveColour destColour;
  Vec2 toolBar;
  Vec2 toolBarHome;
  int currentKey = 1;
  int seeLastPreview = 0;
  std::string name;

  static KillAllSettings Take(const ShapeState& state);
  void Restore(ShapeState& state) const;
};

// "Kill All" and loading: every curve and key goes, the view settings stay.
void KillAllShapes(ShapeState& state);

}  // namespace meshwarp
