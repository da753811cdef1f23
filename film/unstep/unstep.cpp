// Unstep: hides the contour steps that 8-bit YUV quantisation leaves in
// smooth gradients. "Noise mode" takes each pixel to 8-bit studio-range YUV,
// adds a small random value to the luma (and to both chroma values unless
// "Noise luminance only" is set) and converts back; "Shuffle mode" replaces
// each pixel of a flat area by a random pixel of its neighbourhood. The
// random values come from two small tables drawn on the calling thread at
// every render; each row starts its own walk through them, so the rows are
// rendered in bands with the same picture for any band count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "film/unstep/window_extremes.h"
#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "host/crt.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/bytes/huge_pages.h"
#include "shared/cpu/cpu_features.h"

namespace {

constexpr int kNoiseEntries = 523;  // T1
constexpr int kStartEntries = 256;  // T2

constexpr int kNoiseMode = 0;
constexpr int kShuffleMode = 1;

// Studio range: 219 luma steps from 16, 224 chroma steps about 128.
constexpr double kLumaScale = 0.8588235294117647;    // 219 / 255
constexpr double kChromaScale = 0.8784313725490196;  // 224 / 255
constexpr double kLumaStep = 0.0045662100456621;     // 1 / 219
constexpr double kChromaStep = 0.004464285714285714; // 1 / 224

// One draw of the calling thread's generator as a fraction in 0..1.
double Draw() { return crt::rand() / 32768.0; }

// One pixel to studio-range YUV levels (rounded half up, truncated toward
// zero), the noise added (n[0] to the luma; n[1], n[2] to the chroma unless
// luminance only), and back; the alpha is kept.
inline void NoisePixel(const std::uint8_t* in, std::uint8_t* out, const float* n, bool luminance_only) {
  const double r = in[kRed];
  const double g = in[kGreen];
  const double b = in[kBlue];
  const int luma_level =
      std::clamp(static_cast<int>((0.299 * r + 0.114 * b + 0.587 * g) * kLumaScale + 0.5) + 16, 16, 235);
  const int cb_level =
      std::clamp(static_cast<int>((0.4997 * b - 0.3311 * g - 0.1686 * r) * kChromaScale + 0.5) + 128, 16, 240);
  const int cr_level =
      std::clamp(static_cast<int>((0.4998 * r - 0.4185 * g - 0.0813 * b) * kChromaScale + 0.5) + 128, 16, 240);
  float luma = static_cast<float>((luma_level - 16) * kLumaStep);
  double cb = (cb_level - 128) * kChromaStep;
  double cr = (cr_level - 128) * kChromaStep;
  luma = luma + n[0];
  if (!luminance_only) {
    cb = cb + n[1];
    cr = cr + n[2];
  }
  out[kRed] = static_cast<std::uint8_t>(fx::ClampByte((luma + 1.402581 * cr + 0.00006 * cb) * 255 + 0.5));
  out[kGreen] = static_cast<std::uint8_t>(fx::ClampByte((luma - 0.714407 * cr - 0.34437 * cb) * 255 + 0.5));
  out[kBlue] = static_cast<std::uint8_t>(fx::ClampByte((luma - 0.00013 * cr + 1.77304 * cb) * 255 + 0.5));
  out[kAlpha] = in[kAlpha];
}

// Four pixels at once, each step as NoisePixel takes it (the same IEEE
// operations in the same order, lane by lane).
using Doubles = double __attribute__((vector_size(32)));
using Floats = float __attribute__((vector_size(16)));
using Ints = int __attribute__((vector_size(16)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Ints Held(Ints v, int low, int high) {
  v = v < low ? low : v;
  return v > high ? high : v;
}
[[gnu::always_inline]] inline Ints ToByte(Doubles v) {
  v = v > 0.0 ? v : 0.0;
  v = v < 255.0 ? v : 255.0;
  return __builtin_convertvector(v, Ints);
}

template <bool kLuminanceOnly>
[[gnu::always_inline]] inline void NoiseFour(const std::uint8_t* in, std::uint8_t* out, const float* n) {
  // Blue, green, red, alpha, lowest byte first.
  Ints words;
  std::memcpy(&words, in, 16);
  const Doubles r = __builtin_convertvector((words >> 16) & 0xFF, Doubles);
  const Doubles g = __builtin_convertvector((words >> 8) & 0xFF, Doubles);
  const Doubles b = __builtin_convertvector(words & 0xFF, Doubles);
  const Ints luma_level =
      Held(__builtin_convertvector((0.299 * r + 0.114 * b + 0.587 * g) * kLumaScale + 0.5, Ints) + 16, 16, 235);
  const Ints cb_level =
      Held(__builtin_convertvector((0.4997 * b - 0.3311 * g - 0.1686 * r) * kChromaScale + 0.5, Ints) + 128, 16, 240);
  const Ints cr_level =
      Held(__builtin_convertvector((0.4998 * r - 0.4185 * g - 0.0813 * b) * kChromaScale + 0.5, Ints) + 128, 16, 240);
  Floats luma = __builtin_convertvector(__builtin_convertvector(luma_level - 16, Doubles) * kLumaStep, Floats);
  Doubles cb = __builtin_convertvector(cb_level - 128, Doubles) * kChromaStep;
  Doubles cr = __builtin_convertvector(cr_level - 128, Doubles) * kChromaStep;
  if constexpr (kLuminanceOnly) {
    Floats noise;
    std::memcpy(&noise, n, 16);
    luma = luma + noise;
  } else {
    luma = luma + Floats{n[0], n[3], n[6], n[9]};
    cb = cb + __builtin_convertvector((Floats{n[1], n[4], n[7], n[10]}), Doubles);
    cr = cr + __builtin_convertvector((Floats{n[2], n[5], n[8], n[11]}), Doubles);
  }
  const Doubles y = __builtin_convertvector(luma, Doubles);
  const Ints red = ToByte((y + 1.402581 * cr + 0.00006 * cb) * 255 + 0.5);
  const Ints green = ToByte((y - 0.714407 * cr - 0.34437 * cb) * 255 + 0.5);
  const Ints blue = ToByte((y - 0.00013 * cr + 1.77304 * cb) * 255 + 0.5);
  words = (words & static_cast<int>(0xFF000000u)) | blue | (green << 8) | (red << 16);
  std::memcpy(out, &words, 16);
}

template <bool kLuminanceOnly>
[[gnu::always_inline]] inline void NoiseRowOf(const std::uint8_t* in, std::uint8_t* out, int width,
                                              const float* noise) {
  constexpr int kStep = kLuminanceOnly ? 1 : 3;
  int x = 0;
  for (; x + 4 <= width; x += 4) NoiseFour<kLuminanceOnly>(in + 4 * x, out + 4 * x, noise + kStep * x);
  for (; x < width; ++x) NoisePixel(in + 4 * x, out + 4 * x, noise + kStep * x, kLuminanceOnly);
}

void NoiseRowBaseline(const std::uint8_t* in, std::uint8_t* out, int width, const float* noise, bool luminance_only) {
  luminance_only ? NoiseRowOf<true>(in, out, width, noise) : NoiseRowOf<false>(in, out, width, noise);
}
[[gnu::target("avx2")]] void NoiseRowAvx2(const std::uint8_t* in, std::uint8_t* out, int width, const float* noise,
                                          bool luminance_only) {
  luminance_only ? NoiseRowOf<true>(in, out, width, noise) : NoiseRowOf<false>(in, out, width, noise);
}

// Whether one of 16 pixels has a window spread (highest - lowest) below
// the tolerance (1..255).
inline bool AnyBelow(const std::uint8_t* highest, const std::uint8_t* lowest, int tolerance) {
  Bytes16 high, low;
  std::memcpy(&high, highest, 16);
  std::memcpy(&low, lowest, 16);
  const Bytes16 below = (high - low) < static_cast<std::uint8_t>(tolerance) ? Bytes16{} + 1 : Bytes16{};
  std::uint64_t halves[2];
  std::memcpy(halves, &below, 16);
  return (halves[0] | halves[1]) != 0;
}

// The largest and the smallest of red, green and blue of each pixel of a row.
void PixelExtremes(const std::uint8_t* __restrict in, std::uint8_t* __restrict highest,
                   std::uint8_t* __restrict lowest, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, in + 4 * static_cast<std::size_t>(x), 4);
    const std::uint32_t blue = word & 0xFF, green = (word >> 8) & 0xFF, red = (word >> 16) & 0xFF;
    highest[x] = static_cast<std::uint8_t>(std::max(std::max(blue, green), red));
    lowest[x] = static_cast<std::uint8_t>(std::min(std::min(blue, green), red));
  }
}

// One row; noise is the row's walk through the noise table laid out flat:
// one value a pixel for luminance only, else three.
void NoiseRow(const std::uint8_t* in, std::uint8_t* out, int width, const float* noise, bool luminance_only) {
  (fx::HasAvx2() ? NoiseRowAvx2 : NoiseRowBaseline)(in, out, width, noise, luminance_only);
}

class UnstepPlugIn : public fx::FrameOperator {
 public:
  UnstepPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    NoiseAmplitude = Slider  ("Noise amplitude",      "NAmp").From(0).ShownTo(5).Default(1);
    LuminanceOnly  = CheckBox("Noise luminance only", "NLum");
    Mode           = Combo   ("",                     "Mode", {"Noise mode", "Shuffle mode"});
    AreaSize       = Slider  ("Shuffle area size",    "SAre").From(3).ShownTo(17).Default(5);
    Tolerance      = Slider  ("Shuffle tolerance",    "STol").From(0).ShownTo(255).Default(5);
    ResetButton    = Button  ("Reset Unstep",         "Rese");
    InputImage     = ImageIn ("Input image");
    OutputImage    = ImageOut("Output image");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &UnstepPlugIn::NoiseRows, &UnstepPlugIn::CopyRows, &UnstepPlugIn::RowExtremes,
                  &UnstepPlugIn::ColumnExtremes, &UnstepPlugIn::ShuffleRows);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  enum Pass { kNoisePass = 1, kCopyPass, kRowExtremesPass, kColumnExtremesPass, kShufflePass };

  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    float amplitude;  // minus "Noise amplitude"
    bool luminance_only;
    int mode;
    int area;
    int tolerance;
    // Noise: T1 the noise in luma units, T2 each row's start in T1.
    // Shuffle: T1 each row's start in T2, T2 the offsets.
    float t1[kNoiseEntries];
    int t2[kStartEntries];
    // Noise: T1 repeated for as long as a row's walk from any start runs.
    const float* walk;
    // Shuffle with a tolerance that tells pixels apart: the largest and the
    // smallest of red, green and blue over each pixel's window, and each
    // band's room for the running extremes of a line.
    int reach;
    std::uint8_t* highest;
    std::uint8_t* lowest;
    std::uint8_t* scratch;
    const std::size_t* scratch_at;  // band k's room starts at scratch + scratch_at[k]
  };

  // Draws the tables and runs the mode's passes; false when memory ran out.
  bool MakeTables(Request* request, RenderParams& params);
  bool ShufflePass(Request* request, RenderParams& params);
  bool NoisePass(Request* request, RenderParams& params);
  void RunPass(Request* request, RenderParams& params, Pass pass);

  void NoiseRows(const RenderParams& p, long k);
  void CopyRows(const RenderParams& p, long k);
  void RowExtremes(const RenderParams& p, long k);
  void ColumnExtremes(const RenderParams& p, long k);
  void ShuffleRows(const RenderParams& p, long k);

  Input* NoiseAmplitude;
  Input* LuminanceOnly;
  Input* Mode;
  Input* AreaSize;
  Input* Tolerance;
  Input* ResetButton;
  Input* InputImage;
  Output* OutputImage;
  const RenderParams* Params = nullptr;

  static constexpr fx::Set<UnstepPlugIn> kReset[] = {
      fx::Value(&UnstepPlugIn::NoiseAmplitude, 1), fx::Value(&UnstepPlugIn::LuminanceOnly, 0),
      fx::Value(&UnstepPlugIn::Mode, 0),           fx::Value(&UnstepPlugIn::AreaSize, 5),
      fx::Value(&UnstepPlugIn::Tolerance, 5)};
  // The one notifying input is the button; any notification resets.
  static constexpr fx::Reaction<UnstepPlugIn> kReactions[] = {{.undo_label = "Reset Unstep", .values = kReset}};
};


void UnstepPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  Image* output = NewImage(request, input);
  const double amplitude = fx::NumberOf(request, NoiseAmplitude);
  RenderParams params{};
  params.input = input;
  params.output = output;
  params.width = input->Width;
  params.height = input->Height;
  params.amplitude = fx::ToFloat(std::isnan(amplitude) ? 0.0 : -amplitude);
  params.luminance_only = fx::TruncOf(request, LuminanceOnly) != 0;
  params.mode = fx::TruncOf(request, Mode);
  params.area = fx::TruncOf(request, AreaSize);
  params.tolerance = fx::TruncOf(request, Tolerance);
  const bool completed = MakeTables(request, params);
  HandOver(request, OutputImage, output, completed);
}

bool UnstepPlugIn::MakeTables(Request* request, RenderParams& params) {
  SetUpBands(params.width, params.height);
  if (params.mode == kNoiseMode) {
    for (float& t : params.t1) {
      t = static_cast<float>((Draw() - 0.5) * params.amplitude * 2 * kLumaStep);
    }
    for (int& t : params.t2) t = static_cast<int>(Draw() * kNoiseEntries);
    return NoisePass(request, params);
  }
  if (params.mode == kShuffleMode) {
    for (float& t : params.t1) t = static_cast<float>(Draw() * 256);
    for (int& t : params.t2) t = fx::TruncToInt((Draw() - 0.5) * params.area);
    return ShufflePass(request, params);
  }
  // Any other mode hands the input over as it is.
  RunPass(request, params, kCopyPass);
  return true;
}

