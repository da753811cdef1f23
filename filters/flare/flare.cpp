// Flare: the flare that bright light sources make in an eye or a camera.
// The lit pixels of a lightmap (inside a box, within a brightness range,
// plus mirrored reflections) each spread their colour into three float
// planes through a spectral diffraction halo with dark fringes, pairs of
// anti-aliased streaks and a noisy glow; the planes pass through a contrast
// curve and are added to the background (or the lightmap).
//
// The fringes and the glow draw from the calling thread's generator at every
// render, so a re-render of a frame may differ; the streak directions are
// drawn once, by the first render.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filters/flare/flare_patterns.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "host/debug.h"

namespace {

// Typed values beyond these would only run for ever: a hundred times the
// displayed range of fringes, a hundred times that of reflections.
constexpr int kMaxFringes = 100000;
constexpr int kMaxReflections = 1000;
// Streaks are held to eight times the picture's longer side: beyond it they
// cross the whole picture anyway, and what they show of their profile (the
// centre's colour) no longer changes.
constexpr int kMaxStreakSides = 8;

// v held to a float's range; the fraction inputs as the model keeps them.
float Float(double v) { return fx::ToFloat(v); }

class FlarePlugIn : public fx::FrameOperator {
 public:
  FlarePlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Aperture        = Slider  ("Pupil aperture (mm)",               "Aper").From(0.5).ShownTo(20).Default(4);
    Fringes         = Slider  ("Diffraction halo dark fringes",     "Frin").From(0).ShownTo(1000).Default(100);
    HaloStrength    = Slider  ("Halo effect strength",              "Stre").From(10).ShownTo(1000).Default(100);
    FringeStrength  = Slider  ("Halo fringe strength",              "FrnS").From(0).ShownTo(100).Default(50);
    Streaks         = Slider  ("Number of streaks",                 "Numb").From(0).ShownTo(1000).Default(10);
    StreakLength    = Slider  ("Streak length",                     "Leng").From(0).ShownTo(1).Default(0.1);
    StreakRotation  = Dial    ("Streak rotation",                   0x6C676EC1).Shown(-360, 360).Default(0);
    StreakStrength  = Slider  ("Streak effect strength",            "StrS").From(10).ShownTo(1000).Default(100);
    Monochrome      = Slider  ("Monochromatic streak contribution", "Mono").From(0).ShownTo(100).Default(5);
    GlowRadius      = Slider  ("Diffuse glow radius",               "Radi").From(0).ShownTo(50).Default(1);
    GlowStrength    = Slider  ("Glow effect strength",              "GlSt").From(10).ShownTo(1000).Default(100);
    Reflections     = Slider  ("No. of reflections",                "RefN").From(0).ShownTo(10).Default(0);
    Reflectivity    = Slider  ("Reflectivity",                      "Refl").From(0).ShownTo(100).Default(5);
    ShiftScale      = Slider  ("Reflection shift scale",            "Scal").From(1).ShownTo(100).Default(10);
    Contrast        = Slider  ("Overlay contrast",                  "Cont").From(0.5).ShownTo(3).Default(1.35);
    LowThreshold    = Range   ("Lightmap low threshold",            0x774C68D4, 1, 0).Allowed(0, 100).Default(90);
    HighThreshold   = Range   ("Lightmap high threshold",           0x694868D4, 1, 1).Allowed(0, 100).Default(100);
    LightmapOnly    = CheckBox("Lightmap only",                     "Ligh");
    Center          = PointIn ("Center",                            "Cent", CrossHairControl).Default(0.5, 0.5);
    Width           = Slider  ("Width",                             "Widt").From(0).ShownTo(1).Default(0.95);
    Height          = Slider  ("Height",                            "Heig").From(0).ShownTo(1).Default(0.95);
    Region          = Rectangle("Bounding region",                  "Boxx", Center, Height, Width);
    LightmapImage   = ImageIn ("Lightmap");
    BackgroundImage = ImageIn ("Background(optional)").Optional();
    OutputImage     = ImageOut("Output");
    EndConstruction(nullptr);
    if (archive) ReadTrailer(*archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &FlarePlugIn::SplatBand, &FlarePlugIn::CompositeBand);
  }

