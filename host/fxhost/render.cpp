// fxhost render: runs one operator on PNG images, one request per frame, as
// the host does.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <strings.h>

#include "host/document.h"
#include "host/flow.h"
#include "host/fxhost/commands.h"
#include "host/fxhost/image_sequence.h"
#include "host/fxhost/json.h"
#include "host/fxhost/output_file.h"
#include "host/fxhost/plugins.h"
#include "host/fxhost/preview_edit.h"
#include "host/fxhost/png_io.h"
#include "host/operator.h"
#include "host/registry.h"

namespace fxhost {
namespace {

// The text goes out through fputs, not printf, so the %d and %04d in it stand as they are and need
// no escaping.
constexpr const char* kUsage = R"(usage: fxhost render OPERATOR [-i IMAGE]... [-s NAME=VALUE]... [--press NAME[@TIME]]...
                     [-t TIME | -f FIRST..LAST] -o OUTPUT [--load FLOW] [--save FLOW]
                     [--shapes FILE] [--pointer SCRIPT] [--overlay PNG] [--aspect A]
                     [--compression LEVEL] [--quiet]

Renders OPERATOR (a display name in any case, a registry id or a plug-in
file) on PNG images and writes each frame as an 8-bit RGBA PNG.

  -i IMAGE          the next image input, in the operator's order; an optional
                    input left out stays unconnected. A path with one %d field
                    (clip_%04d.png) is an image sequence: at time t the input
                    holds frame floor(t), and none where that file is missing
  -s NAME=VALUE     sets an input, by its label or its four-character id: a
                    number; x,y for a point (fractions of the image); a combo
                    entry by its text or its index; a check box by 0 or 1.
                    Without a time the input is constant; NAME@T=VALUE keys
                    the value at time T (linear between keys, held outside).
                    An input that notifies the operator (a preset) is notified
  --press NAME[@T]  presses a button (at time T; else at the first frame)
  -t TIME           renders one frame at TIME (default 0)
  -f FIRST..LAST    renders every frame from FIRST to LAST in order, on the
                    same operator; OUTPUT then holds one %d field, such as
                    out_%04d.png
  -o OUTPUT         the picture to write, whole or not at all
  --load FLOW       creates the operator from a saved flow (its first
                    operator of this class), then applies -s and --press
  --save FLOW       saves the operator to a flow after rendering
  --shapes FILE     loads the shape text in FILE into an operator that keeps
                    shapes in its saved record (Meshwarp), as a flow holding
                    them would
  --pointer SCRIPT  before rendering, shows the operator's picture at the
                    first frame as the user edits it, in a preview of its
                    size, and replays the pointer events of SCRIPT through the
                    operator's on-screen controls, one a line: "tool N"
                    (chooses tool N from the tool bar, after "GET TOOL BAR"),
                    "press X Y", "move X Y", "release X Y" (image pixels, y
                    down); # starts a comment
  --overlay PNG     writes that preview, with the controls drawn over the
                    picture, after the pointer script if one is given
  --aspect A        the pixel aspect of the input images (pixel height in
                    pixel widths; default: the file's, else 1)
  --compression LEVEL
                    the zlib level of the pictures: 0 (stored) to 9 (smallest,
                    slowest); the default 1 is fast
  --quiet           no progress on a terminal

Exit status: 0 every frame written; 2 bad arguments or input; 3 a render
handed nothing over (failed or interrupted); 4 an output not written.
)";

// Ctrl-C (or SIGTERM) raises the AbortFlag of the operator that renders, and
// stops the frame loop. A second one ends the process at once. The signal
// can land on any of the render's or the writer's threads, so the flag is an
// atomic (lock-free, hence safe in a handler) rather than a sig_atomic_t.
std::atomic<Operator*> rendering{nullptr};
// Set by the handler and never cleared again; the frame loop and the final save of the flow both
// test it to tell an interrupt from an ordinary failure.
std::atomic<int> interrupted{0};

// Runs as a signal handler, so it does nothing but atomic loads and stores. The interrupt is noted
// before the operator is told to abort, so that a render that ends early is reported as
// interrupted. Without a registered operator only the note is made.
void OnInterrupt(int) {
  interrupted.store(1);
  if (Operator* op = rendering.load()) op->AbortFlag.store(1, std::memory_order_relaxed);
}

// Holds the two signals for as long as it lives, and gives back the former actions when it goes.
// The operator must outlive it, since the handler reaches the operator through a bare pointer.
class InterruptScope {
 public:
  explicit InterruptScope(Operator& op) {
    // The operator is published before the handlers are installed, so a signal that arrives at
    // once already finds it.
    rendering.store(&op);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // SA_RESTART lets a file read or write cut short by the signal go on instead of failing.
    // SA_RESETHAND puts back the default action after the first delivery, which is what makes a
    // second signal of the same kind end the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // A signal ignored when fxhost started (a background job) stays ignored.
    for (auto [signal, old] : {std::pair{SIGINT, &old_int_}, std::pair{SIGTERM, &old_term_}}) {
      // The old action is fetched without changing anything, and is stored even when the signal is
      // left ignored, so the destructor can restore both without a test.
      sigaction(signal, nullptr, old);
      if (old->sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
    }
  }
  ~InterruptScope() {
    // The handlers go before the pointer is cleared, the reverse of the constructor.
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    rendering.store(nullptr);
  }

 private:
  // The word struct is needed here: sigaction is also the name of a function, which hides the
  // type.
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// An atomic built on a lock could hang the handler if the signal landed on the thread that holds
// that lock, so a platform without lock-free ones does not build.
static_assert(std::atomic<Operator*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the interrupt handler stores atomics");

// One -s or --press, applied in the order given.
struct Setting {
  std::string name;
  // Empty when no time was given: a value then makes the input constant, and a press happens at
  // the first frame.
  std::optional<double> time;
  std::string value;
  // When true, value is an empty string and is not read.
  bool press;
};

// The parsed command line. An empty string means that the option was not given; ParseOptions sees
// to it that op is set and output is not empty.
struct Options {
  std::string op;
  std::vector<std::string> images;
  // Values and presses share one list, because their order on the command line matters: a press
  // may depend on the values set before it.
  std::vector<Setting> settings;
  std::optional<double> time;
  // First and last frame, both included, with first <= last. Never set together with time.
  std::optional<std::pair<int, int>> frames;
  std::string output;
  std::string load;
  std::string save;
  std::string shapes;
  std::string pointer;
  std::string overlay;
  // Empty leaves each image the aspect that reading its file gave it.
  std::optional<float> aspect;
  int compression = kDefaultCompression;
  bool quiet = false;
};

// Takes the text only as a whole: "1.5" gives 1.5, while "1.5x", " 1.5", "+1.5" and an empty text
// give nothing. Infinities and NaN are turned down too, so callers need not test for them.
// from_chars ignores the locale, so the decimal sign is a point everywhere.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// As strict as ParseNumber: "-3" is taken, while "3.0", "+3" and a number beyond int give nothing.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The output path of a frame: the one %d field of the pattern ("%d",
// "%04d") holds the frame number; "%%" is a percent sign.
struct FramePattern {
  // The literal text around the field, with "%%" already reduced to one percent sign.
  std::string before, after;
  int width = 0;
  bool zero = false;
  // How many fields were found. The width and zero flag are those of the last one, so a pattern is
  // usable for FramePath only when this is 1, which the callers check.
  int fields = 0;
};

// Splits the text in one pass. With "out_%04d.png" before becomes "out_", zero is true, width is 4
// and after becomes ".png". On a bad % the error is set and the half-filled pattern must not be
// used.
FramePattern ParsePattern(const std::string& text, std::string* error) {
  FramePattern p;
  // Points to where literal text is collected: before at first, after once a field has been
  // passed.
  std::string* part = &p.before;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // The leading 0 is only looked at here; the width loop reads it again as a digit, which leaves
    // the width unchanged: "04" gives 0, then 4.
    const bool zero = j < text.size() && text[j] == '0';
    int width = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 100) width = 10 * width + (text[j++] - '0');
    // The digit loop stops once width reaches 100, so a long run of digits cannot overflow it; all
    // widths above 20 are refused here.
    if (j >= text.size() || text[j] != 'd' || width > 20) {
      *error = "the output \"" + text + "\" holds a % that is not a %d field (write %% for a percent sign)";
      return p;
    }
    ++p.fields;
    p.zero = zero;
    p.width = width;
    part = &p.after;
    // Leaves i on the d, and the loop's own step moves past it.
    i = j;
  }
  return p;
}

// Pads as printf does: the width counts the minus sign, and zeros go between the sign and the
// digits. Frame -5 with %04d has one digit and a sign, gets 4 - 1 - 1 = 2 zeros and becomes
// "-005"; frame 7 with %4d becomes three blanks and "7". A number longer than the width is not
// cut.
std::string FramePath(const FramePattern& p, int frame) {
  // Negated as a long long, because the lowest int has no positive counterpart in int.
  std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
  const std::size_t sign = frame < 0 ? 1 : 0;
  const std::size_t width = static_cast<std::size_t>(p.width);
  if (p.zero && digits.size() + sign < width) digits.insert(0, width - digits.size() - sign, '0');
  digits.insert(0, sign ? "-" : "");
  // After zero padding the text already fills the width, so blanks are added only for a pattern
  // without the zero flag.
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return p.before + digits + p.after;
}

// The path as the file system will find it: absolute, with the links and
// dots of its existing directories resolved.
std::string Resolved(const std::string& path) {
  // If the path cannot be resolved, it is returned as it was given, and comparisons fall back to
  // the plain text.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : resolved.string();
}

// Whether `path` is the picture of a frame of the range: the frame field's
// text is read back and the frame's path made again.
bool IsFramePath(const FramePattern& p, std::pair<int, int> frames, const std::string& path) {
  // The length test comes first so that before and after cannot overlap in a short path, which
  // would make the length of the field below wrap around.
  if (path.size() < p.before.size() + p.after.size() || !path.starts_with(p.before) || !path.ends_with(p.after)) {
    return false;
  }
  std::string field = path.substr(p.before.size(), path.size() - p.before.size() - p.after.size());
  // Drops the blanks of a padded field such as "   7", which ParseInt would refuse. For a field of
  // nothing but blanks, find gives npos and min turns that into the whole length.
  field.erase(0, std::min(field.size(), field.find_first_not_of(' ')));
  const auto frame = ParseInt(field);
  // Making the path again rules out other spellings of the number: with out_%04d.png, "out_7.png"
  // reads back as frame 7, whose picture is "out_0007.png", so it does not match.
  return frame && *frame >= frames.first && *frame <= frames.second && FramePath(p, *frame) == path;
}

// Whether the flow would be saved over a picture of the render.
bool SaveHitsAPicture(const Options& o, const FramePattern& pattern) {
  const std::string save = Resolved(o.save);
  if (!o.frames) return save == Resolved(o.output);
  if (IsFramePath(pattern, *o.frames, o.save)) return true;
  // The same file by another way of writing its directory: the frame field
  // lies in the file name.
  const std::size_t slash = pattern.before.rfind('/');
  if (pattern.after.find('/') != std::string::npos) return false;
  const std::string dir = slash == std::string::npos ? "" : pattern.before.substr(0, slash + 1);
  FramePattern names = pattern;
  // The pattern reduced to the file name, to be matched against the file name of the resolved save
  // path.
  names.before = slash == std::string::npos ? pattern.before : pattern.before.substr(slash + 1);
  const std::filesystem::path saved(save);
  // The "x" stands in for a file name, so that parent_path gives the directory itself, also when
  // dir is empty and the pictures go to the current directory.
  return saved.parent_path() == std::filesystem::path(Resolved(dir + "x")).parent_path() &&
         IsFramePath(names, *o.frames, saved.filename().string());
}

// An -i path with one %d field (frames_%04d.png) names an image sequence.
std::optional<FramePattern> SequencePattern(const std::string& path) {
  if (path.find('%') == std::string::npos) return std::nullopt;
  std::string error;
  const FramePattern pattern = ParsePattern(path, &error);
  if (!error.empty() || pattern.fields != 1) return std::nullopt;
  return pattern;
}

// The frame of a sequence at a time: floor(time), held to the frame numbers.
int FrameAt(double time) {
  // Clamped while still a double, since converting a value outside int is undefined. floor rounds
  // down below zero as well: 2.7 gives frame 2 and -0.5 gives frame -1.
  return static_cast<int>(std::clamp(std::floor(time), double{INT_MIN}, double{INT_MAX}));
}

// The options with each image sequence's path replaced by the file of its
// frame at `time`, to be read as any image is.
Options WithFramesAt(Options options, double time) {
  for (std::string& path : options.images) {
    if (const auto pattern = SequencePattern(path)) path = FramePath(*pattern, FrameAt(time));
  }
  return options;
}

// Feeds each image input given a sequence from it, from then on, starting
// with the frame at `time` that is connected now.
void ConnectSequences(Operator& op, const Options& options, double time) {
  std::size_t i = 0;
  for (const auto& input : op.Inputs()) {
    if (input->Type() != ImageType) continue;
    if (i >= options.images.size()) break;
    // The index moves on for plain images too; otherwise a sequence after a plain image would land
    // on the wrong input.
    const auto pattern = SequencePattern(options.images[i++]);
    if (!pattern) continue;
    auto sequence = std::make_shared<ImageSequence>([p = *pattern](int frame) { return FramePath(p, frame); },
                                                    options.aspect);
    if (Image* first = input->Connected()) {
      // The image stays connected while the sequence keeps it as well, so one more use is counted
      // before a handle takes hold of it. Keeping it hands the sequence the frame that has already
      // been decoded.
      first->Use();
      sequence->Keep(FrameAt(time), ImageHandle(first));
    }
    ConnectSequence(*input, std::move(sequence));
  }
}

// "NAME=VALUE", "NAME@T=VALUE"; for a press "NAME" or "NAME@T".
Setting ParseSetting(const ArgReader& in, const std::string& text, bool press) {
  const std::size_t equals = press ? std::string::npos : text.find('=');
  if (!press && equals == std::string::npos) in.UsageError("-s takes NAME=VALUE, not \"" + text + "\"");
  Setting s{text.substr(0, equals), std::nullopt, press ? "" : text.substr(equals + 1), press};
  if (const std::size_t at = s.name.rfind('@'); at != std::string::npos) {
    s.time = ParseNumber(std::string_view(s.name).substr(at + 1));
    if (!s.time) in.UsageError("the time in \"" + text + "\" is not a number");
    s.name.resize(at);
  }
  return s;
}

// Reads the arguments from left to right. -i, -s and --press add up; for the others the last one
// given counts. The checks for missing or conflicting options come after the loop, so --help works
// without an operator or output.
Options ParseOptions(const std::vector<std::string>& args, bool* help) {
  ArgReader in("render", args);
  Options o;
  std::vector<std::string> operands;
  std::string v;
  while (!in.Done()) {
    if (in.Flag({"-h", "--help"})) {
      *help = true;
      return o;
    } else if (in.Option({"-i", "--input"}, &v)) {
      o.images.push_back(v);
    } else if (in.Option({"-s", "--set"}, &v)) {
      o.settings.push_back(ParseSetting(in, v, false));
    } else if (in.Option({"--press"}, &v)) {
      o.settings.push_back(ParseSetting(in, v, true));
    } else if (in.Option({"-t", "--time"}, &v)) {
      o.time = ParseNumber(v);
      if (!o.time) in.UsageError("the time \"" + v + "\" is not a number");
    } else if (in.Option({"-f", "--frames"}, &v)) {
      const std::size_t dots = v.find("..");
      // Without dots this parses the whole text and last stays empty, so "5" is refused just as
      // "5..x" is.
      const auto first = ParseInt(v.substr(0, dots));
      const auto last = dots == std::string::npos ? std::nullopt : ParseInt(v.substr(dots + 2));
      if (!first || !last) in.UsageError("the frames \"" + v + "\" are not FIRST..LAST");
      if (*last < *first) in.UsageError("the frames \"" + v + "\" run backwards");
      o.frames = std::pair{*first, *last};
    } else if (in.Option({"-o", "--output"}, &v)) {
      o.output = v;
    } else if (in.Option({"--load"}, &v)) {
      o.load = v;
    } else if (in.Option({"--save"}, &v)) {
      o.save = v;
    } else if (in.Option({"--shapes"}, &v)) {
      o.shapes = v;
    } else if (in.Option({"--pointer"}, &v)) {
      o.pointer = v;
    } else if (in.Option({"--overlay"}, &v)) {
      o.overlay = v;
    } else if (in.Option({"--aspect"}, &v)) {
      const auto aspect = ParseNumber(v);
      // Tested again as a float, because narrowing can spoil a good double: 1e-50 is positive but
      // becomes 0 as a float.
      if (!aspect || *aspect <= 0 || static_cast<float>(*aspect) <= 0 || !std::isfinite(static_cast<float>(*aspect))) {
        in.UsageError("the aspect \"" + v + "\" is not a positive number");
      }
      o.aspect = static_cast<float>(*aspect);
    } else if (CompressionOption(in, &o.compression)) {
    } else if (in.Flag({"-q", "--quiet"})) {
      o.quiet = true;
    } else {
      operands.push_back(in.Operand());
    }
  }
  if (operands.size() != 1) in.UsageError(operands.empty() ? "give an OPERATOR" : "give one OPERATOR");
  o.op = operands[0];
  if (o.output.empty()) in.UsageError("give the output with -o");
  if (o.time && o.frames) in.UsageError("give -t or -f, not both");
  return o;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Gives 0 for an input without a panel control tag, which ValueFor then handles as a plain number.
std::uint32_t PanelControl(const Input& input) {
  const Code* code = input.Tags().Get<Code>(InpPanelControl.code);
  return code ? code->value : 0;
}

// An input by its label, its four-character id (or its id in hex), or its
// label in any case, in that order of preference.
Input& FindInput(Operator& op, const std::string& name) {
  std::vector<Input*> exact, by_id, any_case;
  for (const auto& input : op.Inputs()) {
    if (input->Label() == name) exact.push_back(input.get());
    if (FourCCText(input->Id()) == name || strcasecmp(Hex(input->Id()).c_str(), name.c_str()) == 0) {
      by_id.push_back(input.get());
    }
    if (strcasecmp(input->Label().c_str(), name.c_str()) == 0) any_case.push_back(input.get());
  }
  for (const auto* found : {&exact, &by_id, &any_case}) {
    if (found->size() == 1) return *found->front();
    if (found->size() > 1) Fail(kExitUsage, "the input name " + Quoted(name) + " is ambiguous: give its id");
  }
  std::string known;
  for (const auto& input : op.Inputs()) known += (known.empty() ? "" : ", ") + Quoted(input->Label());
  Fail(kExitUsage, "unknown input " + Quoted(name) + " (the inputs are " + known + ")");
}

using ValueHandle = std::unique_ptr<Parameter, void (*)(Parameter*)>;
// The handle gives the value back through Recycle instead of delete. A null handle is fine, as
// unique_ptr does not call its deleter for null.
ValueHandle Temporary(Parameter* value) {
  return ValueHandle(value, [](Parameter* p) { p->Recycle(); });
}

// The value that text gives the input, as a temporary like those a user's
// change makes.
ValueHandle ValueFor(const Input& input, const std::string& text) {
  // Each kind of input has its own rules for the text, and a text that breaks them ends the
  // command with a message naming the input.
  const std::string what = Quoted(input.Label());
  if (input.Type() == ImageType) Fail(kExitUsage, what + " is an image input: give it with -i");
  if (input.Type() == PointType) {
    const std::size_t comma = text.find(',');
    // Without a comma x is parsed from the whole text, but y stays empty, so a single number is
    // refused. In "1,2,3" the part after the first comma is "2,3", which is no number either.
    const auto x = ParseNumber(std::string_view(text).substr(0, comma));
    const auto y = comma == std::string::npos ? std::nullopt : ParseNumber(std::string_view(text).substr(comma + 1));
    if (!x || !y || !std::isfinite(static_cast<float>(*x)) || !std::isfinite(static_cast<float>(*y))) {
      Fail(kExitUsage, what + " is a point: give x,y, not " + Quoted(text));
    }
    return Temporary(new Point(static_cast<float>(*x), static_cast<float>(*y)));
  }
  if (input.Type() != NumberType) Fail(kExitUsage, what + " is of type " + FourCCText(input.Type()) + ", which fxhost cannot set");
  const std::uint32_t control = PanelControl(input);
  if (control == ButtonControl) Fail(kExitUsage, what + " is a button: press it with --press");
  if (control == ComboControl) {
    std::vector<std::string> entries;
    for (const Tag& tag : input.Tags()) {
      if (tag.code == InpComboEntry.code) entries.push_back(std::get<std::string>(tag.value));
    }
    std::optional<int> index;
    // The first pass wants the exact text and the second ignores case, so entries that differ only
    // in case can each be chosen.
    for (int pass = 0; pass < 2 && !index; ++pass) {
      for (std::size_t i = 0; i < entries.size() && !index; ++i) {
        if (pass == 0 ? entries[i] == text : strcasecmp(entries[i].c_str(), text.c_str()) == 0) index = static_cast<int>(i);
      }
    }
    // The index is tried last, so an entry's text wins over a position: with the entries "4", "8"
    // and "16", the text "8" picks entry 1, while "2" matches no text and picks entry 2, "16".
    if (!index) index = ParseInt(text);
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= entries.size()) {
      std::string known;
      for (const std::string& entry : entries) known += (known.empty() ? "" : ", ") + Quoted(entry);
      Fail(kExitUsage, what + ": " + Quoted(text) + " is not an entry (" + known + ") or an index 0.." +
                           std::to_string(static_cast<long>(entries.size()) - 1));
    }
    return Temporary(new Number(*index));
  }
  const auto number = ParseNumber(text);
  if (!number) Fail(kExitUsage, what + ": " + Quoted(text) + " is not a number");
  if (control == CheckBoxControl && *number != 0 && *number != 1) {
    Fail(kExitUsage, what + " is a check box: give 0 or 1, not " + Quoted(text));
  }
  // Either limit may be missing, which leaves that side open; a value equal to a limit is allowed.
  const double* low = input.Tags().Get<double>(InpLowLimit.code);
  const double* high = input.Tags().Get<double>(InpHighLimit.code);
  if ((low && *number < *low) || (high && *number > *high)) {
    Fail(kExitUsage, what + ": " + text + " is outside the allowed range " + (low ? NumberText(*low) : "") + ".." +
                         (high ? NumberText(*high) : ""));
  }
  return Temporary(new Number(*number));
}

// A user's change: a value without a time makes the input constant.
void Apply(Operator& op, const Setting& setting, double now) {
  Input& input = FindInput(op, setting.name);
  const double time = setting.time.value_or(now);
  // Starts as a null handle because the type has no default constructor: its deleter is a function
  // pointer that must be given.
  ValueHandle value = Temporary(nullptr);
  if (setting.press) {
    if (PanelControl(input) != ButtonControl) Fail(kExitUsage, Quoted(input.Label()) + " is not a button");
    value = Temporary(new Number(1));
  } else {
    value = ValueFor(input, setting.value);
    // The old keys go first, so the change at the current time is the only value left. After "-s
    // Size@1=2 -s Size=5" the input is 5 throughout. The value was parsed before this, so a bad
    // text fails with the keys still in place.
    if (!setting.time) input.SetKeys({});
  }
  std::string error;
  if (!ChangeInput(op, input, value.get(), time, &error)) Fail(kExitRender, Quoted(input.Label()) + ": " + error);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The first operator of the class in the flow file; the flow's other
// failures are warnings.
std::unique_ptr<Operator> LoadOperator(const Registry& entry, const std::string& path, CPipelineDoc& document) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) Fail(kExitUsage, path + ": " + std::strerror(errno));
  FileStream stream(file.get());
  LoadedFlow flow = LoadFlow(stream, &document, ClassRegistry);
  std::unique_ptr<Operator> chosen;
  std::optional<std::string> chosen_error;
  for (LoadedOperator& loaded : flow.operators) {
    if (!chosen && !chosen_error && loaded.registry_id == entry.Id()) {
      if (loaded.op) {
        chosen = std::move(loaded.op);
      } else {
        chosen_error = loaded.error;
      }
    } else if (!loaded.op) {
      Warn(path + ": " + loaded.error);
    }
  }
  if (chosen) {
    // The flow ended in an error, but the wanted operator was read, so the render can go on.
    if (!flow.error.empty()) Warn(path + ": " + flow.error);
    return chosen;
  }
  if (chosen_error) Fail(kExitUsage, path + ": " + *chosen_error);
  if (!flow.error.empty()) Fail(kExitUsage, path + ": " + flow.error);
  Fail(kExitUsage, path + ": the flow holds no " + entry.Id());
}

// The operator made again from its host state with the shapes of the file,
// as from a flow record holding them: N, the N bytes of text, "EndC" after
// the host's state. An operator that keeps no shapes leaves bytes unread.
std::unique_ptr<Operator> WithShapes(Operator& op, Registry& entry, const std::string& path, CPipelineDoc& document) {
  // 256 MiB, or 268435456 bytes, which also keeps the length well within the 32-bit word written
  // before the text.
  constexpr long kMaxShapeFile = 256L << 20;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) Fail(kExitUsage, path + ": " + std::strerror(errno));
  std::string text;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file.get())) > 0;) {
    // Checked before each piece is added, so the text in memory does not grow past the limit.
    if (static_cast<long>(text.size() + n) > kMaxShapeFile) Fail(kExitUsage, path + ": too large for a shape file");
    text.append(piece, n);
  }
  if (std::ferror(file.get())) Fail(kExitUsage, path + ": cannot be read");
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) Fail(kExitUsage, path + ": holds no shapes");
  MemoryStream record;
  {
    CArchive out(record, CArchive::Mode::Store);
    // The qualified name calls the base class's Save even if the operator overrides it, so the
    // record holds the host's state alone and the shape block can follow it directly.
    op.Operator::Save(&out, nullptr);
    out.WriteWord(static_cast<std::uint32_t>(text.size()));
    out.WriteBytes(text.data(), text.size());
    out.WriteWord(FourCC("EndC"));
  }
  // The storing archive has gone out of scope by now, so the record is complete when its bytes are
  // taken.
  MemoryStream in(record.Bytes());
  CArchive archive(in, CArchive::Mode::Load);
  std::string error;
  std::unique_ptr<Operator> made = entry.Create(&archive, nullptr, &document, &error);
  if (!made) Fail(kExitUsage, path + ": " + error);
  // The archive may have read ahead, so unread bytes can sit in its buffer as well as in the
  // stream; only when both are empty did the operator take the whole shape block.
  if (archive.Failed() || archive.BufferedBytes() + in.Remaining() != 0) {
    Fail(kExitUsage, entry.Id() + " keeps no shapes: --shapes is for an operator that does");
  }
  if (!archive.Notes().empty()) Fail(kExitUsage, path + ": " + archive.Notes().front());
  return made;
}

