// Smear: blurs the input by an amount that varies from pixel to pixel. The
// luminance of the "Control" image, scaled, offset, clamped to 0..1,
// optionally inverted and shifted, is the blur map; each pixel becomes the
// mean of the box of half-size trunc(amount x map) about it, read from a
// summed-area table of the (optionally shifted) input. "View map" shows the
// map instead.
//
// Passes, each in bands of rows except the table's column sums:
//   1. the input's rows shifted; the map's luminance, its rows shifted;
//   2. the columns shifted (row by row); the table's row sums; the map's
//      columns shifted;
//   3. the table's column sums;
//   4. the blur (or the map view); then, on the calling thread, the bottom
//      row copied from the row above, which another band wrote.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "disintegration/smear/shift_line.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "shared/area_sampler/area_sampler.h"

namespace {

// Luminance weights over 255: 0.3 red, 0.5 green, 0.2 blue.
constexpr float kRedWeight = 0.001176471f;
constexpr float kGreenWeight = 0.001960784f;
constexpr float kBlueWeight = 0.000784314f;
// W / 720: the box half-size in pixels for a map value of 1 is
// "Amount of blur" x W / 720.
constexpr double kPerWidth = 0.001388888888888889;
// Shifts of the input up to this fraction of the image leave it as it is.
constexpr double kLeastImageShift = 0.001;

enum SmearPass { kShiftRows = 1, kShiftColumns, kTableColumns, kBlur };

// A work image of the render, recycled when the render ends.
struct WorkImage {
  Image* image = nullptr;
  WorkImage() = default;
  WorkImage(const WorkImage&) = delete;
  WorkImage& operator=(const WorkImage&) = delete;
  ~WorkImage() {
    if (image) image->Recycle();
  }
};

class SmearPlugIn : public fx::FrameOperator {
 public:
  SmearPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    AmountInput    = Slider  ("Amount of blur", "Blur").From(0).ShownTo(100).Default(10);
    EdgeInput      = Combo   ("Edge treatment", "Edge", {"Clear edge", "Blur edge", "Duplicate edge"});
    MapShiftX      = Slider  ("X map shift",    "XMap").From(-1).ShownTo(1).Default(0);
    MapShiftY      = Slider  ("Y map shift",    "YMap").From(-1).ShownTo(1).Default(0);
    ImageShiftX    = Slider  ("X image shift",  "XIma").From(-1).ShownTo(1).Default(0);
    ImageShiftY    = Slider  ("Y image shift",  "YIma").From(-1).ShownTo(1).Default(0);
    ViewMapInput   = CheckBox("View map",       "Mapp").With(Tag10000006(2));
    InvertInput    = CheckBox("Invert",         "Inve").With(Tag10000006(2));
    MapScaleInput  = Slider  ("Map scale",      "Scal").From(0).ShownTo(10).Default(1);
    MapOffsetInput = Slider  ("Map offset",     "Offs").From(-1).ShownTo(1).Default(0);
    ImageInput     = ImageIn ("Input");
    ControlInput   = ImageIn ("Control");
    OutputImage    = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &SmearPlugIn::ShiftRows, &SmearPlugIn::ShiftColumns, &SmearPlugIn::TableColumns,
                  &SmearPlugIn::BlurBand);
  }

 private:
  // The controls as read by Process.
  struct Controls {
    double amount;
    int edge;  // 0 "Clear edge", 1 "Blur edge", 2 "Duplicate edge"
    double map_shift_x, map_shift_y, image_shift_x, image_shift_y;
    bool view_map, invert;
    float map_scale, map_offset;
  };

  struct RenderParams {
    const Image* input;
    const Image* control;
    Image* output;
    int width;
    int height;
    double amount;  // the box half-size for a map value of 1
    int max_half;   // the largest half-size: max(W, H)
    float map_scale, map_offset;
    bool invert, view_map;
    // With an image shift: its two work images, the second the source.
    Image* shifted_rows;
    Image* source;
    fx::SummedAreaTable* table;  // of the source; null in "View map"
    // The map and its scratch, W x H each; the map fill as a row (unused
    // when duplicating); a transparent black row for the image shift.
    float* map;
    float* scratch;
    const float* fill_row;
    const std::uint8_t* zero_row;
    // Taps of the shifts along the rows (W) and down the columns (H).
    const fx::ShiftTap* image_x;
    const fx::ShiftTap* image_y;
    const fx::ShiftTap* map_x;
    const fx::ShiftTap* map_y;
    // Whether the map shifts along the rows, down the columns: a shift of 0
    // is skipped (it would copy every value as it is).
    bool map_x_moves, map_y_moves;
  };

  // False when memory ran out: nothing is to be handed over.
  bool Render(Request* request, RenderParams& p, const Controls& c);
  bool Pass(Request* request, int phase);
  void ShiftRows(const RenderParams& p, long k);
  void ShiftColumns(const RenderParams& p, long k);
  void TableColumns(const RenderParams& p, long k);
  void BlurBand(const RenderParams& p, long k);
  void ViewMapRow(const RenderParams& p, int y);

  float* MapRow(const RenderParams& p, float* plane, int y) const {
    return plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width);
  }

  Input* AmountInput;
  Input* EdgeInput;
  Input* MapShiftX;
  Input* MapShiftY;
  Input* ImageShiftX;
  Input* ImageShiftY;
  Input* ViewMapInput;
  Input* InvertInput;
  Input* MapScaleInput;
  Input* MapOffsetInput;
  Input* ImageInput;
  Input* ControlInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void SmearPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  const Image* control = fx::ImageOf(request, ControlInput);
  if (!input || !control) return;
  Image* output = NewImage(request, input);
  const auto number = [request](Input* in) { return fx::NumberOf(request, in); };
  const auto rounded = [&](Input* in, int high) { return std::clamp(fx::TruncToInt(number(in) + 0.5), 0, high); };
  const Controls controls{number(AmountInput),
                          rounded(EdgeInput, 2),
                          number(MapShiftX),
                          number(MapShiftY),
                          number(ImageShiftX),
                          number(ImageShiftY),
                          rounded(ViewMapInput, 1) != 0,
                          rounded(InvertInput, 1) != 0,
                          fx::ToFloat(number(MapScaleInput)),
                          fx::ToFloat(number(MapOffsetInput))};
  bool completed = true;
  if (!fx::ShowSizeMismatch(*output, *input, {control})) {
    RenderParams params{};
    params.input = input;
    params.control = control;
    params.output = output;
    params.width = input->Width;
    params.height = input->Height;
    // Work images only where the input is shifted; recycled on every path.
    WorkImage rows, columns;
    const bool shift_image = !controls.view_map && (std::fabs(controls.image_shift_x) > kLeastImageShift ||
                                                    std::fabs(controls.image_shift_y) > kLeastImageShift);
    if (shift_image) {
      rows.image = NewImage(request, input);
      columns.image = NewImage(request, input);
    }
    params.shifted_rows = rows.image;
    params.source = columns.image;
    completed = Render(request, params, controls);
    Params = nullptr;
  }
  HandOver(request, OutputImage, output, completed);
}