 private:
  // Inputs 1 to 18 as floats, the centre, the box's width and height.
  struct Controls {
    float aperture, fringes, halo_strength, fringe_strength, streaks, streak_length, streak_rotation,
        streak_strength, monochrome, glow_radius, glow_strength, reflections, reflectivity, shift_scale, contrast,
        low, high, lightmap_only;
    double centre_x, centre_y;
    float width, height;
  };

  // The values a render derives from the controls and the picture's size.
  struct FlareModel {
    float aperture;     // mm, as if the picture were 720 pixels wide
    float glow_radius;  // pixels
    float rotation;     // degrees
    int streak_count;
    int fringe_count;
    float streak_length;  // L, pixels
    float halo_strength;
    float streak_strength;
    float mono_share;
    float glow_strength;
    float fringe_strength;
    int reflection_count;  // one more than the input: 1 means none
    float reflectivity;
    float reflection_shift;
    float contrast;
    int low, high;  // levels 0..255
    int width, height;
    int x0, y0, x1, y1;  // the box; pixels strictly inside it are selected
    int lightmap_only;
  };

  // What the bands read.
  struct RenderParams {
    const Image* work;  // the prepared lightmap
    const Image* base;
    Image* output;
    flare::Planes planes;
    const flare::SpectralProfile* halo;    // expanded
    const flare::SpectralProfile* streak;  // radial
    const std::vector<flare::StreakPath>* paths;  // empty: no streaks
    int streak_length;                            // whole pixels
    const flare::GlowKernel* glow;
    int reach;  // source rows farther than this from a band do not reach it
  };

  // The float planes of one render, zeroed.
  struct PlaneMemory {
    bool Allocate(int width, int height);
    std::unique_ptr<float[]> rgb;
  };

  void ReadTrailer(CArchive& archive);
  Controls ReadControls(Request* request);
  FlareModel LoadModel(const Controls& c, int width, int height) const;
  // False when nothing is to be handed over: a pattern or the planes could
  // not be made.
  bool Render(Request* request, const Controls& c, const Image& lightmap, const Image& base, Image& work, Image& output);
  void PrepareLightmap(const Image& lightmap, Image& work, Image& scratch, const FlareModel& m) const;
  void SplatBand(const RenderParams& p, long k);
  void CompositeBand(const RenderParams& p, long k);

  Input* Aperture;
  Input* Fringes;
  Input* HaloStrength;
  Input* FringeStrength;
  Input* Streaks;
  Input* StreakLength;
  Input* StreakRotation;
  Input* StreakStrength;
  Input* Monochrome;
  Input* GlowRadius;
  Input* GlowStrength;
  Input* Reflections;
  Input* Reflectivity;
  Input* ShiftScale;
  Input* Contrast;
  Input* LowThreshold;
  Input* HighThreshold;
  Input* LightmapOnly;
  Input* Center;
  Input* Width;
  Input* Height;
  Input* Region;
  Input* LightmapImage;
  Input* BackgroundImage;
  Output* OutputImage;

  // Kept from render to render.
  flare::ToneLut ToneLut{};
  float LastContrast = -1;
  flare::StreakTable StreakTable{};
  bool StreakTablePending = true;
  const RenderParams* Params = nullptr;
};

// The record's trailer is 0 and "EndC"; anything else is reported in debug
// builds and loads all the same.
void FlarePlugIn::ReadTrailer(CArchive& archive) {
  [[maybe_unused]] const std::uint32_t zero = archive.ReadWord();
  [[maybe_unused]] const std::uint32_t end = archive.ReadWord();
  HOST_ASSERT(zero == 0 && end == fx::kTrailerWord);
}

// This operator reads its values through the inputs themselves.
double NumberValue(Request* request, Input* input) {
  const Parameter* value = input->GetValue(request);
  return value && value->Type() == NumberType ? static_cast<double>(*static_cast<const Number*>(value)) : 0.0;
}

Image* ImageValue(Request* request, Input* input) {
  Parameter* value = input->GetValue(request);
  return value && value->Type() == ImageType ? static_cast<Image*>(value) : nullptr;
}

void FlarePlugIn::Process(Request* request) {
  Image* lightmap = ImageValue(request, LightmapImage);
  if (!lightmap) return;
  Image* background = ImageValue(request, BackgroundImage);
  Image* base = background ? background : lightmap;
  Image* output = NewImage(request, base);
  Image* work = NewImage(request, base);
  const Controls controls = ReadControls(request);
  bool completed = true;
  if (!fx::ShowSizeMismatch(*output, *base, {lightmap})) {
    completed = Render(request, controls, *lightmap, *base, *work, *output);
  }
  work->Recycle();
  if (completed && AbortFlag.load(std::memory_order_relaxed) == 0) {
    OutputImage->Set(request, output);
  } else {
    output->Recycle();
  }
}