// Frame i of N, the rate and the time left, on a terminal.
class Progress {
 public:
  Progress(long total, bool shown) : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}
  // Ends the progress line, so that whatever is printed next starts on a line of its own; nothing
  // is printed if no frame was counted.
  ~Progress() {
    if (shown_ && done_ > 0) std::fputc('\n', stderr);
  }
  // The rate is the average since the start: 20 of 100 frames after 4 seconds make 5 frames/s and
  // (100 - 20) / 5 = 16 s left. The zero tests avoid a division by zero on the very first call.
  void Done(long frames) {
    done_ = frames;
    if (!shown_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? frames / seconds : 0;
    const double left = rate > 0 ? (total_ - frames) / rate : 0;
    // The carriage return writes over the previous line, and the blanks at the end cover what is
    // left of a slightly longer one.
    std::fprintf(stderr, "\rframe %ld of %ld, %.1f frames/s, %.0f s left  ", frames, total_, rate, left);
    std::fflush(stderr);
  }

 private:
  long total_;
  bool shown_;
  long done_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Takes the output's data out of the request. Data that is not an image is recycled here, so the
// caller sees an empty handle both for that and for no data at all.
ImageHandle TakePicture(Request& request, const Output* output) {
  Parameter* data = request.TakeOutput(output);
  if (data && data->Type() != ImageType) {
    data->Recycle();
    data = nullptr;
  }
  return ImageHandle(static_cast<Image*>(data));
}

// The time of the first request: settings without a time are made then.
double FirstTime(const Options& options) { return options.frames ? options.frames->first : options.time.value_or(0); }

// Reads the -i images into the operator's image inputs, in order; the files
// are decoded at the same time, and the first that fails is reported.
std::vector<ImageHandle> ConnectImages(Operator& op, const Registry& entry, const Options& options) {
  std::vector<Input*> image_inputs;
  for (const auto& input : op.Inputs()) {
    if (input->Type() == ImageType) image_inputs.push_back(input.get());
  }
  if (options.images.size() > image_inputs.size()) {
    Fail(kExitUsage, entry.Id() + " takes " + std::to_string(image_inputs.size()) + " image input(s), " +
                         std::to_string(options.images.size()) + " given with -i");
  }
  // Images fill the inputs from the front, so the inputs without one are those at the end, and
  // they must all be optional.
  for (std::size_t i = options.images.size(); i < image_inputs.size(); ++i) {
    if (!image_inputs[i]->IsOptional()) {
      Fail(kExitUsage, "the image input " + Quoted(image_inputs[i]->Label()) + " is required: give it with -i");
    }
  }
  struct Read {
    ImageHandle image;
    std::string error;
  };
  const auto read = [](const std::string& path) {
    Read r;
    r.image = ReadPng(path, &r.error);
    return r;
  };
  std::vector<std::future<Read>> reading;
  for (std::size_t i = 1; i < options.images.size(); ++i) {
    try {
      // Image 0 is left out here and read on this thread below, so a single image starts no
      // thread.
      reading.push_back(std::async(std::launch::async, read, options.images[i]));
    } catch (const std::system_error&) {
      reading.push_back(std::async(std::launch::deferred, read, options.images[i]));  // read in turn
    }
  }
  std::vector<Read> reads;
  // Image 0 has to go in first: the results are matched to the inputs by position.
  if (!options.images.empty()) reads.push_back(read(options.images[0]));
  for (auto& r : reading) reads.push_back(r.get());
  std::vector<ImageHandle> images;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // Goes through the results in input order, not in the order the reads ended, so the same bad
    // file is reported on every run.
    if (!reads[i].image) Fail(kExitUsage, reads[i].error);
    if (options.aspect) reads[i].image->Aspect = *options.aspect;
    image_inputs[i]->Connect(reads[i].image.get());
    images.push_back(std::move(reads[i].image));
  }
  return images;
}

