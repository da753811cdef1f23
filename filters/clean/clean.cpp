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
// median falls in it. A band works in strips of columns, so that the
// column histograms it moves at every row stay in the core's cache.
//
// Windows of 3 x 3 and 5 x 5 take sorting networks instead, on vectors of
// bytes (every lane a channel of a pixel; AVX2 where the processor has it):
// each row's columns are sorted once, then every window's median comes from
// its sorted columns through the exchanges of clean_network.inc. Pixels whose
// windows are cut by the left or right side gather their samples instead.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "shared/cpu/cpu_features.h"

namespace {

constexpr int kMaxSide = 255;  // window sides are capped here
constexpr int kCoarse = 16;    // coarse bins, each over 16 fine ones
constexpr int kNetworkHalf = 2;  // half-sizes up to this take the networks
constexpr int kStripColumns = 256;  // output columns of a strip of the histograms' path, at least

// The output columns of a band's strips for half-width hx: the strip's
// column histograms (its columns and hx either side) stay in the core's
// cache for small windows; for wide ones the strip grows with the window,
// so that the columns either side stay a fraction of the work.
int StripColumns(int width, int hx) { return std::min(width, std::max(kStripColumns, 4 * hx)); }

// The histograms of one column over the window's rows, per channel (in the
// pixel's byte order). A column holds at most kMaxSide samples, so byte
// counters cannot overflow.
struct ColumnHistogram {
  std::uint8_t fine[4][256];
  std::uint8_t coarse[4][kCoarse];

  // Counts the pixel's first kChannels bytes in (sign +1) or out (-1).
  template <int kChannels>
  void Count(const std::uint8_t* pixel, int sign) {
    for (int c = 0; c < kChannels; ++c) {
      fine[c][pixel[c]] = static_cast<std::uint8_t>(fine[c][pixel[c]] + sign);
      coarse[c][pixel[c] / kCoarse] = static_cast<std::uint8_t>(coarse[c][pixel[c] / kCoarse] + sign);
    }
  }
};

// The window's histograms at one row, over the columns first..last that
// have been added and not removed; counters reach kMaxSide^2 = 65025.
// The first kChannels bytes of a pixel are counted. columns[0] is the
// histogram of image column `origin`.
template <int kChannels>
class WindowHistogram {
 public:
  WindowHistogram(const ColumnHistogram* columns, int origin, int rows)
      : columns_(columns), origin_(origin), rows_(rows) {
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
    const std::uint8_t* counts = &columns_[x - origin_].coarse[0][0];
    std::uint16_t* coarse = &coarse_[0][0];
    for (int i = 0; i < kChannels * kCoarse; ++i) coarse[i] = static_cast<std::uint16_t>(coarse[i] + sign * counts[i]);
  }

