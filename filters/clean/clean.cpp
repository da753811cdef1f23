// Clean: removes small specks. Each channel of each pixel becomes the median
// of that channel over a (2rx+1) x (2ry+1) window about the pixel, clipped
// to the image; for an even count the upper of the two middle values.
//
// The median comes from histograms that slide with the window, so that its
// cost does not grow with the window: every band keeps one histogram per
// column and channel of the window's rows (moved down a row by taking one
// row out and putting one in), and the window's histogram slides along the
// row by adding the column that enters and taking out the one that leaves.
// Both have 16 coarse bins over 256 fine ones; the window's fine bins of a
// coarse bin are brought up to date only when the median falls in it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "frame/frame_operator.h"
#include "frame/registration.h"

namespace {

constexpr int kMaxSide = 255;  // window sides are capped here
constexpr int kFine = 256;
constexpr int kCoarse = 16;    // each coarse bin spans 16 fine ones
constexpr int kColumnBytes = kFine + kCoarse;

// The histograms of one channel of the columns of a band: kColumnBytes per
// column, the fine counters then the coarse ones. A column holds at most
// kMaxSide samples, so byte counters cannot overflow.
using ColumnHistograms = std::uint8_t*;

// The window's histogram of one channel at one row; its counters reach
// kMaxSide^2 = 65025.
class WindowHistogram {
 public:
  WindowHistogram(const std::uint8_t* columns, int rows) : columns_(columns), rows_(rows) {}

  void AddColumn(int x) { Coarse(x, +1); }
  void RemoveColumn(int x) { Coarse(x, -1); }

  // The smallest value whose running count exceeds half the samples of the
  // window [left, right] (the upper middle value for an even count).
  int Median(int left, int right) {
    const unsigned half = static_cast<unsigned>(rows_ * (right - left + 1)) / 2;
    unsigned below = 0;
    int b = 0;
    while (below + coarse_[b] <= half) below += coarse_[b++];
    std::uint16_t* fine = UpdatedFine(b, left, right);
    int i = 0;
    while (below + fine[i] <= half) below += fine[i++];
    return b * kCoarse + i;
  }

 private:
  const std::uint8_t* Column(int x) const { return columns_ + static_cast<std::size_t>(x) * kColumnBytes; }

  void Coarse(int x, int sign) {
    const std::uint8_t* counts = Column(x) + kFine;
    for (int b = 0; b < kCoarse; ++b) coarse_[b] = static_cast<std::uint16_t>(coarse_[b] + sign * counts[b]);
  }

  void Fine(std::uint16_t* fine, int b, int first, int last, int sign) const {
    for (int x = first; x <= last; ++x) {
      const std::uint8_t* counts = Column(x) + b * kCoarse;
      for (int i = 0; i < kCoarse; ++i) fine[i] = static_cast<std::uint16_t>(fine[i] + sign * counts[i]);
    }
  }

  // The fine bins of coarse bin b for the columns left..right, from the
  // columns they last held: the columns that left are taken out and those
  // that entered added, or the bins are counted afresh when that is less
  // work.
  std::uint16_t* UpdatedFine(int b, int left, int right) {
    std::uint16_t* fine = fine_ + b * kCoarse;
    const int old_left = left_[b];
    const int old_right = right_[b];
    if (old_right < left || (left - old_left) + (right - old_right) > right - left + 1) {
      std::memset(fine, 0, kCoarse * sizeof *fine);
      Fine(fine, b, left, right, +1);
    } else {
      Fine(fine, b, old_left, left - 1, -1);
      Fine(fine, b, old_right + 1, right, +1);
    }
    left_[b] = left;
    right_[b] = right;
    return fine;
  }

