// fxhost render's editing in a preview: a script of pointer events replayed
// through the operator's on-screen controls, and the preview with the
// controls drawn over it written to a PNG.
#pragma once

#include <string>
#include <vector>

class Operator;
class Output;

namespace fxhost {

// One line of a pointer script:
//   tool N       choose tool N from the editor's tool bar
//   press X Y    press the pointer at the image pixel (X, Y), y down
//   move X Y     move it (a drag while it is pressed)
//   release X Y  release it
// Blank lines and lines starting with # are skipped.
struct PointerStep {
  enum class Kind { kTool, kPress, kMove, kRelease };
  Kind kind;
  int tool = 0;
  double x = 0;
  double y = 0;
  int line = 0;
};
// Fails (exit 2) with the file and line of the first bad line.
std::vector<PointerStep> ReadPointerScript(const std::string& path);

// Shows the operator's picture of an edit at `time` (its request while the
// document is not busy) in a preview of the picture's size, replays the
// steps through the operator's controls, and, given a path, writes the
// preview as it looks then.
void EditInPreview(Operator& op, const Output& output, double time, const std::vector<PointerStep>& steps,
                   const std::string& overlay);

}  // namespace fxhost
