// Notifications of the inputs created with InpNotify. A button raises a flag
// that the next Process consumes; a preset or reset entry sets other inputs
// at the notification's time, in one undo step where it has a label. An
// operator lists its reactions as data and forwards NotifyChanged to React:
//
//   static constexpr fx::Set<SmokePlugIn> kReset[] = {
//       fx::Value(&SmokePlugIn::Quantity, 1800), fx::PointValue(&SmokePlugIn::Centre, 0.5, 0.5),
//       fx::Value(&SmokePlugIn::Demos, 0).Flag(0)};
//   static constexpr fx::PresetRow<SmokePlugIn> kDemos[] = {
//       //                             "Wisp"  "Steam"  "Puff"      "Dry Ice"
//       {&SmokePlugIn::Quantity,       {1800,   2000,    9,          2200}},
//       {&SmokePlugIn::Radius,         {0.01,   fx::kBlank, 0.05,    0.05}}};
//   static constexpr fx::Reaction<SmokePlugIn> kReactions[] = {
//       {.input = &SmokePlugIn::PrerollButton, .flag = &SmokePlugIn::Preroll},
//       {.input = &SmokePlugIn::ResetButton, .undo_label = "Reset Smoke", .values = kReset},
//       {.input = &SmokePlugIn::Demos, .presets = kDemos}};
//   void NotifyChanged(Input* input, Parameter* value, double time) override {
//     fx::React(*this, kReactions, input, value, time);
//   }
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <optional>
#include <span>

#include "host/document.h"
#include "host/operator.h"

namespace fx {

// A button's request for work in the next render. Several presses before
// that render count as one.
class ButtonFlag {
 public:
  void Raise() { raised_.store(true, std::memory_order_relaxed); }
  bool Raised() const { return raised_.load(std::memory_order_relaxed); }
  void Clear() { raised_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

// Sets input values as presets do: each through a new temporary Number or
// Point, Input::SetValueAt at the notification's time, then the temporary
// released at once. With an undo label, the first value opens one undo step
// and the destructor closes it, so an action that sets nothing opens none.
// A temporary that cannot be allocated is skipped and the rest still set.
class ValueSetter {
 public:
  ValueSetter(CPipelineDoc* document, const char* undo_label, double time)
      : document_(document), undo_label_(undo_label), time_(time) {}
  ~ValueSetter();
  ValueSetter(const ValueSetter&) = delete;
  ValueSetter& operator=(const ValueSetter&) = delete;

  void Set(Input* input, double value, int flag = 1);
  void SetPoint(Input* input, float x, float y, int flag = 1);
  // The notification's time, at which the values are set.
  double Time() const { return time_; }

 private:
  void Open();

  CPipelineDoc* document_;
  const char* undo_label_;
  double time_;
  bool open_ = false;
};

// One value of a preset or reset: a number, or a point (x, y as fractions of
// the image), set with flag 1 unless .Flag(0) says otherwise.
template <class Op>
struct Set {
  Input* Op::*input;
  bool point;
  double x;
  double y;
  int flag;
  constexpr Set Flag(int f) const { return Set{input, point, x, y, f}; }
};
template <class Op>
constexpr Set<Op> Value(Input* Op::*input, double value) {
  return Set<Op>{input, false, value, 0, 1};
}
template <class Op>
constexpr Set<Op> PointValue(Input* Op::*input, double x, double y) {
  return Set<Op>{input, true, x, y, 1};
}

// One input's row of a preset matrix: its value for the entries 1, 2, ...;
// a blank cell (and every entry past the row) leaves the input alone.
inline constexpr int kMaxPresetEntries = 8;
inline constexpr std::nullopt_t kBlank = std::nullopt;
template <class Op>
struct PresetRow {
  Input* Op::*input;
  std::array<std::optional<double>, kMaxPresetEntries> cells;
};

// The entry a notification picks: its Number value truncated toward zero
// (INT_MIN, an entry no reaction names, when the value is not a Number).
int EntryOf(const Parameter* value);
// A reaction's entry that matches whatever entry was picked.
inline constexpr int kAnyEntry = INT_MIN;

// What one notification does. The first reaction whose input is the notified
// one (or any input, when null) and whose entry matches acts:
//   flag:     raise it;
//   values:   set them in order;
//   presets:  set the entry's column of the matrix, rows in order;
//   action:   the operator's own, setting values through the setter;
// values, presets and action in one undo step when undo_label is given.
template <class Op>
struct Reaction {
  Input* Op::*input = nullptr;
  int entry = kAnyEntry;
  ButtonFlag Op::*flag = nullptr;
  const char* undo_label = nullptr;
  std::span<const Set<Op>> values = {};
  std::span<const PresetRow<Op>> presets = {};
  void (Op::*action)(ValueSetter& setter, Input* input, Parameter* value) = nullptr;
};

// NotifyChanged of an operator with notifying inputs: nothing at all while
// the document is busy (no flag, no value, no base call); otherwise the
// matching reaction, then the base Operator::NotifyChanged.
template <class Op>
void React(Op& self, std::span<const Reaction<Op>> reactions, Input* input, Parameter* value, double time) {
  if (self.Document && self.Document->DocumentBusy != 0) return;
  const int entry = EntryOf(value);
  for (const Reaction<Op>& r : reactions) {
    if ((r.input && self.*r.input != input) || (r.entry != kAnyEntry && r.entry != entry)) continue;
    if (r.flag) (self.*r.flag).Raise();
    ValueSetter setter(self.Document, r.undo_label, time);
    for (const Set<Op>& v : r.values) {
      if (v.point) {
        setter.SetPoint(self.*v.input, static_cast<float>(v.x), static_cast<float>(v.y), v.flag);
      } else {
        setter.Set(self.*v.input, v.x, v.flag);
      }
    }
    if (!r.presets.empty() && entry >= 1 && entry <= kMaxPresetEntries) {
      for (const PresetRow<Op>& row : r.presets) {
        if (const auto& cell = row.cells[entry - 1]) setter.Set(self.*row.input, *cell);
      }
    }
    if (r.action) (self.*r.action)(setter, input, value);
    break;
  }
  self.Operator::NotifyChanged(input, value, time);
}

template <class Op, std::size_t N>
void React(Op& self, const Reaction<Op> (&reactions)[N], Input* input, Parameter* value, double time) {
  React(self, std::span<const Reaction<Op>>(reactions), input, value, time);
}

}  // namespace fx