  void AddFine(std::uint16_t* fine, int c, int b, int from, int to, int sign) const {
    for (int x = from; x <= to; ++x) {
      const std::uint8_t* counts = &columns_[x - origin_].fine[c][b * kCoarse];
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
  int origin_;
  int rows_;  // rows of the window inside the image
  std::uint16_t coarse_[4][kCoarse] = {};
  std::uint16_t fine_[4][256];
  int left_[4][kCoarse] = {};  // the columns that fine_ counts, per coarse bin
  int right_[4][kCoarse];
};

// ---- Sorting networks

enum ExchangeKind { kBoth, kMin, kMax };
struct Exchange {
  int a, b;
  ExchangeKind kind;
};
template <int kRows>
struct SortNetwork;
template <int kColumns, int kRows>
struct MedianNetwork;
#include "filters/clean/clean_network.inc"

// Byte lanes: a pixel (its four channels), four pixels, eight pixels.
typedef std::uint8_t Bytes4 __attribute__((vector_size(4)));
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));

// The exchanges on the wires, unrolled so that the wires stay in registers.
template <class V, std::size_t N>
[[gnu::always_inline]] inline void Exchanges(const Exchange (&net)[N], V* w) {
#pragma GCC unroll 128
  for (std::size_t i = 0; i < N; ++i) {
    const V a = w[net[i].a], b = w[net[i].b];
    if (net[i].kind != kMax) w[net[i].a] = a < b ? a : b;
    if (net[i].kind != kMin) w[net[i].b] = a < b ? b : a;
  }
}

// Sorts the kRows samples of the columns of one vector: rows[j] + at is the
// vector of row j, columns[j] + at gets the j-th smallest.
template <class V, int kRows>
[[gnu::always_inline]] inline void SortColumns(const std::uint8_t* const* rows, std::uint8_t* const* columns, int at) {
  V w[kRows];
#pragma GCC unroll 8
  for (int j = 0; j < kRows; ++j) std::memcpy(&w[j], rows[j] + at, sizeof(V));
  Exchanges(SortNetwork<kRows>::kExchanges, w);
#pragma GCC unroll 8
  for (int j = 0; j < kRows; ++j) std::memcpy(columns[j] + at, &w[SortNetwork<kRows>::kOut[j]], sizeof(V));
}

// The medians of the windows of kColumns sorted columns from column `from`
// on (one window a pixel of the vector), into out.
template <class V, int kColumns, int kRows>
[[gnu::always_inline]] inline void ColumnsMedian(const std::uint8_t* const* columns, int from, std::uint8_t* out) {
  V w[kColumns * kRows];
#pragma GCC unroll 8
  for (int c = 0; c < kColumns; ++c) {
#pragma GCC unroll 8
    for (int j = 0; j < kRows; ++j) std::memcpy(&w[c * kRows + j], columns[j] + 4 * (from + c), sizeof(V));
  }
  Exchanges(MedianNetwork<kColumns, kRows>::kExchanges, w);
  std::memcpy(out, &w[MedianNetwork<kColumns, kRows>::kOut], sizeof(V));
}

// A row of the square window of half-size kH whose kRows rows lie inside the
// image (kH + 1 to 2 kH + 1 of them): the columns sorted over the row, then
// each pixel's median from the columns its window keeps, a vector of pixels
// at a time (the last vector overlapping its neighbour) where whole windows
// fit, a pixel at a time by the sides. False, with nothing written, for a
// row narrower than a window.
template <class V, int kH, int kRows>
[[gnu::always_inline]] inline bool NetworkRow(const std::uint8_t* const* rows, std::uint8_t* const* columns, int width,
                                              std::uint8_t* out) {
  constexpr int kSide = 2 * kH + 1;
  constexpr int kBytes = sizeof(V), kPixels = kBytes / 4;
  if (width < kSide) return false;
  const int bytes = 4 * width;
  if (bytes >= kBytes) {
    for (int at = 0;; at += kBytes) {
      at = std::min(at, bytes - kBytes);
      SortColumns<V, kRows>(rows, columns, at);
      if (at == bytes - kBytes) break;
    }
  } else {
    for (int at = 0; at < bytes; at += 4) SortColumns<Bytes4, kRows>(rows, columns, at);
  }
  const int first = kH, last = width - kH;  // pixels with whole windows
  if (last - first >= kPixels) {
    for (int x = first;; x += kPixels) {
      x = std::min(x, last - kPixels);
      ColumnsMedian<V, kSide, kRows>(columns, x - kH, out + 4 * x);
      if (x == last - kPixels) break;
    }
  } else {
    for (int x = first; x < last; ++x) ColumnsMedian<Bytes4, kSide, kRows>(columns, x - kH, out + 4 * x);
  }
  // By the sides the window keeps kH + 1 + d of its columns, d pixels from
  // the side.
  for (int d = 0; d < kH; ++d) {
    if constexpr (kH == 1) {
      ColumnsMedian<Bytes4, 2, kRows>(columns, 0, out);
      ColumnsMedian<Bytes4, 2, kRows>(columns, width - 2, out + 4 * (width - 1));
    } else if (d == 0) {
      ColumnsMedian<Bytes4, kH + 1, kRows>(columns, 0, out);
      ColumnsMedian<Bytes4, kH + 1, kRows>(columns, width - kH - 1, out + 4 * (width - 1));
    } else {
      ColumnsMedian<Bytes4, kH + 2, kRows>(columns, 0, out + 4);
      ColumnsMedian<Bytes4, kH + 2, kRows>(columns, width - kH - 2, out + 4 * (width - 2));
    }
  }
  return true;
}

// A row through the network of its window: half-size h, `count` rows
// inside the image; false when there is none or the row is too narrow.
template <class V>
[[gnu::always_inline]] inline bool NetworkRowOf(int h, int count, const std::uint8_t* const* rows,
                                                std::uint8_t* const* columns, int width, std::uint8_t* out) {
  switch (h * 8 + count) {
    case 1 * 8 + 2: return NetworkRow<V, 1, 2>(rows, columns, width, out);
    case 1 * 8 + 3: return NetworkRow<V, 1, 3>(rows, columns, width, out);
    case 2 * 8 + 3: return NetworkRow<V, 2, 3>(rows, columns, width, out);
    case 2 * 8 + 4: return NetworkRow<V, 2, 4>(rows, columns, width, out);
    case 2 * 8 + 5: return NetworkRow<V, 2, 5>(rows, columns, width, out);
    default: return false;
  }
}

bool NetworkRowBaseline(int h, int count, const std::uint8_t* const* rows, std::uint8_t* const* columns, int width,
                        std::uint8_t* out) {
  return NetworkRowOf<Bytes16>(h, count, rows, columns, width, out);
}

#ifdef __x86_64__
[[gnu::target("avx2")]] bool NetworkRowAvx2(int h, int count, const std::uint8_t* const* rows,
                                            std::uint8_t* const* columns, int width, std::uint8_t* out) {
  return NetworkRowOf<Bytes32>(h, count, rows, columns, width, out);
}
#endif

// The median of each channel of pixel (x, y) over its window clipped to the
// image, from the samples themselves.
void GatheredMedian(const Image& in, int x, int y, int hx, int hy, std::uint8_t* out) {
  const int x0 = std::max(0, x - hx), x1 = std::min(in.Width - 1, x + hx);
  const int y0 = std::max(0, y - hy), y1 = std::min(in.Height - 1, y + hy);
  std::uint8_t samples[4][(2 * kNetworkHalf + 1) * (2 * kNetworkHalf + 1)];
  int n = 0;
  for (int r = y0; r <= y1; ++r) {
    for (int c = x0; c <= x1; ++c, ++n) {
      for (int b = 0; b < 4; ++b) samples[b][n] = in.Rows[r][4 * c + b];
    }
  }
  for (int b = 0; b < 4; ++b) {
    std::nth_element(samples[b], samples[b] + n / 2, samples[b] + n);
    out[b] = samples[b][n / 2];
  }
}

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
  void NetworkRows(const RenderParams& p, fx::Band band, int h);
  template <int kChannels>
  void HistogramRows(const RenderParams& p, fx::Band band, int hx, int hy, ColumnHistogram* columns,
                     std::uint8_t alpha);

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
  if (hx == hy && hx <= kNetworkHalf) return NetworkRows(p, band, hx);
  const int strip = StripColumns(p.width, hx);
  const std::unique_ptr<ColumnHistogram[]> columns(
      new (std::nothrow) ColumnHistogram[static_cast<std::size_t>(std::min(p.width, strip + 2 * hx))]);
  if (!columns) {
    p.failed.store(true, std::memory_order_relaxed);
    return;
  }
  // An alpha that is the same over the band's windows is the median's alpha
  // too: then only the colours are counted.
  const std::uint8_t alpha = p.input->Rows[band.begin][kAlpha];
  bool constant_alpha = true;
  for (int r = std::max(0, band.begin - hy); r < std::min(p.height, band.end + hy) && constant_alpha; ++r) {
    for (int x = 0; x < p.width; ++x) constant_alpha = constant_alpha && p.input->Rows[r][4 * x + kAlpha] == alpha;
  }
  if (constant_alpha) {
    HistogramRows<3>(p, band, hx, hy, columns.get(), alpha);
  } else {
    HistogramRows<4>(p, band, hx, hy, columns.get(), alpha);
  }
}