// The writing of a frame's picture, on a thread of its own while the next
// frame renders; Finish waits for it and fails as the write failed.
class PictureWriter {
 public:
  explicit PictureWriter(const PngWriting& how) : how_(how) {}
  // Waits for a write still under way when the frame loop is left early; its error is not reported
  // here.
  ~PictureWriter() {
    if (pending_.valid()) pending_.wait();
  }

  // After Finish. A picture the operator still holds a reference to (it
  // could draw into it again) is written at once, on this thread.
  void Start(std::string path, ImageHandle picture) {
    // Counted before the picture moves into the write below, after which this handle is empty. Our
    // own handle is one reference, so more than one means that somebody else holds the picture
    // too.
    const bool shared = picture->References() > 1;
    auto write = [how = how_, path = std::move(path), picture = std::move(picture)] {
      std::string error;
      // The picture is encoded inside WriteWhole, so an encoding error and a file error come back
      // through the same string; an empty string means success.
      const bool ok = WriteWhole(path, [&](std::FILE* file, std::string* e) { return WritePng(file, *picture, e, how); },
                                 &error);
      return ok ? std::string() : (error.empty() ? path + ": not written" : error);
    };
    try {
      pending_ = std::async(shared ? std::launch::deferred : std::launch::async, std::move(write));
    } catch (const std::system_error&) {
      pending_ = std::async(std::launch::deferred, std::move(write));
    }
    if (shared) pending_.wait();  // runs the deferred write now
  }