FlarePlugIn::Controls FlarePlugIn::ReadControls(Request* request) {
  const auto number = [request](Input* in) { return Float(NumberValue(request, in)); };
  Controls c{number(Aperture),      number(Fringes),        number(HaloStrength), number(FringeStrength),
             number(Streaks),       number(StreakLength),   number(StreakRotation), number(StreakStrength),
             number(Monochrome),    number(GlowRadius),     number(GlowStrength), number(Reflections),
             number(Reflectivity),  number(ShiftScale),     number(Contrast),     number(LowThreshold),
             number(HighThreshold), number(LightmapOnly),   0.5,                  0.5,
             number(Width),         number(Height)};
  const Parameter* centre = Center->GetValue(request);
  if (centre && centre->Type() == PointType) {
    c.centre_x = static_cast<const Point*>(centre)->X;
    c.centre_y = static_cast<const Point*>(centre)->Y;
  }
  return c;
}

FlarePlugIn::FlareModel FlarePlugIn::LoadModel(const Controls& c, int width, int height) const {
  FlareModel m{};
  // Below its allowed low the aperture would leave the diffraction angle
  // undefined.
  const float aperture = c.aperture >= 0.5f ? c.aperture : 0.5f;
  m.aperture = 720.0f / static_cast<float>(width) * aperture;
  m.glow_radius = static_cast<float>(width) * c.glow_radius / 100;
  m.rotation = c.streak_rotation;
  m.streak_count = std::clamp(fx::TruncToInt(c.streaks), 0, flare::kStreakTableSize);
  m.fringe_count = std::clamp(fx::TruncToInt(c.fringes), 0, kMaxFringes);
  const float length = static_cast<float>(width) * c.streak_length;
  const float longest = static_cast<float>(kMaxStreakSides * std::max(width, height));
  m.streak_length = length >= 0 ? std::min(length, longest) : 0;
  m.halo_strength = c.halo_strength / 100 * static_cast<float>(width) / 720;
  m.streak_strength = c.streak_strength / 100;
  m.mono_share = c.monochrome / 100;
  m.glow_strength = c.glow_strength / 100;
  m.fringe_strength = c.fringe_strength / 100;
  m.reflection_count = std::min(fx::TruncToInt(c.reflections + 1.0), kMaxReflections + 1);
  m.reflectivity = c.reflectivity / 100;
  m.reflection_shift = c.shift_scale / 10;
  m.contrast = c.contrast;
  m.low = fx::TruncToInt(c.low * 2.55 + 0.5);
  m.high = fx::TruncToInt(c.high * 2.55 + 0.5);
  m.width = width;
  m.height = height;
  m.lightmap_only = fx::TruncToInt(c.lightmap_only + 0.5);

  const int cx = fx::TruncToInt(width * c.centre_x), cy = fx::TruncToInt(height * c.centre_y);
  const double half_w = static_cast<double>(static_cast<float>(width) * c.width) * 0.5;
  const double half_h = static_cast<double>(static_cast<float>(height) * c.height) * 0.5;
  m.x0 = fx::TruncToInt(cx - half_w);
  m.x1 = fx::TruncToInt(half_w + cx);
  m.y0 = fx::TruncToInt(cy - half_h);
  m.y1 = fx::TruncToInt(half_h + cy);
  if (m.x1 < m.x0) std::swap(m.x0, m.x1);
  if (m.y1 < m.y0) std::swap(m.y0, m.y1);
  return m;
}

bool FlarePlugIn::PlaneMemory::Allocate(int width, int height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  rgb.reset(new (std::nothrow) float[3 * count]());
  return rgb != nullptr;
}

