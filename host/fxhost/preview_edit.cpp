/*
 * Turns a text script into pointer steps and replays them on a preview of the operator's own
 * output. ReadPointerScript checks the whole script before a step is run, so a bad line stops the
 * work before the operator is touched. EditInPreview then renders the picture, shows it with the
 * operator in a PreviewView and sends the steps to it in order; the view takes positions as
 * fractions of its shown size. A tool step becomes a click on a computed place in the tool bar.
 * Errors go to Fail, which the code relies on not to return.
 */
#include "host/fxhost/preview_edit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "host/document.h"
#include "host/fxhost/commands.h"
#include "host/fxhost/output_file.h"
#include "host/fxhost/png_io.h"
#include "host/preview.h"

namespace fxhost {
namespace {

constexpr long kMaxScript = 16L << 20;

// The editor's tool bar as its user sees it: "GET TOOL BAR" brings it 30 view
// pixels right of and below the view's corner, its buttons 48 x "Overlay
// Symbol Size" pixels apart, in this order of tools.
constexpr std::array<int, 11> kBarTools{1, 2, 3, 4, 0, 6, 7, 9, 10, 11, 12};
constexpr double kBarInset = 30;
constexpr double kButtonPixels = 48;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole word must be a finite number of at most 1e9 in size: "-3.5" and "1e3" pass; "12px"
// fails because parsing stops before the end, and "+5" because from_chars takes no plus sign. The
// finite check is needed since from_chars accepts "inf" and "nan".
std::optional<double> ParseValue(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || std::fabs(value) > 1e9) return std::nullopt;
  return value;
}

void Notify(Operator& op, Input& input, double value, double time) {
  auto* number = new Number(value);
  std::string error;
  const bool ok = ChangeInput(op, input, number, time, &error);
  // Recycled before the result is looked at, so the number is released on failure too.
  number->Recycle();
  if (!ok) Fail(kExitRender, "\"" + input.Label() + "\": " + error);
}

// Brings the bar home and clicks the tool's button.
void ChooseTool(Operator& op, PreviewView& view, const PointerStep& step, double time) {
  Input* home = op.FindInput("GET TOOL BAR");
  if (!home) Fail(kExitUsage, "pointer script line " + std::to_string(step.line) + ": the operator has no tool bar");
  // The click below is computed for the bar at its home place, so the bar has to be brought there
  // first.
  Notify(op, *home, 1, time);
  view.Redraw();
  const Input* size = op.FindInput("Overlay Symbol Size");
  const double symbol = size ? size->NumberAt(time) : 1.0;
  // k is the button's place in the bar, not the tool's number: tool 6 is at place 5, so at symbol
  // size 1 its x is 30 + 48 * 5 = 270 pixels, or 0.25 of a view shown 1080 wide. The tool must be
  // in kBarTools, as ReadPointerScript ensures; otherwise k is 11, past the last button.
  const auto k = std::find(kBarTools.begin(), kBarTools.end(), step.tool) - kBarTools.begin();
  const PreviewInfo& info = view.Info();
  const double x = (kBarInset + kButtonPixels * symbol * static_cast<double>(k)) / info.ShownWidth;
  const double y = kBarInset / info.ShownHeight;
  view.Press(static_cast<float>(x), static_cast<float>(y));
  view.Release(static_cast<float>(x), static_cast<float>(y));
}

}  // namespace