  // True when a picture was written since the last call.
  bool Finish() {
    if (!pending_.valid()) return false;
    // get empties the future, so a second Finish without a new Start returns false and no picture
    // is counted twice.
    const std::string error = pending_.get();
    if (!error.empty()) Fail(kExitWrite, error);
    return true;
  }

 private:
  PngWriting how_;
  std::future<std::string> pending_;
};

// One request per frame on the same operator, each picture written whole;
// a frame's picture is written while the next one renders.
void RenderFrames(Operator& op, const Output& output, const Options& options, const FramePattern& pattern) {
  // Worked out as long, since the range may hold more frames than int can count; 3..7 gives 7 - 3
  // + 1 = 5.
  const long count = options.frames ? static_cast<long>(options.frames->second) - options.frames->first + 1 : 1;
  Progress progress(count, !options.quiet && isatty(STDERR_FILENO));
  PictureWriter writer(Writing(options.compression));
  long written = 0;
  // Counts a frame only when its picture has been written, so the progress trails the rendering by
  // one frame.
  const auto finish = [&] {
    if (writer.Finish()) progress.Done(++written);
  };
  for (long n = 0; n < count; ++n) {
    const double time = options.frames ? static_cast<double>(options.frames->first + n) : FirstTime(options);
    const std::string frame = "frame " + NumberText(time);
    // Catches a signal that came between two frames, or before the first, when there was no render
    // for the AbortFlag to stop.
    if (interrupted) {
      finish();
      Fail(kExitRender, "interrupted before " + frame);
    }
    Request request(time);
    std::string error;
    const bool ok = RunRequest(op, request, &error);
    // Taken before the result is judged, so the handle owns the picture and releases it even when
    // the frame is given up.
    ImageHandle picture = TakePicture(request, &output);
    // A picture is dropped after an interrupt even if the request reports success, since an
    // aborted render may have left it incomplete.
    if (interrupted || !ok || !picture) {
      // The frame before this one may still be being written. It is waited for first, and if that
      // write failed, its error is reported instead of this one.
      finish();
      if (interrupted) Fail(kExitRender, "interrupted: " + frame + " was not written");
      Fail(kExitRender, frame + ": " + (error.empty() ? "the operator handed nothing over" : error));
    }
    // Waits for the previous picture only after this frame has rendered, which is where rendering
    // and writing overlap. It also keeps the pictures in frame order.
    finish();
    writer.Start(options.frames ? FramePath(pattern, static_cast<int>(options.frames->first + n)) : options.output,
                 std::move(picture));
  }
  // The last picture has no next frame to wait for it.
  finish();
}

}  // namespace