// The band's rows through the sliding histograms; with 3 channels every
// alpha is `alpha`. The band works in strips of columns, down all its rows
// in each, with the column histograms of the strip's columns and hx either
// side.
template <int kChannels>
void CleanPlugIn::HistogramRows(const RenderParams& p, fx::Band band, int hx, int hy, ColumnHistogram* columns,
                                std::uint8_t alpha) {
  const int strip = StripColumns(p.width, hx);
  for (int sx0 = 0; sx0 < p.width; sx0 += strip) {
    const int sx1 = std::min(p.width, sx0 + strip);
    const int c0 = std::max(0, sx0 - hx), c1 = std::min(p.width, sx1 + hx);  // the strip's columns
    std::fill(columns, columns + (c1 - c0), ColumnHistogram{});
    // The columns over the rows above the band's first row; each row then
    // moves them down a row.
    for (int r = std::max(0, band.begin - hy); r < std::min(p.height, band.begin + hy); ++r) {
      for (int x = c0; x < c1; ++x) columns[x - c0].Count<kChannels>(p.input->Pixel(x, r), +1);
    }
    for (int y = band.begin; y < band.end; ++y) {
      if (Aborted()) return;
      // Rows y-hy..y+hy: the row above them leaves, the last one enters.
      auto move_down = [&](int x) {
        if (y > band.begin && y - hy - 1 >= 0) columns[x - c0].Count<kChannels>(p.input->Pixel(x, y - hy - 1), -1);
        if (y + hy < p.height) columns[x - c0].Count<kChannels>(p.input->Pixel(x, y + hy), +1);
      };
      WindowHistogram<kChannels> window(columns, c0, std::min(p.height - 1, y + hy) - std::max(0, y - hy) + 1);
      for (int x = c0; x < std::min(p.width, sx0 + hx); ++x) {
        move_down(x);
        window.Add(x);
      }
      std::uint8_t* out = p.output->Rows[y];
      for (int x = sx0; x < sx1; ++x) {
        if (x + hx < p.width) {
          move_down(x + hx);
          window.Add(x + hx);
        }
        if (x - hx - 1 >= c0) window.Remove(x - hx - 1);
        const int first = std::max(0, x - hx);
        const int last = std::min(p.width - 1, x + hx);
        for (int c = 0; c < kChannels; ++c) out[4 * x + c] = static_cast<std::uint8_t>(window.Median(c, first, last));
        if (kChannels == 3) out[4 * x + kAlpha] = alpha;
      }
    }
  }
}

