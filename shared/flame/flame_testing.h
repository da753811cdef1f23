// Test support for the flame operators and the churn: a whole render, the
// log lines of their undo steps, and the checks on the matte, the size
// mismatch and the seeding that each of them must pass alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/testing/harness.h"

namespace flametest {

// Runs the operator at `time` in `bands` bands; expects a picture handed
// over with every pixel written.
fxtest::ImagePtr RenderWhole(fxtest::OperatorHarness& h, double time = 0, int bands = 1);

// v as the document's log shows numbers ("%g").
std::string Shown(double v);

// The document log that a notification is expected to leave.
struct UndoLog {
  std::vector<std::string> lines;
  void Step(const std::string& label) { lines.push_back("StartUndo " + label); }
  void Value(const std::string& label, double v, int flag = 1, double time = 4) {
    lines.push_back("SetValueAt " + label + " " + Shown(v) + " @" + Shown(time) + " flag " + std::to_string(flag));
  }
  void PointAt(const std::string& label, float x, float y, int flag, double time = 4) {
    lines.push_back("SetValueAt " + label + " " + Shown(x) + "," + Shown(y) + " @" + Shown(time) + " flag " +
                    std::to_string(flag));
  }
  void End() { lines.push_back("EndUndo 1"); }
};

// With `h` rendering over `picture` (connected as "Background") at `time`,
// and a matte whose red is 255 left of column `split` and 0 from it on: the
// matte limits the flame only when "Use matte" is on and the matte is
// connected, to the left, or to the right with "Invert matte"; where it
// covers, the picture is the plain one up to the last level, elsewhere the
// background exactly. At least `least_covered` covered pixels must differ
// from the background.
void ExpectTheMatteLimitsTheFlame(fxtest::OperatorHarness& h, const Image& picture, int split, double time,
                                  int least_covered);

// A connected matte (or other optional image, `label`) one row short gives
// the size-mismatch picture (even with "Use matte" off) and seeds nothing;
// one of the right size renders and seeds the gradients once (512 draws).
void ExpectAMatteOfAnotherSizeShowsTheMismatchPicture(fxtest::OperatorHarness& h, const Image& picture,
                                                      const char* label = "Matte(optional)");

// The seeding does not depend on history: a frame renders the same after any
// other, a new seed shows at once (and only a change of its integer part
// reseeds), as a fresh operator of `module`, `registry_id` renders it and as
// the reloaded operator does. `picture` is connected as `main_label`;
// `setup` is applied to `h` and to the fresh operator alike; `late` and
// `early` are two times whose frames differ.
void ExpectAFrameRendersTheSameWhateverCameBeforeIt(fxtest::OperatorHarness& h, const char* module,
                                                    const char* registry_id, Image& picture,
                                                    const std::function<void(fxtest::OperatorHarness&)>& setup,
                                                    double late, double early, const char* main_label = "Background");

}  // namespace flametest