void UnstepPlugIn::RunPass(Request* request, RenderParams& params, Pass pass) {
  Params = &params;
  Phase = pass;
  DoMultiProcess(request, ThreadCount);
  Phase = 0;
  Params = nullptr;
}

bool UnstepPlugIn::NoisePass(Request* request, RenderParams& params) {
  const std::size_t length =
      kNoiseEntries + (params.luminance_only ? 1 : 3) * static_cast<std::size_t>(params.width);
  const std::unique_ptr<float[]> walk(new (std::nothrow) float[length]);
  if (!walk) return false;
  for (std::size_t i = 0; i < length; ++i) walk[i] = params.t1[i % kNoiseEntries];
  params.walk = walk.get();
  RunPass(request, params, kNoisePass);
  params.walk = nullptr;
  return true;
}

bool UnstepPlugIn::ShufflePass(Request* request, RenderParams& params) {
  // A tolerance of 0 or less shuffles nothing and one above 255 every
  // pixel: only in between are the windows' extremes needed.
  if (params.tolerance > 0 && params.tolerance <= 255) {
    const int width = params.width;
    const int height = params.height;
    params.reach = std::max(params.area / 2, 0);
    // Each band's room: for a row of its rows, or for two columns of the
    // image height times the columns walked down together.
    const std::unique_ptr<std::size_t[]> scratch_at(new (std::nothrow) std::size_t[ThreadCount + 1]);
    if (!scratch_at) return false;
    std::size_t room = 0;
    for (int k = 0; k < ThreadCount; ++k) {
      scratch_at[k] = room;
      const fx::Band rows = BandRows(k);
      const fx::Band cols = BandCols(k);
      const std::size_t row_room = rows.end > rows.begin ? unstep::RowRoom(width, params.reach) : 0;
      const std::size_t lanes = static_cast<std::size_t>(std::min(cols.end - cols.begin, unstep::kMaxLanes));
      room += std::max(row_room, 2 * lanes * static_cast<std::size_t>(height));
    }
    scratch_at[ThreadCount] = room;
    const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::unique_ptr<std::uint8_t[]> planes(new (std::nothrow) std::uint8_t[2 * plane + room]);
    if (!planes) return false;
    fx::AdviseHugePages(planes.get(), 2 * plane + room);
    params.highest = planes.get();
    params.lowest = planes.get() + plane;
    params.scratch = planes.get() + 2 * plane;
    params.scratch_at = scratch_at.get();
    RunPass(request, params, kRowExtremesPass);
    RunPass(request, params, kColumnExtremesPass);
    RunPass(request, params, kShufflePass);
    params.highest = params.lowest = params.scratch = nullptr;
    params.scratch_at = nullptr;
    return true;
  }
  RunPass(request, params, kShufflePass);
  return true;
}