// The square windows of half-size h through the networks: each row's
// columns sorted over its window's rows into the band's column rows, then
// the medians; rows without a network (of images narrower or lower than a
// window) gather their samples.
void CleanPlugIn::NetworkRows(const RenderParams& p, fx::Band band, int h) {
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
  const int sw = 2 * h + 1;
  const std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[sw * row_bytes]);
  if (!scratch) {
    p.failed.store(true, std::memory_order_relaxed);
    return;
  }
  std::uint8_t* columns[2 * kNetworkHalf + 1];
  for (int j = 0; j < sw; ++j) columns[j] = scratch.get() + j * row_bytes;
  auto* network = &NetworkRowBaseline;
#ifdef __x86_64__
  if (fx::HasAvx2()) network = &NetworkRowAvx2;
#endif
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const int y0 = std::max(0, y - h), y1 = std::min(p.height - 1, y + h);
    const std::uint8_t* rows[2 * kNetworkHalf + 1];
    for (int r = y0; r <= y1; ++r) rows[r - y0] = p.input->Rows[r];
    std::uint8_t* out = p.output->Rows[y];
    if (!network(h, y1 - y0 + 1, rows, columns, p.width, out)) {
      for (int x = 0; x < p.width; ++x) GatheredMedian(*p.input, x, y, h, h, out + 4 * x);
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(CleanPlugIn);
