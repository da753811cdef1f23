#include "frame/notify.h"

#include <new>

#include "frame/frame_operator.h"

namespace fx {
namespace {

// Sets the value through the temporary and releases it, also when the host
// throws; a temporary that could not be allocated sets nothing.
void SetThrough(Input* input, Parameter* temporary, double time, int flag) {
  if (!temporary) return;
  struct Release {
    Parameter* value;
    ~Release() { value->Recycle(); }
  } release{temporary};
  input->SetValueAt(temporary, time, flag);
}

}  // namespace

int EntryOf(const Parameter* value) {
  if (!value || value->Type() != NumberType) return INT_MIN;
  return TruncToInt(static_cast<const Number*>(value)->Value);
}

ValueSetter::~ValueSetter() {
  if (open_) document_->EndUndo(1);
}

void ValueSetter::Open() {
  if (open_ || !undo_label_ || !document_) return;
  document_->StartUndo(undo_label_);
  open_ = true;
}

void ValueSetter::Set(Input* input, double value, int flag) {
  Open();
  SetThrough(input, new (std::nothrow) Number(value), time_, flag);
}

void ValueSetter::SetPoint(Input* input, float x, float y, int flag) {
  Open();
  SetThrough(input, new (std::nothrow) Point(x, y), time_, flag);
}

}  // namespace fx