bool FlarePlugIn::Render(Request* request, const Controls& c, const Image& lightmap, const Image& base, Image& work, Image& output) {
  const FlareModel m = LoadModel(c, base.Width, base.Height);
  const float aspect = base.Aspect;
  if (m.contrast != LastContrast) {
    flare::BuildToneLut(m.contrast, ToneLut);
    LastContrast = m.contrast;
  }

  // The halo: one slit as wide as the pupil, out to the angle where 700 nm
  // has its first dark ring.
  const double theta_max = std::asin(7e-7 / (m.aperture * 0.001)) * 57.295827908797776;
  auto halo = flare::MakeSpectralProfile(m.aperture, m.aperture, 1, theta_max,
                                         fx::TruncToInt(theta_max / 0.001) + 1, m.halo_strength);
  if (!halo || !flare::MakeHaloKernel(*halo, aspect)) return false;
  flare::AddDarkFringes(*halo, m.fringe_count, m.fringe_strength, aspect);

  auto streak = flare::MakeSpectralProfile(1.0f, 1.2f, 2, 0.07, fx::TruncToInt(m.streak_length * 2.0),
                                           m.streak_strength);
  if (!streak) return false;
  flare::MixMonochrome(*streak, m.mono_share, m.streak_strength);

  auto glow = flare::MakeGlowKernel(m.glow_radius, m.glow_strength, aspect);
  if (!glow) return false;

  if (StreakTablePending) {
    flare::FillStreakTable(StreakTable);
    StreakTablePending = false;
  }

  PlaneMemory planes;
  if (!planes.Allocate(m.width, m.height)) return false;
  PrepareLightmap(lightmap, work, output, m);

  if (m.lightmap_only) {
    const std::size_t row_bytes = 4 * static_cast<std::size_t>(m.width);
    for (int y = 0; y < m.height && !Aborted(); ++y) std::memcpy(output.Rows[y], work.Rows[y], row_bytes);
    return true;
  }

  // Streaks of under a pixel draw nothing.
  const int length = static_cast<int>(m.streak_length);
  std::vector<flare::StreakPath> paths;
  if (length >= 1) {
    try {
      paths = flare::MakeStreakPaths(StreakTable, m.streak_count, m.rotation, length, aspect);
      flare::PrepareStreakColours(paths, *streak, length);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  double reach = std::max(halo->count, glow->half);
  if (!paths.empty()) reach = std::max(reach, std::ceil(2.0 * length / aspect) + 2);
  const RenderParams params{&work,
                            &base,
                            &output,
                            flare::Planes{planes.rgb.get(), m.width, m.height},
                            halo.get(),
                            streak.get(),
                            &paths,
                            length,
                            glow.get(),
                            static_cast<int>(std::min<double>(reach, m.height))};
  Params = &params;
  SetUpBands(m.width, m.height);
  Phase = 1;
  DoMultiProcess(request, ThreadCount);
  Phase = 2;
  DoMultiProcess(request, ThreadCount);
  Phase = 0;
  Params = nullptr;
  return true;
}

void FlarePlugIn::PrepareLightmap(const Image& lightmap, Image& work, Image& scratch, const FlareModel& m) const {
  const int w = m.width, h = m.height;
  const int low = m.low, high = std::max(m.high, m.low);
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(w);
  if (low == 0 && high == 255) {
    for (int y = 0; y < h; ++y) std::memcpy(work.Rows[y], lightmap.Rows[y], row_bytes);
  } else {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* s = lightmap.Pixel(x, y);
        const int level = (s[kRed] + s[kGreen] + s[kBlue]) / 3;
        const bool selected = x > m.x0 && x < m.x1 && y > m.y0 && y < m.y1 && level >= low && level <= high;
        std::uint8_t* t = work.Pixel(x, y);
        if (selected) {
          std::memcpy(t, s, 4);
        } else {
          std::memset(t, 0, 4);
        }
      }
    }
  }

  if (m.reflection_count < 2 || !(m.reflectivity >= 0.00001f)) return;
  for (int y = 0; y < h; ++y) std::memcpy(scratch.Rows[y], work.Rows[y], row_bytes);
  // Each reflection mirrors the selection through the picture's centre,
  // scaled by v and dimmed by 1 / (k + 1). A picture one pixel high or wide
  // has nothing to mirror across that axis.
  const int mid_x = w / 2, mid_y = h / 2;
  const float weight = std::min(1.0f, m.reflectivity);
  for (int y = 0; y < h; ++y) {
    const double ratio_y = h > 1 ? static_cast<double>(y - mid_y) / (h - 1) : 0.0;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* s = scratch.Pixel(x, y);
      if ((s[kRed] | s[kGreen] | s[kBlue]) == 0) continue;
      const double ratio_x = w > 1 ? static_cast<double>(x - mid_x) / (w - 1) : 0.0;
      for (int k = 1; k < m.reflection_count; ++k) {
        const double v = -(static_cast<double>(k) / (m.reflection_count - 1)) * m.reflection_shift;
        const double ty = std::trunc(h * v * ratio_y + mid_y), tx = std::trunc(w * v * ratio_x + mid_x);
        if (!(ty >= 0 && ty < h && tx >= 0 && tx < w)) continue;
        const float wk = weight / static_cast<float>(k + 1);
        std::uint8_t* t = work.Pixel(static_cast<int>(tx), static_cast<int>(ty));
        for (int c = 0; c < 4; ++c) t[c] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(wk * s[c] + t[c])));
      }
    }
  }
}

