/*
 * Carries a render request through an operator: RunRequest checks connections, lets the operator
 * settle input times, fetches the source pictures and then calls Process, while the Request caches
 * input values and owns the outputs handed to it. Inputs hold keys sorted by time and interpolate
 * them on demand. Saved state is read in the Operator constructor, before inputs are added, so
 * that AddInput can give each one its saved keys. The operator's process lock admits one request
 * at a time; the test switches are process-wide atomics.
 */
#include "host/operator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/archive.h"
#include "host/document.h"

namespace {

// Bounds for counts read from an archive, so that a corrupt word cannot drive a loop of up to 2^32
// rounds.
constexpr std::uint32_t kMaxSavedInputs = 4096;
constexpr std::uint32_t kMaxSavedKeys = 1u << 20;

std::atomic<long> new_images{0};
std::atomic<int> new_image_fill{-1};  // the byte NewImage fills with; -1: none
std::atomic<bool> save_result_forced{false};
std::atomic<std::uint32_t> forced_save_result{0};

// Rethrows the stored exception to recover its type; anything not derived from std::exception has
// no text to give.
std::string Reason(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Whether every required image input fed by a source has a picture at
// sample 0's time; otherwise *error says which has none, or why its source
// failed.
bool SourcesHavePictures(const Operator& op, Request& request, std::string* error) {
  for (const auto& input : op.Inputs()) {
    if (input->Type() != ImageType || input->IsOptional() || !input->Source()) continue;
    const std::string what = "the image input \"" + input->Label() + "\"";
    try {
      // The fetched picture stays cached in the request, so a later GetInputData for sample 0 gets
      // the same one without asking the source again.
      if (request.GetInputData(input.get(), 0)) continue;
      char time[32];
      std::snprintf(time, sizeof time, "%g", request.GetInputTime(input.get(), 0));
      if (error) *error = what + " has no picture at time " + time;
    } catch (...) {
      // Caught here rather than in RunRequest so that the message can name the input whose source
      // failed.
      if (error) *error = what + ": " + Reason(std::current_exception());
    }
    return false;
  }
  return true;
}

}  // namespace

namespace host::testing {
void ForceSaveResult(std::optional<std::uint32_t> result) {
  // The value is stored before the flag, which is released here and acquired in Save: a Save that
  // sees the flag also sees the value.
  forced_save_result.store(result.value_or(0), std::memory_order_relaxed);
  save_result_forced.store(result.has_value(), std::memory_order_release);
}
long NewImageCount() { return new_images.load(std::memory_order_relaxed); }
void SetNewImageFill(std::optional<std::uint8_t> byte) {
  new_image_fill.store(byte ? int{*byte} : -1, std::memory_order_relaxed);
}
std::optional<std::uint8_t> NewImageFill() {
  const int fill = new_image_fill.load(std::memory_order_relaxed);
  return fill >= 0 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(fill)) : std::nullopt;
}
}  // namespace host::testing

// ---- Input, Output

Input::Input(Operator* owner, std::string label, std::uint32_t type, std::uint32_t id, TagList tags)
    : owner_(owner), label_(std::move(label)), type_(type), id_(id), tags_(std::move(tags)) {}

void Input::SetAttrs(const TagList& tags) {
  tags_.Append(tags);
  if (owner_) owner_->LogCall("SetAttrs " + label_);
}

void Input::SetValueAt(Parameter* value, double time, int flag) {
  // A NaN time would break the ordering that the searches in keys_ rely on, and the type check is
  // what makes the static_casts below valid.
  if (!value || !std::isfinite(time) || value->Type() != type_) return;
  Key key{time, 0, 0};
  if (type_ == NumberType) {
    key.x = static_cast<Number*>(value)->Value;
  } else if (type_ == PointType) {
    key.x = static_cast<Point*>(value)->X;
    key.y = static_cast<Point*>(value)->Y;
  } else {
    return;
  }
  // Finds the first key not earlier than time. With keys at 0 and 10, time 10 overwrites the
  // second key and time 5 is inserted between them, so times stay sorted and unique.
  auto at = std::lower_bound(keys_.begin(), keys_.end(), time, [](const Key& k, double t) { return k.time < t; });
  if (at != keys_.end() && at->time == time) {
    *at = key;
  } else {
    keys_.insert(at, key);
  }
  if (owner_ && owner_->Document) owner_->Document->RecordValue(*this, *value, time, flag);
}

