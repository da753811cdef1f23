/*
 * Records what is done to the document, as structured undo steps and value changes and as a plain
 * text log. A value change goes to the overall list and the log, and also to the newest undo step
 * while that is open. The application object is a single process-wide instance that tests can
 * adjust or hide.
 */
#include "host/document.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "host/object.h"
#include "host/operator.h"

namespace {

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

CApplication& Application() {
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  static CApplication application{static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
  return application;
}
std::atomic<bool> no_application{false};

}  // namespace

void CPipelineDoc::StartUndo(const char* label) {
  undo_steps_.push_back(UndoStep{label ? label : "", {}, true, 0});
  log_.push_back(std::string("StartUndo ") + (label ? label : ""));
}

void CPipelineDoc::EndUndo(std::uint32_t word) {
  // Without an open step nothing is closed, but the call is still logged.
  if (!undo_steps_.empty() && undo_steps_.back().open) {
    undo_steps_.back().open = false;
    undo_steps_.back().end_word = word;
  }
  log_.push_back("EndUndo " + std::to_string(word));
}

void CPipelineDoc::SetCurrentTime(double time, std::uint32_t) {
  current_time_ = time;
  log_.push_back("SetCurrentTime " + Shown(time));
}

void CPipelineDoc::RecordValue(const Input& input, const Parameter& value, double time, int flag) {
  ValueChange change{input.Label(), input.Id(), value.Type(), 0, 0, time, flag};
  std::string shown;
  // The type decides the cast, so anything that is not a point must be a Number; its y stays 0.
  if (value.Type() == PointType) {
    change.x = static_cast<const Point&>(value).X;
    change.y = static_cast<const Point&>(value).Y;
    shown = Shown(change.x) + "," + Shown(change.y);
  } else {
    change.x = static_cast<const ::Number&>(value).Value;
    shown = Shown(change.x);
  }
  changes_.push_back(change);
  if (!undo_steps_.empty() && undo_steps_.back().open) undo_steps_.back().changes.push_back(change);
  log_.push_back("SetValueAt " + input.Label() + " " + shown + " @" + Shown(time) + " flag " + std::to_string(flag));
}

void CPipelineDoc::RecordNotify(const Input& input, double time) {
  log_.push_back("NotifyChanged " + input.Label() + " @" + Shown(time));
}

void CPipelineDoc::ClearLog() {
  // Only the records go; the current time and the public fields stay as they were.
  undo_steps_.clear();
  changes_.clear();
  log_.clear();
}

CApplication* CurrentApplication() {
  return no_application.load(std::memory_order_acquire) ? nullptr : &Application();
}

namespace host::testing {
void SetProcessorCount(int count) { Application().ProcessorCount = count; }
void SetNoApplication(bool none) { no_application.store(none, std::memory_order_release); }
void RestoreApplication() {
  Application().ProcessorCount = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  SetNoApplication(false);
}
}  // namespace host::testing
