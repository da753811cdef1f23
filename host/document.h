// The document of the flow (undo steps, current time, busy flag) and the
// application object that holds the processor count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Input;
class Parameter;

class CPipelineDoc {
 public:
  int DocumentBusy = 0;  // non-zero while the document is busy (renders)
  std::uint32_t DocumentFlags = 0;  // the document's settings; their meaning is the host's

  void StartUndo(const char* label);
  void EndUndo(std::uint32_t word);
  // Moves the document to time; the word is the host's and is not used here.
  void SetCurrentTime(double time, std::uint32_t word = 0);
  double CurrentTime() const { return current_time_; }

  // Host side: what was done to the document.
  struct ValueChange {
    std::string input;  // label
    std::uint32_t id;    // the input's id, which tells the inputs with an empty label apart
    std::uint32_t type;  // NumberType or PointType
    double x;            // the number, or the point's x
    double y;
    double time;
    int flag;
  };
  struct UndoStep {
    std::string label;
    std::vector<ValueChange> changes;
    bool open = true;
    std::uint32_t end_word = 0;
  };
  void RecordValue(const Input& input, const Parameter& value, double time, int flag);
  void RecordNotify(const Input& input, double time);
  const std::vector<UndoStep>& UndoSteps() const { return undo_steps_; }
  const std::vector<ValueChange>& ValueChanges() const { return changes_; }
  // One line per event: "StartUndo Reset", "SetValueAt Level 0.5 @0 flag 1",
  // "EndUndo 1", "NotifyChanged Level @0", "SetCurrentTime 3".
  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog();

 private:
  double current_time_ = 0;
  std::vector<UndoStep> undo_steps_;
  std::vector<ValueChange> changes_;
  std::vector<std::string> log_;
};

class CApplication {
 public:
  int ProcessorCount = 1;
};

// The host application object, or null when there is none. Its processor
// count is the machine's hardware thread count unless a test sets it.
CApplication* CurrentApplication();

namespace host::testing {
void SetProcessorCount(int count);
void SetNoApplication(bool none);
// Hardware thread count, application present.
void RestoreApplication();
}  // namespace host::testing