void UnstepPlugIn::NoiseRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    NoiseRow(p.input->Rows[y], p.output->Rows[y], p.width, p.walk + p.t2[y & 255], p.luminance_only);
  }
}

void UnstepPlugIn::CopyRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::memcpy(p.output->Rows[y], p.input->Rows[y], 4 * static_cast<std::size_t>(p.width));
  }
}

void UnstepPlugIn::RowExtremes(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  std::uint8_t* scratch = p.scratch + p.scratch_at[k];
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width);
    std::uint8_t* highest = p.highest + row;
    std::uint8_t* lowest = p.lowest + row;
    const std::uint8_t* in = p.input->Rows[y];
    PixelExtremes(in, highest, lowest, p.width);
    unstep::RowWindowExtremes(highest, lowest, p.width, p.reach, scratch);
  }
}

void UnstepPlugIn::ColumnExtremes(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  std::uint8_t* from_right = p.scratch + p.scratch_at[k];
  for (int x = band.begin; x < band.end; x += unstep::kMaxLanes) {
    if (Aborted()) return;
    const int lanes = std::min(band.end - x, unstep::kMaxLanes);
    std::uint8_t* from_left = from_right + static_cast<std::size_t>(lanes) * static_cast<std::size_t>(p.height);
    unstep::WindowExtremes<unstep::Largest>(p.highest + x, p.width, p.height, lanes, p.reach, from_right, from_left);
    unstep::WindowExtremes<unstep::Smallest>(p.lowest + x, p.width, p.height, lanes, p.reach, from_right, from_left);
  }
}