// Checks all it can from the arguments alone first, then builds the operator, connects and sets
// its inputs, replays the edits, renders, and saves the flow last. The steps rely on this order,
// because each works on the state the one before it left.
int RenderCommand(const std::vector<std::string>& args) {
  bool help = false;
  const Options options = ParseOptions(args, &help);
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  FramePattern pattern;
  // Without -f the output is a plain file name, and a percent sign in it has no special meaning.
  if (options.frames) {
    std::string error;
    pattern = ParsePattern(options.output, &error);
    if (!error.empty()) Fail(kExitUsage, "render: " + error);
    if (pattern.fields != 1) Fail(kExitUsage, "render: with -f the output needs one %d field for the frame number");
  }
  if (!options.save.empty() && SaveHitsAPicture(options, pattern)) {
    Fail(kExitUsage, "render: the flow (--save " + options.save + ") would be written over a picture (-o " +
                         options.output + "): give them different files");
  }
  const double first_time = FirstTime(options);

  // Declared before the operator and so destroyed after it: the operator may come from a plug-in
  // file.
  PlugIns plugins;
  Registry& entry = FindOperator(plugins, options.op);
  CPipelineDoc document;
  // Set before the operator is created, so that one that asks the document for the time finds that
  // of the first frame.
  document.SetCurrentTime(first_time);
  std::unique_ptr<Operator> op;
  if (options.load.empty()) {
    std::string error;
    op = entry.Create(nullptr, nullptr, &document, &error);
    if (!op) Fail(kExitUsage, error);
  } else {
    op = LoadOperator(entry, options.load, document);
  }
  // Replaces the operator by a new one, so this must come before anything that points into it: the
  // output, the connected images and the settings.
  if (!options.shapes.empty()) op = WithShapes(*op, entry, options.shapes, document);
  const Output* output = nullptr;
  for (const auto& out : op->Outputs()) {
    // The first image output is the one rendered, both in the preview and in the frames.
    if (!output && out->Type() == ImageType) output = out.get();
  }
  if (!output) Fail(kExitUsage, entry.Id() + " has no image output");

  // Only the copy passed here has the sequence paths turned into files; the handles live to the
  // end of the command.
  const std::vector<ImageHandle> images = ConnectImages(*op, entry, WithFramesAt(options, first_time));
  ConnectSequences(*op, options, first_time);
  for (const Setting& setting : options.settings) Apply(*op, setting, first_time);
  // Either option alone opens the preview: a script without an overlay only edits, and an overlay
  // without a script draws the controls as they are. The settings have been applied by now, so the
  // controls show them.
  if (!options.pointer.empty() || !options.overlay.empty()) {
    const std::vector<PointerStep> steps = options.pointer.empty() ? std::vector<PointerStep>{}
                                                                   : ReadPointerScript(options.pointer);
    EditInPreview(*op, *output, first_time, steps, options.overlay);
  }

  // Until here an interrupt has its usual effect and ends the process; from here on it stops the
  // render in an orderly way, and the save below is covered too.
  InterruptScope interrupts(*op);
  document.DocumentBusy = 1;  // the document renders: an operator that shows its input while edited renders now
  RenderFrames(*op, *output, options, pattern);
  if (!options.save.empty()) {
    // The frame loop does not look again after its last picture, so a signal that came that late
    // is caught here.
    if (interrupted) Fail(kExitRender, "interrupted: the flow was not saved");
    std::string error;
    const bool saved = WriteWhole(
        options.save,
        [&](std::FILE* file, std::string* e) {
          FileStream stream(file);
          // Saves the operator as it is after the render, with the settings, presses and pointer
          // edits it was given.
          return SaveFlow(stream, {op.get()}, e);
        },
        &error);
    if (!saved) Fail(kExitWrite, error);
  }
  return kExitOk;
}

}  // namespace fxhost
