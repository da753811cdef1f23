// The frame every operator follows: construction in panel order, the saved
// record, band set-up for a render, the row abort test, pass dispatch and
// the hand-over of the output.
//
// A render request, in the operator's Process:
//   1. read the inputs (NumberOf, PointOf, ImageOf, TruncOf), on the calling
//      thread; the band workers read no inputs;
//   2. make the output with NewImage(request, main input);
//   3. compare the sizes of further image inputs here (a size-mismatch
//      picture replaces the effect);
//   4. Render: fill the operator's parameter block, SetUpBands, then one
//      DoMultiProcess(request, ThreadCount) per pass (setting Phase first
//      where there are several);
//   5. recycle work images; HandOver the output.
#pragma once

#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "frame/inputs.h"
#include "host/archive.h"
#include "host/operator.h"

namespace fx {

inline constexpr int kMaxBands = 1024;
inline constexpr std::uint32_t kTrailerWord = FourCC("EndC");

// The band count of a render: NUM_PROC_ZQ when it is set (its leading
// number, as atoi reads it), else the application's processor count, else
// 1; always within 1..kMaxBands.
int ThreadCountFromEnvironment();
// The leading number of text (leading spaces, sign, digits), clamped to
// 1..kMaxBands: "2x" is 2; "", "abc", "0" and "-3" are 1.
int ParseBandCount(const char* text);

// A half-open range [begin, end) of rows or columns.
struct Band {
  int begin;
  int end;
  friend bool operator==(Band, Band) = default;
};
// Band k of count over extent: k * (extent / count) up to the next band, the
// last band running to extent. Bands before the last can be empty.
Band BandOf(long k, int count, int extent);

// v truncated toward zero; NaN gives 0 and values beyond int saturate.
inline int TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// v as a float, values beyond the float range held to the largest finite
// ones; NaN stays NaN.
inline float ToFloat(double v) {
  if (std::isnan(v)) return static_cast<float>(v);
  return static_cast<float>(v > FLT_MAX ? FLT_MAX : (v < -FLT_MAX ? -FLT_MAX : v));
}

// A work image from NewImage, handed back with Recycle when its owner goes.
struct RecycleImage {
  void operator()(Image* image) const {
    if (image) image->Recycle();
  }
};
using WorkImage = std::unique_ptr<Image, RecycleImage>;

// Values of the inputs in a request (sample 0).
double NumberOf(Request* request, Input* input);
int TruncOf(Request* request, Input* input);  // combos, check boxes
std::pair<float, float> PointOf(Request* request, Input* input);
Image* ImageOf(Request* request, Input* input);  // null when not connected

class FrameOperator : public ThreadedOperator {
 public:
  // The record: class id, the host's state, 0, "EndC"; returns r & 1 of the
  // host's result.
  std::uint32_t Save(CArchive* archive, TagList* tags) override;

 protected:
  FrameOperator(Registry* registry, CArchive* archive, TagList* tags) : ThreadedOperator(registry, archive, tags) {}

