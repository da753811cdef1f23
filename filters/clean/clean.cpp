// Clean: removes small specks. Each channel of each pixel becomes the median
// of that channel over a (2rx+1) x (2ry+1) window about the pixel, clipped
// to the image; for an even count the upper of the two middle values.
//
// The median comes from histograms that slide with the window, so that its
// cost does not grow with the window: every band keeps a histogram of each
// column over the window's rows, moved down a row (one pixel out, one in)
// just before the column enters the window, and the window's histogram
// slides along the row by adding the column that enters and taking out the
// one that leaves. Both have 16 coarse bins over the 256 fine ones; the
// window's fine bins of a coarse bin are brought up to date only when a
// median falls in it.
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
constexpr int kCoarse = 16;    // coarse bins, each over 16 fine ones

// The histograms of one column over the window's rows, per channel (in the
// pixel's byte order). A column holds at most kMaxSide samples, so byte
// counters cannot overflow.
struct ColumnHistogram {
  std::uint8_t fine[4][256];
  std::uint8_t coarse[4][kCoarse];

  void Count(const std::uint8_t* pixel, int sign) {
    for (int c = 0; c < 4; ++c) {
      fine[c][pixel[c]] = static_cast<std::uint8_t>(fine[c][pixel[c]] + sign);
      coarse[c][pixel[c] / kCoarse] = static_cast<std::uint8_t>(coarse[c][pixel[c] / kCoarse] + sign);
    }
  }
};

// The window's histograms at one row, over the columns first..last that
// have been added and not removed; counters reach kMaxSide^2 = 65025.
class WindowHistogram {
 public:
  WindowHistogram(const ColumnHistogram* columns, int rows) : columns_(columns), rows_(rows) {
    std::fill(&right_[0][0], &right_[0][0] + 4 * kCoarse, -1);  // no fine bins counted yet
  }

  void Add(int x) { AddCoarse(x, +1); }
  void Remove(int x) { AddCoarse(x, -1); }

  // Channel c's smallest value whose running count exceeds half the samples
  // of the columns first..last (the upper middle value for an even count).
  int Median(int c, int first, int last) {
    const unsigned half = static_cast<unsigned>(rows_ * (last - first + 1)) / 2;
    const std::uint16_t* coarse = coarse_[c];
    unsigned below = 0;
    int b = 0;
    while (below + coarse[b] <= half) below += coarse[b++];
    const std::uint16_t* fine = UpdatedFine(c, b, first, last);
    int i = 0;
    while (below + fine[i] <= half) below += fine[i++];
    return b * kCoarse + i;
  }

 private:
  void AddCoarse(int x, int sign) {
    const std::uint8_t* counts = &columns_[x].coarse[0][0];
    std::uint16_t* coarse = &coarse_[0][0];
    for (int i = 0; i < 4 * kCoarse; ++i) coarse[i] = static_cast<std::uint16_t>(coarse[i] + sign * counts[i]);
  }

  void AddFine(std::uint16_t* fine, int c, int b, int from, int to, int sign) const {
    for (int x = from; x <= to; ++x) {
      const std::uint8_t* counts = &columns_[x].fine[c][b * kCoarse];
      for (int i = 0; i < kCoarse; ++i) fine[i] = static_cast<std::uint16_t>(fine[i] + sign * counts[i]);
    }
  }

  // The fine bins of channel c's coarse bin b over the columns first..last:
  // from the columns they counted last, the columns that left are taken out
  // and those that entered added, or the bins are counted afresh when that
  // is less work.
  const std::uint16_t* UpdatedFine(int c, int b, int first, int last) {
    std::uint16_t* fine = &fine_[c][b * kCoarse];
    int& old_first = left_[c][b];
    int& old_last = right_[c][b];
    if (old_last < first || (first - old_first) + (last - old_last) > last - first + 1) {
      std::fill(fine, fine + kCoarse, 0);
      AddFine(fine, c, b, first, last, +1);
    } else {
      AddFine(fine, c, b, old_first, first - 1, -1);
      AddFine(fine, c, b, old_last + 1, last, +1);
    }
    old_first = first;
    old_last = last;
    return fine;
  }

  const ColumnHistogram* columns_;
  int rows_;  // rows of the window inside the image
  std::uint16_t coarse_[4][kCoarse] = {};
  std::uint16_t fine_[4][256];
  int left_[4][kCoarse] = {};  // the columns that fine_ counts, per coarse bin
  int right_[4][kCoarse];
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
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &CleanPlugIn::MedianRows); }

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
  const std::unique_ptr<ColumnHistogram[]> columns(new (std::nothrow) ColumnHistogram[p.width]());
  if (!columns) {
    p.failed.store(true, std::memory_order_relaxed);
    return;
  }
  // The columns over the rows above the band's first row; each row then
  // moves them down a row.
  for (int r = std::max(0, band.begin - hy); r < std::min(p.height, band.begin + hy); ++r) {
    for (int x = 0; x < p.width; ++x) columns[x].Count(p.input->Pixel(x, r), +1);
  }
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    // Rows y-hy..y+hy: the row above them leaves, the last one enters.
    auto move_down = [&](int x) {
      if (y > band.begin && y - hy - 1 >= 0) columns[x].Count(p.input->Pixel(x, y - hy - 1), -1);
      if (y + hy < p.height) columns[x].Count(p.input->Pixel(x, y + hy), +1);
    };
    WindowHistogram window(columns.get(), std::min(p.height - 1, y + hy) - std::max(0, y - hy) + 1);
    for (int x = 0; x < std::min(p.width, hx); ++x) {
      move_down(x);
      window.Add(x);
    }
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < p.width; ++x) {
      if (x + hx < p.width) {
        move_down(x + hx);
        window.Add(x + hx);
      }
      if (x - hx - 1 >= 0) window.Remove(x - hx - 1);
      const int first = std::max(0, x - hx);
      const int last = std::min(p.width - 1, x + hx);
      for (int c = 0; c < 4; ++c) out[4 * x + c] = static_cast<std::uint8_t>(window.Median(c, first, last));
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(CleanPlugIn);