void FlarePlugIn::SplatBand(const RenderParams& p, long k) {
  if (Aborted()) return;
  const fx::Band band = BandRows(k);
  if (band.begin >= band.end) return;
  HOST_TRACE("mp_band:%d ylo:%d yhi:%d\n", static_cast<int>(k), band.begin, band.end);
  const int width = p.planes.width, height = p.planes.height;
  const flare::SpectralProfile& halo = *p.halo;
  const flare::GlowKernel& glow = *p.glow;
  const int n = halo.count, r = glow.half;
  const std::size_t halo_side = 2 * static_cast<std::size_t>(n) + 1, glow_side = 2 * static_cast<std::size_t>(r) + 1;
  const int first = std::max(0, band.begin - p.reach);
  const int last = static_cast<int>(std::min<long>(height, static_cast<long>(band.end) + p.reach));
  for (int i = first; i < last; ++i) {
    if (Aborted()) return;
    const std::uint8_t* row = p.work->Rows[i];
    for (int j = 0; j < width; ++j) {
      const std::uint8_t* px = row + 4 * static_cast<std::size_t>(j);
      const std::uint8_t R = px[kRed], G = px[kGreen], B = px[kBlue];
      if ((R | G | B) == 0) continue;
      const int x_lo = std::max(0, j - n), x_hi = std::min(j + n, width - 1);
      for (int y = std::max(band.begin, i - n); y <= std::min(i + n, band.end - 1); ++y) {
        const flare::ProfileSample* e =
            &halo.samples[static_cast<std::size_t>(y - i + n) * halo_side + static_cast<std::size_t>(x_lo - j + n)];
        float* plane = p.planes.At(x_lo, y);
        for (int x = x_lo; x <= x_hi; ++x, ++e, plane += 3) {
          plane[0] += e->red * R;
          plane[1] += e->green * G;
          plane[2] += e->blue * B;
        }
      }
      const flare::Source source{j, i, R, G, B};
      for (const flare::StreakPath& path : *p.paths) {
        flare::DrawStreak(p.planes, *p.streak, path, source, p.streak_length, band.begin, band.end);
      }
      const int gx_lo = std::max(0, j - r), gx_hi = std::min(j + r, width - 1);
      for (int y = std::max(band.begin, i - r); y <= std::min(i + r, band.end - 1); ++y) {
        const float* g =
            &glow.weights[static_cast<std::size_t>(y - i + r) * glow_side + static_cast<std::size_t>(gx_lo - j + r)];
        float* plane = p.planes.At(gx_lo, y);
        for (int x = gx_lo; x <= gx_hi; ++x, ++g, plane += 3) {
          plane[0] += *g * R;
          plane[1] += *g * G;
          plane[2] += *g * B;
        }
      }
    }
  }
}

void FlarePlugIn::CompositeBand(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const int width = p.planes.width;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const float* plane = p.planes.At(0, y);
    const std::uint8_t* base = p.base->Rows[y];
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < width; ++x, plane += 3) {
      const int tr = ToneLut[flare::ToneIndex(plane[0])], tg = ToneLut[flare::ToneIndex(plane[1])],
                tb = ToneLut[flare::ToneIndex(plane[2])];
      const std::uint8_t* b = base + 4 * x;
      std::uint8_t* o = out + 4 * x;
      o[kRed] = static_cast<std::uint8_t>(std::min(255, b[kRed] + tr));
      o[kGreen] = static_cast<std::uint8_t>(std::min(255, b[kGreen] + tg));
      o[kBlue] = static_cast<std::uint8_t>(std::min(255, b[kBlue] + tb));
      o[kAlpha] = static_cast<std::uint8_t>(std::min(255, b[kAlpha] + ((77 * tr + 128 * tg + 51 * tb) >> 8)));
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(FlarePlugIn);