  // Inputs, in panel order (see inputs.h).
  InputSpec Slider(const char* label, InputId id) { return Spec(label, NumberType, id, {InpPanelControl(SliderControl)}); }
  // A check box; `initial` is its Tag10000002, the state it starts in.
  InputSpec CheckBox(const char* label, InputId id, int initial = 0) {
    return Spec(label, NumberType, id, {InpPanelControl(CheckBoxControl), Tag10000002(initial)});
  }
  InputSpec Combo(const char* label, InputId id, std::initializer_list<const char*> entries);
  InputSpec Button(const char* label, InputId id) {
    return Spec(label, NumberType, id,
                {InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)});
  }
  // A point: the offset control on the panel and `view` (CrossHairControl or
  // PointControl) in the preview.
  InputSpec PointIn(const char* label, InputId id, std::uint32_t view) {
    return Spec(label, PointType, id, {InpPanelControl(OffsetControl), InpViewControl(view)});
  }
  // One component (0 red, 1 green, 2 blue) of colour group `group`; the
  // first component carries the group's title.
  InputSpec Colour(const char* label, InputId id, int group, int index, const char* title = nullptr);
  // One end (0 low, 1 high) of range group `group`.
  InputSpec Range(const char* label, InputId id, int group, int index) {
    return Spec(label, NumberType, id, {InpPanelControl(RangeControl), InpGroup(group), InpGroupIndex(index)});
  }
  InputSpec Dial(const char* label, InputId id) { return Spec(label, NumberType, id, {InpPanelControl(DialControl)}); }
  // The rectangle about `centre` sized by the height and width sliders: the
  // region input, then the sliders get the rectangle's tags (height first).
  Input* Rectangle(const char* label, InputId id, Input* centre, Input* height, Input* width);
  // The next image input (ids in the order images are added).
  InputSpec ImageIn(const char* label);
  Output* ImageOut(const char* label) { return AddOutput(label, ImageType, OutputImageId); }
  // After the output: BaseWordA 2, BaseWordB 0, and when loading, consumes the
  // two trailer words of the record.
  void EndConstruction(CArchive* archive);

  // Render: ThreadCount from the environment, RowsPerBand and ColsPerBand of
  // a width x height image.
  void SetUpBands(int width, int height);
  Band BandRows(long k) const { return BandOf(k, ThreadCount, band_height_); }
  Band BandCols(long k) const { return BandOf(k, ThreadCount, band_width_); }
  // The test before each row (or column, or item): true when the band is to
  // stop at once.
  bool Aborted() { return TestAbort(); }
  // Hands the output over when the render completed and was not aborted;
  // otherwise recycles it, and nothing is handed over.
  void HandOver(Request* request, Output* output, Image* image, bool completed = true);

  // One pass of the render: the band workers through ProcessChunk for bands
  // 0 .. n-1 (ThreadedOperator's DoMultiProcess). Only while a pass runs do
  // RunBand and DispatchPhase call a worker: a chunk outside a render does
  // nothing, whoever calls it.
  void DoMultiProcess(Request* request, long n);

  // ProcessChunk of a one-pass operator: calls the band worker with the
  // parameter block and band k, inside a pass and with a block.
  //     void ProcessChunk(Request*, long k) override { RunBand(Params, k, &TracePlugIn::TraceRows); }
  template <class Op, class Params>
  void RunBand(const Params* params, long k, void (Op::*worker)(const Params&, long)) {
    if (params && InPass()) (static_cast<Op*>(this)->*worker)(*params, k);
  }
  // ProcessChunk of a multi-pass operator: calls the band worker of pass
  // Phase (the first worker is pass 1) with the parameter block and band k,
  // inside a pass and with a block; any other Phase does nothing.
  //     void ProcessChunk(Request*, long k) override {
  //       DispatchPhase(Params, k, &BlurPlugIn::BlurRows, &BlurPlugIn::BlurColumns);
  //     }
  template <class Op, class Params, class... More>
  void DispatchPhase(const Params* params, long k, void (Op::*first)(const Params&, long), More... more) {
    if (!params || !InPass()) return;
    Op* self = static_cast<Op*>(this);
    int pass = 1;
    if (Phase == pass) return (self->*first)(*params, k);
    ((++pass == Phase ? (self->*more)(*params, k) : void()), ...);
  }

  int ThreadCount = 1;
  int RowsPerBand = 0;
  int ColsPerBand = 0;
  int Phase = 0;

 private:
  InputSpec Spec(const char* label, std::uint32_t type, InputId id, TagList tags) {
    return InputSpec(*this, label, type, id.value, std::move(tags));
  }

  bool InPass() const { return in_pass_.load(std::memory_order_relaxed); }

  int images_added_ = 0;
  int band_width_ = 0;
  int band_height_ = 0;
  // Set while DoMultiProcess runs; the pool's hand-over orders it for the
  // workers, and the atomic keeps a chunk called from elsewhere race-free.
  std::atomic<bool> in_pass_{false};
};

}  // namespace fx