bool SmearPlugIn::Pass(Request* request, int phase) {
  Phase = phase;
  DoMultiProcess(request, ThreadCount);
  return !Aborted();
}

bool SmearPlugIn::Render(Request* request, RenderParams& p, const Controls& c) {
  const int w = p.width, h = p.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  p.amount = c.amount * w * kPerWidth;
  p.max_half = std::max(w, h);
  p.map_scale = c.map_scale;
  p.map_offset = c.map_offset;
  p.invert = c.invert;
  p.view_map = c.view_map;

  // One block: the map and its scratch, the fill row, the four tap lines,
  // the transparent row.
  const std::size_t floats = 2 * pixels + static_cast<std::size_t>(w);
  const std::size_t taps = 2 * (static_cast<std::size_t>(w) + static_cast<std::size_t>(h));
  const std::size_t bytes = floats * sizeof(float) + taps * sizeof(fx::ShiftTap) + 4 * static_cast<std::size_t>(w);
  const std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[bytes]);
  if (!block) return false;
  float* map = reinterpret_cast<float*>(block.get());
  p.map = map;
  p.scratch = map + pixels;
  float* fill_row = map + 2 * pixels;
  std::fill(fill_row, fill_row + w, c.edge == 1 ? 1.0f : 0.0f);
  p.fill_row = fill_row;
  fx::ShiftTap* map_x = reinterpret_cast<fx::ShiftTap*>(map + floats);
  fx::ShiftTap* map_y = map_x + w;
  fx::ShiftTap* image_x = map_y + h;
  fx::ShiftTap* image_y = image_x + w;
  const bool duplicate = c.edge == 2;
  fx::MakeShiftTaps(w, c.map_shift_x * w, duplicate, map_x);
  fx::MakeShiftTaps(h, c.map_shift_y * h, duplicate, map_y);
  fx::MakeShiftTaps(w, c.image_shift_x * w, false, image_x);
  fx::MakeShiftTaps(h, c.image_shift_y * h, false, image_y);
  p.map_x = map_x;
  p.map_y = map_y;
  p.map_x_moves = !fx::IsIdentityShift(map_x, w);
  p.map_y_moves = !fx::IsIdentityShift(map_y, h);
  p.image_x = image_x;
  p.image_y = image_y;
  auto* zero_row = reinterpret_cast<std::uint8_t*>(image_y + h);
  std::memset(zero_row, 0, 4 * static_cast<std::size_t>(w));
  p.zero_row = zero_row;

  std::unique_ptr<fx::SummedAreaTable> table;
  if (!p.view_map) {
    const Image* source = p.source ? p.source : p.input;
    table = fx::NewSummedAreaTable(source->Rows, w, h);
    if (!table) return false;
  }
  p.table = table.get();

  SetUpBands(w, h);
  Params = &p;
  if (!Pass(request, kShiftRows) || !Pass(request, kShiftColumns)) return true;
  if (p.table && !Pass(request, kTableColumns)) return true;
  if (!Pass(request, kBlur)) return true;
  // The bottom row takes the row above it once every band is done: with one
  // band per row that row belongs to another band.
  if (!p.view_map && w >= 3 && h >= 2) {
    std::memcpy(p.output->Rows[h - 1], p.output->Rows[h - 2], 4 * static_cast<std::size_t>(w));
  }
  return true;
}