Parameter* Input::GetValue(Request* request, int sample) { return request->GetInputData(this, sample); }

void Input::SetKeys(std::vector<Key> keys) {
  // The sort is stable and unique keeps the first of equals, so of two keys given for time 5 the
  // earlier in the list wins. Times must not be NaN, which has no place in the order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
  keys.erase(std::unique(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time == b.time; }),
             keys.end());
  keys_ = std::move(keys);
}

Input::Key Input::Default() const {
  const double* x = tags_.Get<double>(type_ == PointType ? InpDefaultX.code : InpDefault.code);
  const double* y = tags_.Get<double>(InpDefaultY.code);
  if (!x && type_ == NumberType) {
    // A check box without a default starts as its Tag10000002 says (0 on
    // every check box but one).
    const Code* control = tags_.Get<Code>(InpPanelControl.code);
    const std::int64_t* initial = tags_.Get<std::int64_t>(Tag10000002.code);
    if (control && control->value == CheckBoxControl && initial) return Key{0, static_cast<double>(*initial), 0};
  }
  return Key{0, x ? *x : 0.0, (type_ == PointType && y) ? *y : 0.0};
}

Input::Key Input::ValueAt(double time) const {
  if (keys_.empty()) return Default();
  // Written as a negation so that a NaN time also returns the first key. A single key is always
  // answered by this line or the next, so the search below has at least two keys.
  if (!(time > keys_.front().time)) return keys_.front();
  if (!(time < keys_.back().time)) return keys_.back();
  auto after = std::upper_bound(keys_.begin(), keys_.end(), time, [](double t, const Key& k) { return t < k.time; });
  const Key& a = *(after - 1);
  const Key& b = *after;
  // Here a.time <= time < b.time, so the divisor is positive. Keys (0, 10) and (4, 30) at time 1
  // give f = 0.25 and the value 15.
  const double f = (time - a.time) / (b.time - a.time);
  return Key{time, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

double Input::NumberAt(double time) const { return ValueAt(time).x; }

std::pair<float, float> Input::PointAt(double time) const {
  const Key key = ValueAt(time);
  return {static_cast<float>(key.x), static_cast<float>(key.y)};
}

void Output::Set(Request* request, Parameter* data) { request->SetOutputData(this, data); }

// ---- Request

Request::~Request() {
  // Only values made for this request are in the map; an image set with Connect is never entered,
  // so its reference is left alone.
  for (auto& [key, value] : values_) {
    if (value) value->Recycle();
  }
  for (auto& [output, data] : outputs_) {
    if (data) data->Recycle();
  }
}

double Request::GetInputTime(Input* input, int sample) const {
  auto it = input_times_.find({input, sample});
  return it != input_times_.end() ? it->second : time_;
}

void Request::SetInputTime(Input* input, double time, int sample) {
  // Set the time before the first GetInputData for the same sample: a value already cached is not
  // computed again.
  if (sample == 0 || sample == 1) input_times_[{input, sample}] = time;
}

Parameter* Request::GetInputData(Input* input, int sample) {
  if (!input || (sample != 0 && sample != 1)) return nullptr;
  // A directly connected image is the same at every time and is not owned here, so it bypasses the
  // cache.
  if (input->Type() == ImageType && !input->Source()) return input->Connected();
  // One cached value per input and sample. A null from a source is kept too, so a missing picture
  // is not asked for twice.
  auto [it, made] = values_.try_emplace({input, sample}, nullptr);
  if (made) {
    const double t = GetInputTime(input, sample);
    if (input->Type() == ImageType) {
      try {
        it->second = input->Source()(t);
      } catch (...) {
        values_.erase(it);  // asked again, the source is asked again
        throw;
      }
    } else if (input->Type() == PointType) {
      const auto [x, y] = input->PointAt(t);
      it->second = new Point(x, y);
    } else {
      it->second = new Number(input->NumberAt(t));
    }
  }
  return it->second;
}

void Request::SetOutputData(Output* output, Parameter* data) {
  Parameter*& slot = outputs_[output];
  // Replacing an output drops the request's reference to the old one; setting the same pointer
  // again must not, since the slot still holds it.
  if (slot && slot != data) slot->Recycle();
  slot = data;
}

Parameter* Request::OutputData(const Output* output) const {
  auto it = outputs_.find(output);
  return it != outputs_.end() ? it->second : nullptr;
}

Parameter* Request::TakeOutput(const Output* output) {
  auto it = outputs_.find(output);
  if (it == outputs_.end()) return nullptr;
  Parameter* data = it->second;
  // Removing the entry keeps the destructor from recycling a reference that now belongs to the
  // caller.
  outputs_.erase(it);
  return data;
}

// ---- Operator

Operator::Operator(Registry* registry, CArchive* archive, TagList*) : registry_(registry) {
  if (archive && archive->IsLoading()) LoadState(*archive);
}

Operator::~Operator() = default;

void Operator::LoadState(CArchive& archive) {
  // The read order must mirror Save: the input count, then for each input its id, type, key count
  // and keys.
  const std::uint32_t count = archive.ReadWord();
  if (count > kMaxSavedInputs) return archive.Fail("corrupt operator state: too many inputs");
  for (std::uint32_t i = 0; i < count && !archive.Failed(); ++i) {
    // Braces evaluate their elements left to right, so the id is read before the type; function
    // arguments would give no such order.
    SavedInput saved{archive.ReadWord(), archive.ReadWord(), {}};
    const std::uint32_t keys = archive.ReadWord();
    if (keys > kMaxSavedKeys) return archive.Fail("corrupt operator state: too many keys");
    for (std::uint32_t k = 0; k < keys && !archive.Failed(); ++k) {
      Input::Key key{archive.ReadDouble(), 0, 0};
      // Point coordinates are stored as floats and numbers as doubles; reading the wrong width
      // would shift everything after it.
      if (saved.type == PointType) {
        key.x = archive.ReadFloat();
        key.y = archive.ReadFloat();
      } else {
        key.x = archive.ReadDouble();
      }
      if (!std::isfinite(key.time)) return archive.Fail("corrupt operator state: key time");
      saved.keys.push_back(key);
    }
    saved_.push_back(std::move(saved));
  }
}

std::uint32_t Operator::Save(CArchive* archive, TagList*) {
  archive->WriteWord(static_cast<std::uint32_t>(inputs_.size()));
  for (const auto& input : inputs_) {
    archive->WriteWord(input->Id());
    archive->WriteWord(input->Type());
    const bool keyed = input->Type() == NumberType || input->Type() == PointType;
    // Other types write a key count of 0, so the loader finds the same three words for every
    // input.
    archive->WriteWord(keyed ? static_cast<std::uint32_t>(input->Keys().size()) : 0);
    if (!keyed) continue;
    for (const Input::Key& key : input->Keys()) {
      archive->WriteDouble(key.time);
      if (input->Type() == PointType) {
        archive->WriteFloat(static_cast<float>(key.x));
        archive->WriteFloat(static_cast<float>(key.y));
      } else {
        archive->WriteDouble(key.x);
      }
    }
  }
  if (save_result_forced.load(std::memory_order_acquire)) return forced_save_result.load(std::memory_order_relaxed);
  return archive->Failed() ? 0 : 1;
}

Input* Operator::AddInput(const char* label, std::uint32_t type, std::uint32_t id, const TagList& tags) {
  auto input = std::make_unique<Input>(this, label, type, id, tags);
  for (SavedInput& saved : saved_) {
    // Both id and type must match, so an input whose type has changed starts without keys. The
    // taken mark lets two inputs with equal id and type claim successive records in saved order.
    if (!saved.taken && saved.id == id && saved.type == type) {
      saved.taken = true;
      input->SetKeys(std::move(saved.keys));
      break;
    }
  }
  log_.push_back(std::string("AddInput ") + label);
  inputs_.push_back(std::move(input));
  // The vector holds pointers, so the returned address stays valid when later inputs make it grow.
  return inputs_.back().get();
}

Output* Operator::AddOutput(const char* label, std::uint32_t type, std::uint32_t id, const TagList& tags) {
  log_.push_back(std::string("AddOutput ") + label);
  outputs_.push_back(std::make_unique<Output>(label, type, id, tags));
  return outputs_.back().get();
}

Input* Operator::FindInput(std::string_view label) const {
  for (const auto& input : inputs_) {
    if (input->Label() == label) return input.get();
  }
  return nullptr;
}

void Operator::Process(Request*) {}
void Operator::NotifyChanged(Input* input, Parameter*, double time) {
  if (input && Document) Document->RecordNotify(*input, time);
}
void Operator::CheckRequest(Request*) {}
void Operator::AddControls(PreviewView*) {}
void Operator::DrawControls(OperatorControl*, HDC, PreviewInfo*, std::uint32_t) {}
std::uint32_t Operator::ControlDown(OperatorControl*, HDC, PreviewInfo*, CPoint) { return 0; }
std::uint32_t Operator::ControlMove(OperatorControl*, HDC, PreviewInfo*, CPoint) { return 0; }
std::uint32_t Operator::ControlUp(OperatorControl*, HDC, PreviewInfo*, CPoint) { return 0; }
void Operator::RegInit(Registry*) {}
void Operator::RegCleanup(Registry*) {}

// ---- Host calls

Image* NewImage(Request*, Image* like) {
  new_images.fetch_add(1, std::memory_order_relaxed);
  // Takes over size and scales but no pixels. The caller receives the new image's single
  // reference.
  auto* image = new Image(like->Width, like->Height, like->XScale, like->Aspect);
  const int fill = new_image_fill.load(std::memory_order_relaxed);
  if (fill >= 0) std::memset(image->Bytes(), fill, image->ByteCount());
  return image;
}

bool RunRequest(Operator& op, Request& request, std::string* error) {
  for (const auto& input : op.Inputs()) {
    if (input->Type() == ImageType && !input->IsOptional() && !input->IsConnected()) {
      if (error) *error = "the image input \"" + input->Label() + "\" is not connected";
      return false;
    }
  }
  // Held until return, so another request cannot reset the abort flag or the chunk failure mark
  // before this one has read them.
  std::lock_guard<std::mutex> lock(op.ProcessLock());
  op.AbortFlag.store(0, std::memory_order_relaxed);
  auto* threaded = dynamic_cast<ThreadedOperator*>(&op);
  if (threaded) threaded->StartRequest();
  try {
    // Must precede the picture check: CheckRequest may still change input times, and the check
    // caches each picture at the time then in force.
    op.CheckRequest(&request);
    request.SampleState = 0;
    if (!SourcesHavePictures(op, request, error)) return false;
    op.Process(&request);
  } catch (...) {
    if (error) *error = "the operator failed: " + Reason(std::current_exception());
    return false;
  }
  // A chunk that threw is reported through this mark, so a normal return from Process does not yet
  // mean success.
  if (threaded && threaded->ChunkFailed()) {
    if (error) *error = "a band of the render failed";
    return false;
  }
  return true;
}

bool ChangeInput(Operator& op, Input& input, Parameter* value, double time, std::string* error) {
  try {
    // The key is set first so that NotifyChanged already reads the new value. Keys the operator
    // sets in reply go straight to SetValueAt, which does not notify, so there is no recursion.
    input.SetValueAt(value, time, 1);
    if (input.Tags().Has(InpNotify.code)) op.NotifyChanged(&input, value, time);
  } catch (...) {
    if (error) *error = "the operator failed: " + Reason(std::current_exception());
    return false;
  }
  return true;
}