std::vector<PointerStep> ReadPointerScript(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) Fail(kExitUsage, path + ": " + std::strerror(errno));
  std::string text;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file.get())) > 0;) {
    // Tested before the piece is appended, so the text never grows past the limit; a file of
    // exactly 16 MiB is accepted.
    if (static_cast<long>(text.size() + n) > kMaxScript) Fail(kExitUsage, path + ": too large for a pointer script");
    text.append(piece, n);
  }
  // fread returns 0 both at the end and on an error; only this tells a complete script from a
  // broken read.
  if (std::ferror(file.get())) Fail(kExitUsage, path + ": cannot be read");

  std::vector<PointerStep> steps;
  std::istringstream lines(text);
  std::string line;
  // Skipped lines are counted as well, so the number in a message is the line's place in the file.
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Words are split at white space, so an indented # and a carriage return at the line's end do
    // no harm. A # after a command is not a comment: its words make the count wrong.
    if (w.empty() || w[0].starts_with('#')) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    PointerStep step{PointerStep::Kind::kTool, 0, 0, 0, number};
    if (w[0] == "tool") {
      const auto tool = w.size() == 2 ? ParseValue(w[1]) : std::nullopt;
      // The list is compared with the unrounded double: "3.0" is tool 3 while "2.5" matches
      // nothing, which makes the cast below exact.
      if (!tool || std::find(kBarTools.begin(), kBarTools.end(), *tool) == kBarTools.end()) {
        Fail(kExitUsage, where + "tool takes one of the tools 0, 1, 2, 3, 4, 6, 7, 9, 10, 11, 12");
      }
      step.tool = static_cast<int>(*tool);
    } else if (w[0] == "press" || w[0] == "move" || w[0] == "release") {
      step.kind = w[0] == "press" ? PointerStep::Kind::kPress
                                  : (w[0] == "move" ? PointerStep::Kind::kMove : PointerStep::Kind::kRelease);
      // A wrong number of words yields no value, so it ends in the same message as a bad number.
      // Points outside the picture are let through.
      const auto x = w.size() == 3 ? ParseValue(w[1]) : std::nullopt;
      const auto y = w.size() == 3 ? ParseValue(w[2]) : std::nullopt;
      if (!x || !y) Fail(kExitUsage, where + w[0] + " takes the pixel X Y (numbers)");
      step.x = *x;
      step.y = *y;
    } else {
      Fail(kExitUsage, where + "\"" + w[0] + "\" is not tool, press, move or release");
    }
    steps.push_back(step);
  }
  return steps;
}

void EditInPreview(Operator& op, const Output& output, double time, const std::vector<PointerStep>& steps,
                   const std::string& overlay) {
  // The picture the user edits on: the operator's output while the document
  // is not busy.
  Request request(time);
  std::string error;
  if (!RunRequest(op, request, &error)) Fail(kExitRender, "the picture to edit on: " + error);
  ImageHandle picture;
  // The output taken here is this function's to release: an image goes to the handle, anything
  // else is recycled and leaves picture null.
  if (Parameter* data = request.TakeOutput(&output)) {
    if (data->Type() == ImageType) {
      picture.reset(static_cast<Image*>(data));
    } else {
      data->Recycle();
    }
  }
  if (!picture) Fail(kExitRender, "the operator handed over no picture to edit on");

  PreviewView view(picture->Width, picture->Height);
  // The view gets a bare pointer. As picture is declared before view, it is destroyed after it.
  view.SetPicture(picture.get());
  view.Show(op);
  view.Redraw();
  const auto fraction = [&view](const PointerStep& step) {
    return std::pair{static_cast<float>(step.x / view.Info().ShownWidth),
                     static_cast<float>(step.y / view.Info().ShownHeight)};
  };
  for (const PointerStep& step : steps) {
    // For a tool step x and y are 0 and go unused; ChooseTool works out its own position.
    const auto [x, y] = fraction(step);
    switch (step.kind) {
      case PointerStep::Kind::kTool: ChooseTool(op, view, step, time); break;
      case PointerStep::Kind::kPress: view.Press(x, y); break;
      case PointerStep::Kind::kMove: view.Move(x, y); break;
      case PointerStep::Kind::kRelease: view.Release(x, y); break;
    }
  }
  if (overlay.empty()) return;
  // Draws the state after the last step, which the bitmap written below is to show.
  view.Redraw();
  // With no PngWriting given, the file is compressed at level 1 on one thread.
  if (!WriteWhole(overlay, [&](std::FILE* file, std::string* e) { return WritePng(file, view.Bitmap(), e); }, &error)) {
    Fail(kExitWrite, error);
  }
}

}  // namespace fxhost