void UnstepPlugIn::ShuffleRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const std::int64_t last_x = p.width - 1;
  const std::int64_t last_y = p.height - 1;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.output->Rows[y];
    if (p.tolerance <= 0) {
      std::memcpy(out, in, 4 * static_cast<std::size_t>(p.width));
      continue;
    }
    std::memcpy(out, in, 4 * static_cast<std::size_t>(p.width));
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width);
    const std::uint8_t* highest = p.highest ? p.highest + row : nullptr;
    const std::uint8_t* lowest = p.lowest ? p.lowest + row : nullptr;
    int j = static_cast<int>(p.t1[y % kNoiseEntries]);
    for (int x = 0; x < p.width; ++x) {
      // Runs of 16 pixels without a flat window are passed over at once.
      if (highest && x % 16 == 0 && x + 16 <= p.width && !AnyBelow(highest + x, lowest + x, p.tolerance)) {
        x += 15;
        continue;
      }
      if (highest && highest[x] - lowest[x] >= p.tolerance) continue;
      const std::int64_t dx = p.t2[j & 255];
      const std::int64_t dy = p.t2[(j + 1) & 255];
      j += 2;
      const std::int64_t sx = std::clamp<std::int64_t>(x + dx, 0, last_x);
      const std::int64_t sy = std::clamp<std::int64_t>(y + dy, 0, last_y);
      std::memcpy(out + 4 * static_cast<std::size_t>(x), p.input->Rows[sy] + 4 * sx, 4);
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(UnstepPlugIn);
