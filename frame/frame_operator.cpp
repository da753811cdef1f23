#include "frame/frame_operator.h"

#include <algorithm>
#include <cstdlib>

#include "host/document.h"
#include "host/registry.h"

namespace fx {

int ParseBandCount(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, 1, kMaxBands));
}

int ThreadCountFromEnvironment() {
  if (const char* text = std::getenv("NUM_PROC_ZQ")) return ParseBandCount(text);
  if (const CApplication* application = CurrentApplication()) {
    return std::clamp(application->ProcessorCount, 1, kMaxBands);
  }
  return 1;
}

Band BandOf(long k, int count, int extent) {
  const int per = extent / count;
  const int begin = static_cast<int>(k) * per;
  return Band{begin, k == count - 1 ? extent : begin + per};
}

double NumberOf(Request* request, Input* input) {
  const Parameter* value = request->GetInputData(input, 0);
  return value && value->Type() == NumberType ? static_cast<const Number*>(value)->Value : 0.0;
}

int TruncOf(Request* request, Input* input) { return TruncToInt(NumberOf(request, input)); }

std::pair<float, float> PointOf(Request* request, Input* input) {
  const Parameter* value = request->GetInputData(input, 0);
  if (!value || value->Type() != PointType) return {0.0f, 0.0f};
  const auto* point = static_cast<const Point*>(value);
  return {point->X, point->Y};
}

Image* ImageOf(Request* request, Input* input) {
  Parameter* value = request->GetInputData(input, 0);
  return value && value->Type() == ImageType ? static_cast<Image*>(value) : nullptr;
}

InputSpec FrameOperator::Combo(const char* label, InputId id, std::initializer_list<const char*> entries) {
  TagList tags{InpPanelControl(ComboControl)};
  for (const char* entry : entries) tags.Add(InpComboEntry(entry));
  return Spec(label, NumberType, id, std::move(tags));
}

InputSpec FrameOperator::Colour(const char* label, InputId id, int group, int index, const char* title) {
  TagList tags{InpPanelControl(ColourControl)};
  if (title) tags.Add(InpGroupTitle(title));
  tags.Add(InpGroup(group));
  tags.Add(InpGroupIndex(index));
  return Spec(label, NumberType, id, std::move(tags));
}

Input* FrameOperator::Rectangle(const char* label, InputId id, Input* centre, Input* height, Input* width) {
  Input* region = AddInput(label, NumberType, id.value, {InpViewControl(RectangleControl), InpAttachedTo(centre)});
  for (auto [slider, axis] : {std::pair{height, 1}, std::pair{width, 0}}) {
    slider->SetAttrs({InpViewControl(RectangleControl), Tag1003000B(1), InpRectAxis(axis), InpAttachedTo(centre)});
  }
  return region;
}

InputSpec FrameOperator::ImageIn(const char* label) {
  const int index = std::min(images_added_++, 2);
  return Spec(label, ImageType, ImageInputId[index], {});
}

void FrameOperator::EndConstruction(CArchive* archive) {
  BaseWordA = 2;
  BaseWordB = 0;
  // The trailer is consumed unread; the host's record framing catches a
  // record that does not fit.
  if (archive) archive->SkipWords(2);
}

std::uint32_t FrameOperator::Save(CArchive* archive, TagList* tags) {
  archive->WriteWord(Class() ? Class()->ClassId() : 0);
  const std::uint32_t r = Operator::Save(archive, tags);
  archive->WriteWord(0);
  archive->WriteWord(kTrailerWord);
  return r & 1;
}

void FrameOperator::SetUpBands(int width, int height) {
  ThreadCount = ThreadCountFromEnvironment();
  band_width_ = width;
  band_height_ = height;
  ColsPerBand = width / ThreadCount;
  RowsPerBand = height / ThreadCount;
}

void FrameOperator::DoMultiProcess(Request* request, long n) {
  in_pass_.store(true, std::memory_order_relaxed);
  ThreadedOperator::DoMultiProcess(request, n);
  in_pass_.store(false, std::memory_order_relaxed);
}

void FrameOperator::HandOver(Request* request, Output* output, Image* image, bool completed) {
  if (!image) return;
  if (completed && AbortFlag.load(std::memory_order_relaxed) == 0) {
    request->SetOutputData(output, image);
  } else {
    image->Recycle();
  }
}

}  // namespace fx