// The input's rows shifted into the first work image; the map's luminance,
// its rows shifted, into the scratch map when the columns shift too, else
// into the map.
void SmearPlugIn::ShiftRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const float scale = p.map_scale, offset = p.map_offset;
  // Each row ends in the scratch map when the columns shift next; the
  // luminance goes first to the other plane when the rows shift.
  float* const rows_out = p.map_y_moves ? p.scratch : p.map;
  float* const luminance_out = p.map_x_moves ? (p.map_y_moves ? p.map : p.scratch) : rows_out;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    if (p.shifted_rows) {
      fx::ShiftAlong(p.input->Rows[y], p.shifted_rows->Rows[y], p.image_x, p.width, 4, p.zero_row);
    }
    float* map = MapRow(p, luminance_out, y);
    const std::uint8_t* c = p.control->Rows[y];
    for (int x = 0; x < p.width; ++x, c += 4) {
      const float luminance = c[kRed] * kRedWeight + c[kGreen] * kGreenWeight + c[kBlue] * kBlueWeight;
      float m = scale * (luminance - offset);
      m = m >= 0 ? std::min(m, 1.0f) : 0.0f;  // NaN gives 0
      map[x] = p.invert ? 1 - m : m;
    }
    if (p.map_x_moves) {
      fx::ShiftAlong(static_cast<const float*>(map), MapRow(p, rows_out, y), p.map_x, p.width, 1, p.fill_row);
    }
  }
}