  const std::uint8_t* columns_;
  int rows_;  // rows of the window inside the image
  std::uint16_t coarse_[kCoarse] = {};
  std::uint16_t fine_[kFine];
  int left_[kCoarse] = {};  // the columns that fine_ counts, per coarse bin;
  int right_[kCoarse] = {   // none yet
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

class CleanPlugIn : public fx::FrameOperator {
 public:
  CleanPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    SizeInput   = Slider  ("Filter size", "XRad").From(0).ShownTo(0.01);
    ImageInput  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { MedianRows(*Params, k); }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    int rx;  // half-sizes of the window, before the cap
    int ry;
    mutable std::atomic<bool> failed{false};  // a band could not get its histograms
  };

  bool Render(Request* request, const Image& input, Image& output, int rx, int ry);
  void MedianRows(const RenderParams& p, long k);
  // Adds (sign +1) or takes out (-1) the pixels of row y to the band's
  // column histograms.
  static void CountRow(const RenderParams& p, std::uint8_t* columns, int y, int sign);

  Input* SizeInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void CleanPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const int rx = fx::TruncToInt(fx::NumberOf(request, SizeInput) * input->Width / input->XScale);
  const int ry = fx::TruncToInt(static_cast<float>(rx) / input->Aspect);
  const bool completed = Render(request, *input, *output, rx, ry);
  HandOver(request, OutputImage, output, completed);
}

// False when a band could not allocate its histograms; its rows are
// unwritten then, and nothing is handed over.
bool CleanPlugIn::Render(Request* request, const Image& input, Image& output, int rx, int ry) {
  const RenderParams params{&input, &output, input.Width, input.Height, std::max(rx, 0), std::max(ry, 0)};
  Params = &params;
  SetUpBands(params.width, params.height);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
  return !params.failed.load(std::memory_order_relaxed);
}

void CleanPlugIn::CountRow(const RenderParams& p, std::uint8_t* columns, int y, int sign) {
  const std::uint8_t* row = p.input->Rows[y];
  const std::size_t channel_bytes = static_cast<std::size_t>(p.width) * kColumnBytes;
  for (int x = 0; x < p.width; ++x) {
    for (int c = 0; c < 4; ++c) {
      const int v = row[4 * x + c];
      std::uint8_t* column = columns + c * channel_bytes + static_cast<std::size_t>(x) * kColumnBytes;
      column[v] = static_cast<std::uint8_t>(column[v] + sign);
      column[kFine + v / kCoarse] = static_cast<std::uint8_t>(column[kFine + v / kCoarse] + sign);
    }
  }
}

void CleanPlugIn::MedianRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  if (p.rx == 0 || p.ry == 0) {
    for (int y = band.begin; y < band.end; ++y) {
      if (Aborted()) return;
      std::memcpy(p.output->Rows[y], p.input->Rows[y], 4 * static_cast<std::size_t>(p.width));
    }
    return;
  }
  if (band.begin == band.end) return;
  const int hx = std::min(p.rx, kMaxSide / 2);
  const int hy = std::min(p.ry, kMaxSide / 2);
  const std::size_t channel_bytes = static_cast<std::size_t>(p.width) * kColumnBytes;
  const std::unique_ptr<std::uint8_t[]> columns(new (std::nothrow) std::uint8_t[4 * channel_bytes]());
  if (!columns) {
    p.failed.store(true, std::memory_order_relaxed);
    return;
  }
  for (int r = std::max(0, band.begin - hy); r < std::min(p.height, band.begin + hy); ++r) {
    CountRow(p, columns.get(), r, +1);
  }
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    // The window's rows y-hy..y+hy: the row above them leaves, the last enters.
    if (y - hy - 1 >= 0 && y > band.begin) CountRow(p, columns.get(), y - hy - 1, -1);
    if (y + hy < p.height) CountRow(p, columns.get(), y + hy, +1);
    const int rows = std::min(p.height - 1, y + hy) - std::max(0, y - hy) + 1;
    std::uint8_t* out = p.output->Rows[y];
    for (int c = 0; c < 4; ++c) {
      WindowHistogram window(columns.get() + c * channel_bytes, rows);
      for (int x = 0; x < std::min(p.width, hx); ++x) window.AddColumn(x);
      for (int x = 0; x < p.width; ++x) {
        if (x + hx < p.width) window.AddColumn(x + hx);
        if (x - hx - 1 >= 0) window.RemoveColumn(x - hx - 1);
        out[4 * x + c] = static_cast<std::uint8_t>(window.Median(std::max(0, x - hx), std::min(p.width - 1, x + hx)));
      }
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(CleanPlugIn);
