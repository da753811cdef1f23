// Operators, their inputs and output, render requests and band processing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/controls.h"
#include "host/object.h"
#include "host/tags.h"

class CArchive;
class CPipelineDoc;
class Operator;
class Output;
class Registry;
class Request;

// Preview and on-screen control objects (drawn by the host's preview).
class PreviewView;
class PreviewInfo;
class OperatorControl;
struct DrawContext;
using HDC = DrawContext*;
struct CPoint {
  int x = 0;
  int y = 0;
};

// A connection point of an operator: a control's value over time, or an
// image. Values are keys (time, value) interpolated linearly between key
// times and held before the first and after the last; without keys an input
// has its default (InpDefault, or InpDefaultX/InpDefaultY for a point).
class Input : public Object {
 public:
  Input(Operator* owner, std::string label, std::uint32_t type, std::uint32_t id, TagList tags);

  const std::string& Label() const { return label_; }
  std::uint32_t Type() const { return type_; }
  std::uint32_t Id() const { return id_; }
  const TagList& Tags() const { return tags_; }
  Operator* Owner() const { return owner_; }

  // Appends the tags to the input's own, in order.
  void SetAttrs(const TagList& tags) override;

  // Sets a key at time to a copy of value (a Number for number inputs, a
  // Point for point inputs; anything else is ignored). The caller keeps its
  // reference. The document records the change; flag is recorded as given.
  void SetValueAt(Parameter* value, double time, int flag);

  // The value in this request: request->GetInputData(this, sample).
  Parameter* GetValue(Request* request, int sample = 0);

  // Host side.
  struct Key {
    double time;
    double x;  // the number, or the point's x
    double y;  // the point's y
  };
  const std::vector<Key>& Keys() const { return keys_; }
  void SetKeys(std::vector<Key> keys);
  double NumberAt(double time) const;
  std::pair<float, float> PointAt(double time) const;
  // An image input's connected image (not owned), or null.
  void Connect(Image* image) {
    image_ = image;
    source_ = nullptr;
  }
  Image* Connected() const { return image_; }
  // An image input's upstream over time, in place of one image: the picture
  // at a time as a new reference (the request that asked for it recycles
  // it), or null when there is none at that time.
  using ImageSource = std::function<Image*(double time)>;
  void ConnectSource(ImageSource source) {
    image_ = nullptr;
    source_ = std::move(source);
  }
  const ImageSource& Source() const { return source_; }
  bool IsConnected() const { return image_ || source_; }
  bool IsOptional() const { return tags_.Has(InpOptional.code); }

 private:
  Key ValueAt(double time) const;
  Key Default() const;

  Operator* owner_;
  std::string label_;
  std::uint32_t type_;
  std::uint32_t id_;
  TagList tags_;
  std::vector<Key> keys_;  // sorted by time
  Image* image_ = nullptr;
  ImageSource source_;
};

class Output : public Object {
 public:
  Output(std::string label, std::uint32_t type, std::uint32_t id, TagList tags)
      : label_(std::move(label)), type_(type), id_(id), tags_(std::move(tags)) {}
  const std::string& Label() const { return label_; }
  std::uint32_t Type() const { return type_; }
  std::uint32_t Id() const { return id_; }
  const TagList& Tags() const { return tags_; }
  // Hands data over: request->SetOutputData(this, data).
  void Set(Request* request, Parameter* data);

 private:
  std::string label_;
  std::uint32_t type_;
  std::uint32_t id_;
  TagList tags_;
};

// One render request: its time, the inputs' values at the times asked for,
// and what the operator hands over.
class Request {
 public:
  explicit Request(double time = 0) : time_(time) {}
  ~Request();  // recycles the values it made and any output not taken
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  double Time() const { return time_; }

  // The input's Number, Point or connected Image at the input's time for
  // this sample (0: the request's frame; 1: the second frame asked for with
  // SetInputTime). Null for an unconnected image input, an image source with
  // no picture at that time, or a sample above 1. Values belong to the
  // request; the caller does not recycle them.
  Parameter* GetInputData(Input* input, int sample);
  double GetInputTime(Input* input, int sample) const;
  void SetInputTime(Input* input, double time, int sample);

  // Hands over data for the output and takes over the caller's reference.
  void SetOutputData(Output* output, Parameter* data);

  // -1 until the host has settled the input times of this request: the
  // host calls CheckRequest while it is -1, then sets it to 0.
  int SampleState = -1;

  // Host side: what was handed over (null: nothing). TakeOutput passes the
  // reference to the caller.
  Parameter* OutputData(const Output* output) const;
  Parameter* TakeOutput(const Output* output);

 private:
  double time_;
  std::map<std::pair<const Input*, int>, double> input_times_;
  std::map<std::pair<const Input*, int>, Parameter*> values_;
  std::map<const Output*, Parameter*> outputs_;
};

class Operator : public Object {
 public:
  // Reads the host's operator state when given an archive; the inputs that
  // the constructor then adds take their saved keys.
  Operator(Registry* registry, CArchive* archive, TagList* tags);
  ~Operator() override;