// The columns shifted, each output row from two rows of the source: the
// input's into the second work image, the scratch map's back into the map;
// then the table's row sums of the source.
void SmearPlugIn::ShiftColumns(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const std::size_t w = static_cast<std::size_t>(p.width);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    if (p.source) {
      const fx::ShiftTap& t = p.image_y[y];
      const std::uint8_t* a = t.a == fx::kShiftFill ? p.zero_row : p.shifted_rows->Rows[t.a];
      const std::uint8_t* b = t.b == fx::kShiftFill ? p.zero_row : p.shifted_rows->Rows[t.b];
      fx::BlendRows(a, t.wa, b, t.wb, p.source->Rows[y], 4 * w);
    }
    if (p.table) fx::SumTableRows(*p.table, y, y + 1);
    if (!p.map_y_moves) continue;
    const fx::ShiftTap& t = p.map_y[y];
    const float* a = t.a == fx::kShiftFill ? p.fill_row : MapRow(p, p.scratch, t.a);
    const float* b = t.b == fx::kShiftFill ? p.fill_row : MapRow(p, p.scratch, t.b);
    fx::BlendRows(a, t.wa, b, t.wb, MapRow(p, p.map, y), w);
  }
}

void SmearPlugIn::TableColumns(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  if (!Aborted()) fx::SumTableColumns(*p.table, band.begin, band.end);
}

// Every pixel of the band's rows but the bottom row: the box mean of
// half-size g = trunc(amount x map) about it, the pixel itself for g = 0 (row
// 0 blends rows 0 and 1: the sampler keeps the outermost rows out of every
// footprint). The edge columns copy their neighbours. An image narrower than
// 3 or lower than 2 pixels is sampled at every pixel.
void SmearPlugIn::BlurBand(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  if (p.view_map) {
    for (int y = band.begin; y < band.end; ++y) {
      if (Aborted()) return;
      ViewMapRow(p, y);
    }
    return;
  }
  const int w = p.width, h = p.height;
  const bool small = w < 3 || h < 2;
  const int last_row = small ? h : h - 1;
  const int first_column = small ? 0 : 1;
  const int end_column = small ? w : w - 1;
  const double longest = p.max_half;
  constexpr int kRun = 256;
  float x0[kRun], y0[kRun], x1[kRun], y1[kRun];
  fx::Bgra sampled[kRun];
  for (int y = band.begin; y < std::min(band.end, last_row); ++y) {
    if (Aborted()) return;
    const float* map = MapRow(p, p.map, y);
    std::uint8_t* out = p.output->Rows[y];
    for (int first = first_column; first < end_column; first += kRun) {
      const int n = std::min(kRun, end_column - first);
      for (int i = 0; i < n; ++i) {
        const int x = first + i;
        // Held to 0..max(W, H) before it becomes an int; NaN gives 0.
        const double g = p.amount * map[x];
        const int half = g > 0 ? static_cast<int>(std::min(g, longest)) : 0;
        x0[i] = static_cast<float>(x - half) - 0.5f;
        x1[i] = static_cast<float>(x + half) - 0.5f;
        y0[i] = static_cast<float>(y - half) - 0.5f;
        y1[i] = static_cast<float>(y + half) - 0.5f;
      }
      fx::AreaSamples(*p.table, x0, y0, x1, y1, fx::kFillDuplicateEdges, sampled, n);
      std::memcpy(out + 4 * static_cast<std::size_t>(first), sampled, 4 * static_cast<std::size_t>(n));
    }
    if (!small) {
      std::memcpy(out + 4 * static_cast<std::size_t>(w - 1), out + 4 * static_cast<std::size_t>(w - 2), 4);
      std::memcpy(out, out + 4, 4);
    }
  }
}

// The map as an opaque grey.
void SmearPlugIn::ViewMapRow(const RenderParams& p, int y) {
  const float* map = MapRow(p, p.map, y);
  std::uint8_t* out = p.output->Rows[y];
  for (int x = 0; x < p.width; ++x, out += 4) {
    const auto v = static_cast<std::uint8_t>(fx::ClampByte(map[x] * 255));
    out[kBlue] = out[kGreen] = out[kRed] = v;
    out[kAlpha] = 255;
  }
}

}  // namespace

FX_REGISTER_OPERATOR(SmearPlugIn);