  virtual void Process(Request* request);
  // Writes the host's operator state; returns 1 when it was written.
  virtual std::uint32_t Save(CArchive* archive, TagList* tags);
  virtual void NotifyChanged(Input* input, Parameter* value, double time);
  virtual void CheckRequest(Request* request);
  // On-screen controls in the preview; the base draws and handles nothing.
  virtual void AddControls(PreviewView* view);
  virtual void DrawControls(OperatorControl* control, HDC dc, PreviewInfo* info, std::uint32_t flag);
  virtual std::uint32_t ControlDown(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint point);
  virtual std::uint32_t ControlMove(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint point);
  virtual std::uint32_t ControlUp(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint point);

  // The host's registration hooks.
  static void RegInit(Registry* registry);
  static void RegCleanup(Registry* registry);

  Input* AddInput(const char* label, std::uint32_t type, std::uint32_t id, const TagList& tags = {});
  Output* AddOutput(const char* label, std::uint32_t type, std::uint32_t id, const TagList& tags = {});

  std::atomic<int> AbortFlag{0};  // non-zero when the render is to stop; read relaxed
  CPipelineDoc* Document = nullptr;
  ControlList Controls;  // the operator's on-screen controls in the preview views
  std::uint32_t BaseWordA = 0;
  std::uint32_t BaseWordB = 0;

  // Host side.
  Registry* Class() const { return registry_; }
  const std::vector<std::unique_ptr<Input>>& Inputs() const { return inputs_; }
  const std::vector<std::unique_ptr<Output>>& Outputs() const { return outputs_; }
  Input* FindInput(std::string_view label) const;
  // The calls that built the operator: "AddInput Level", "SetAttrs Level",
  // "AddOutput Output", in order.
  const std::vector<std::string>& ConstructionLog() const { return log_; }
  void LogCall(std::string call) { log_.push_back(std::move(call)); }
  std::mutex& ProcessLock() { return process_lock_; }

 private:
  struct SavedInput {
    std::uint32_t id;
    std::uint32_t type;
    std::vector<Input::Key> keys;
    bool taken = false;
  };
  void LoadState(CArchive& archive);

  Registry* registry_;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<SavedInput> saved_;
  std::vector<std::string> log_;
  std::mutex process_lock_;
};

// An operator that splits its passes into chunks run on the host's worker
// threads.
class ThreadedOperator : public Operator {
 public:
  using Operator::Operator;

  // Calls ProcessChunk(request, k) for k = 0 .. n-1 on the worker threads,
  // at the same time, and returns when all have returned. Everything written
  // before the call is visible to the chunks, and everything the chunks
  // wrote is visible after it.
  void DoMultiProcess(Request* request, long n);
  virtual void ProcessChunk(Request* request, long k);

  // The test before each row (or item) of a chunk: true when the render is
  // to stop. Counts rows for the test mode's injected abort.
  bool TestAbort();

  // Host side: a test mode for the chunks of this operator's requests.
  struct ChunkTestMode {
    bool sequential = false;        // run chunks in order on the calling thread
    long abort_after_chunks = -1;   // raise AbortFlag once this many chunks ran
    long abort_after_rows = -1;     // raise AbortFlag at the row test after this many rows
  };
  ChunkTestMode TestMode;
  // Starts a request: the test mode's counts and the failure mark afresh.
  void StartRequest();
  // True when a chunk of this request threw (AbortFlag was raised for it).
  bool ChunkFailed() const { return chunk_failed_.load(std::memory_order_acquire); }

 private:
  void RunChunk(Request* request, long k);
  std::atomic<long> chunks_done_{0};
  std::atomic<long> rows_tested_{0};
  std::atomic<bool> chunk_failed_{false};
};

// A new image as wide and high as `like`, with its XScale and Aspect. Its
// pixels are left as allocated, for the operator to write every one, unless
// a test asked for them to be filled (host::testing::SetNewImageFill); the
// tests fill them with kPoisonByte so that pixels left unwritten show.
inline constexpr std::uint8_t kPoisonByte = 0xCD;
Image* NewImage(Request* request, Image* like);

// Runs one request on an operator, as the host does: one Process at a time
// per operator, AbortFlag and test counts cleared first, CheckRequest (the
// input times settled), then Process, every exception caught. False, with
// the reason in *error, when a required image input is not connected or its
// source has no picture at sample 0's time (Process is not called), or the
// operator failed.
bool RunRequest(Operator& op, Request& request, std::string* error = nullptr);

// Delivers a user's change of an input: sets the value at time, then calls
// NotifyChanged when the input has InpNotify. Values the operator sets while
// it is notified are not delivered back to it. Exceptions are caught.
bool ChangeInput(Operator& op, Input& input, Parameter* value, double time, std::string* error = nullptr);

namespace host::testing {
// While set, Operator::Save returns this value after writing the state.
void ForceSaveResult(std::optional<std::uint32_t> result);
// The number of NewImage calls so far.
long NewImageCount();
// From now on NewImage sets every byte of a new image to `byte`; none (as
// the process starts) leaves the pixels as allocated. Set while no render
// runs.
void SetNewImageFill(std::optional<std::uint8_t> byte);
std::optional<std::uint8_t> NewImageFill();
}  // namespace host::testing
