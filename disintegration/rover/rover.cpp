// Rover: a magnifying lens over the image. Inside the rim (a circle, an
// ellipse or an N-lobed shape) the picture is magnified through a radial
// table with barrel or pincushion distortion, averaged over a footprint that
// grows with the table's slope, and optionally split into red, green and
// blue at three radii. Outside it the picture gets a box back blur. The rim
// can be shaded and a point light puts a highlight on the lens seen as a
// dome.
//
// With "Use surface effects" the lens hangs "Lens height" above the picture
// and casts its shade and a burn spot of its highlight onto it first:
//   1. a map of the lens's shade (red) and highlight (green), drawn at the
//      image centre, scaled down by s to fit;
//   2. that map seen from the picture plane through the homography of the
//      light's projection, into the output as scratch;
//   3. the picture times the shadow and burn factor, into the treated image;
//   4. the lens over the treated image.
// Without them only pass 4 runs, over the input. Each area table is made on
// the calling thread and summed in two banded passes (rows, then columns)
// before the pass that samples it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

#include "disintegration/rover/rover_lens.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/homography/homography.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Shadow softness in pixels per unit at a 720-pixel reference width.
constexpr double kPerWidth = 0.001388888888888889;
// The largest pixel factor k of the surface pass that changes a byte: k x 1 / 255 >= 255.
constexpr long long kTreatedSaturation = 255 * 255;

// The lens passes, then the two passes that sum an area table in bands.
enum RoverPass { kSurfaceMap = 1, kShadow, kApplySurface, kLens, kTableRows, kTableColumns };

class RoverPlugIn : public fx::FrameOperator {
 public:
  RoverPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    LensPosition     = PointIn ("Lens position",        "Cent", CrossHairControl);
    ClearRadius      = Slider  ("Lens clear radius",    "ClrR").From(0).ShownTo(2).Default(0.14).Circle(LensPosition);
    EdgeWidth        = Slider  ("Lens edge width",      "EdgW").From(0.005).ShownTo(5).Default(0.03);
    Magnification    = Slider  ("Magnification",        "Magn").From(0.05).ShownTo(100).Default(2);
    Distortion       = Slider  ("Lens distortion",      "Dist").From(0.1).ShownTo(10).Default(1);
    Rotation         = Dial    ("Lens rotation",        "Rota").Shown(-360, 360).Default(0).AngleHandle().AttachedTo(LensPosition);
    LensHeight       = Slider  ("Lens height",          "Heig").From(0).ShownTo(1).Default(0.1);
    LensShape        = Combo   ("Lens shape",           "Shap", {"Circle", "Ellipse", "N-Shape"});
    Eccentricity     = Slider  ("Lens eccentricity",    "Ecce").From(0).ShownTo(100).Default(70);
    Sides            = Slider  ("N sides",              "NSid").From(1).ShownTo(20).Default(3);
    Chromatic        = Slider  ("Chromatic aberration", "Chro").From(0).ShownTo(100).Default(0);
    BackBlur         = Slider  ("Back blur",            "BBlu").From(0.1).ShownTo(100).Default(1);
    LensBlur         = Slider  ("Lens blur",            "LBlu").From(0.1).ShownTo(100).Default(1);
    EdgeShading      = Slider  ("Edge shading",         "EdgS").From(0).ShownTo(100).Default(50);
    EdgeSharpness    = Slider  ("Edge sharpness",       "EdSh").From(0.5).ShownTo(20).Default(20);
    LightRed         = Colour  ("Light red",            "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen       = Colour  ("Light green",          "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue        = Colour  ("Light blue",           "Blue", 1, 2).Allowed(0, 1).Default(1);
    LightPosition    = PointIn ("Light position",       "Ligh", CrossHairControl).Default(0.25, 0.75);
    LightZ           = Slider  ("Light Z position",     "LigZ").From(0).ShownTo(1).Default(0.7);
    LightIntensity   = Slider  ("Light intensity",      "Inte").From(0).ShownTo(200).Default(0);
    LightTightness   = Slider  ("Light tightness",      "Tigh").From(1).ShownTo(1000).Default(100);
    SurfaceEffects   = CheckBox("Use surface effects",  "Effe");
    BurnBrightness   = Slider  ("Burn brightness",      "Burn").From(0).ShownTo(200).Default(100);
    ShadowDarkness   = Slider  ("Shadow darkness",      "ShaD").From(0).ShownTo(200).Default(50);
    ShadowSoftness   = Slider  ("Shadow softness",      "ShaS").From(0.1).ShownTo(100).Default(1);
    ImageInput       = ImageIn ("Input");
    OutputImage      = ImageOut("Image");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &RoverPlugIn::SurfaceMapPass, &RoverPlugIn::ShadowPass, &RoverPlugIn::ApplySurfacePass,
                  &RoverPlugIn::LensPass, &RoverPlugIn::TableRows, &RoverPlugIn::TableColumns);
  }

 private:
  // The controls as Process reads them.
  struct Controls {
    float centre_x, centre_y;
    float clear, edge, magnification, distortion, rotation, height;
    int shape;
    float eccentricity;
    int sides;
    float chromatic, back_blur, lens_blur, shading, sharpness;
    float red, green, blue;
    float light_x, light_y, light_z, intensity, tightness;
    bool surface;
    float burn, darkness, softness;
  };

  // The shading, highlight and light shared by the lens and its map.
  struct Light {
    bool on;           // intensity x 255 > 0.1
    double intensity;  // x 0.01
    double tightness;
    float colour[3];   // blue, green, red in image order
    float dir[3];      // towards the light, unit length where it can be
  };

  struct RenderParams {
    const Image* input;
    Image* output;
    Image* surface_map;
    Image* treated;
    const Image* source;
    int width, height;
    float aspect;
    float centre_x, centre_y;
    fx::LensGeometry lens;     // full size
    fx::LensGeometry map_lens;  // shrunk by the map scale, for the surface map
    float lens_blur, back_half, chromatic;
    double shading, sharpness;  // shading x 0.01
    Light light;
    const fx::SummedAreaTable* table;  // the one the pass samples
    fx::SummedAreaTable* building;     // the one being summed
    const fx::Homography* shadow;
    double darkness, burn;  // x 0.01
    double softness;        // S, pixels
    double map_scale;       // s
    fx::LensTables tables;
  };

  // False when no picture is to be handed over (an area table could not be built).
  bool Render(Request* request, RenderParams& p, const Controls& c);
  bool Pass(Request* request, int phase);
  // The area table of `image`, summed in bands. Null when memory runs out
  // (*stopped false) or the render was aborted (*stopped true).
  std::unique_ptr<fx::SummedAreaTable> BuildTable(Request* request, RenderParams& p, const Image* image, bool* stopped);
  void TableRows(const RenderParams& p, long k);
  void TableColumns(const RenderParams& p, long k);
  void SurfaceMapPass(const RenderParams& p, long k);
  void ShadowPass(const RenderParams& p, long k);
  void ApplySurfacePass(const RenderParams& p, long k);
  void LensPass(const RenderParams& p, long k);

  Input* LensPosition;
  Input* ClearRadius;
  Input* EdgeWidth;
  Input* Magnification;
  Input* Distortion;
  Input* Rotation;
  Input* LensHeight;
  Input* LensShape;
  Input* Eccentricity;
  Input* Sides;
  Input* Chromatic;
  Input* BackBlur;
  Input* LensBlur;
  Input* EdgeShading;
  Input* EdgeSharpness;
  Input* LightRed;
  Input* LightGreen;
  Input* LightBlue;
  Input* LightPosition;
  Input* LightZ;
  Input* LightIntensity;
  Input* LightTightness;
  Input* SurfaceEffects;
  Input* BurnBrightness;
  Input* ShadowDarkness;
  Input* ShadowSoftness;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void RoverPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  // The parameters hold the two 64 KB tables: on the heap, not the stack.
  auto params = std::make_unique<RenderParams>();
  Image* output = NewImage(request, input);
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto rounded = [request](Input* in) { return fx::TruncToInt(fx::NumberOf(request, in) + 0.5); };
  Controls c{};
  std::tie(c.centre_x, c.centre_y) = fx::PointOf(request, LensPosition);
  c.clear = number(ClearRadius);
  c.edge = number(EdgeWidth);
  c.magnification = number(Magnification);
  c.distortion = number(Distortion);
  c.rotation = number(Rotation);
  c.height = number(LensHeight);
  c.shape = std::clamp(rounded(LensShape), 0, 2);
  c.eccentricity = number(Eccentricity);
  c.sides = rounded(Sides);
  c.chromatic = number(Chromatic);
  c.back_blur = number(BackBlur);
  c.lens_blur = number(LensBlur);
  c.shading = number(EdgeShading);
  c.sharpness = number(EdgeSharpness);
  c.red = number(LightRed);
  c.green = number(LightGreen);
  c.blue = number(LightBlue);
  std::tie(c.light_x, c.light_y) = fx::PointOf(request, LightPosition);
  c.light_z = number(LightZ);
  c.intensity = number(LightIntensity);
  c.tightness = number(LightTightness);
  c.surface = rounded(SurfaceEffects) != 0;
  c.burn = number(BurnBrightness);
  c.darkness = number(ShadowDarkness);
  c.softness = number(ShadowSoftness);

  params->input = input;
  params->output = output;
  // The surface map and the treated image only where the surface passes run;
  // recycled on every path.
  fx::WorkImage surface_map, treated;
  if (c.surface) {
    surface_map.reset(NewImage(request, input));
    treated.reset(NewImage(request, input));
  }
  params->surface_map = surface_map.get();
  params->treated = treated.get();
  const bool completed = Render(request, *params, c);
  Params = nullptr;
  HandOver(request, OutputImage, output, completed);
}

bool RoverPlugIn::Pass(Request* request, int phase) {
  Phase = phase;
  DoMultiProcess(request, ThreadCount);
  return !Aborted();
}

std::unique_ptr<fx::SummedAreaTable> RoverPlugIn::BuildTable(Request* request, RenderParams& p, const Image* image,
                                                            bool* stopped) {
  *stopped = false;
  auto table = fx::NewSummedAreaTable(image->Rows, p.width, p.height);
  if (!table) return nullptr;
  p.building = table.get();
  *stopped = !Pass(request, kTableRows) || !Pass(request, kTableColumns);
  p.building = nullptr;
  if (*stopped) table.reset();
  return table;
}

void RoverPlugIn::TableRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    fx::SumTableRows(*p.building, y, y + 1);
  }
}

void RoverPlugIn::TableColumns(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  if (!Aborted()) fx::SumTableColumns(*p.building, band.begin, band.end);
}

bool RoverPlugIn::Render(Request* request, RenderParams& p, const Controls& c) {
  const int w = p.input->Width, h = p.input->Height;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  p.width = w;
  p.height = h;
  p.aspect = p.input->Aspect;
  p.centre_x = fw * c.centre_x;
  p.centre_y = fh * c.centre_y;
  const float clear = fw * c.clear * 0.5f;
  const float edge = fw * c.edge;
  const float full = clear + edge;
  p.lens = fx::LensGeometry{full,
                            (1 - c.eccentricity * 0.01f) * full,
                            static_cast<float>(-c.rotation * kPi / 180),
                            c.shape,
                            c.sides,
                            p.aspect};
  p.lens_blur = c.lens_blur;
  p.back_half = c.back_blur * 0.5f;
  p.chromatic = c.chromatic;
  p.shading = c.shading * 0.01;
  p.sharpness = c.sharpness;
  Light& light = p.light;
  light.intensity = c.intensity * 0.01;
  light.on = light.intensity * 255 > 0.1;
  light.tightness = c.tightness;
  light.colour[0] = c.blue;
  light.colour[1] = c.green;
  light.colour[2] = c.red;
  const float light_x = fw * c.light_x, light_y = fh * c.light_y, light_z = fw * c.light_z;
  float dir[3] = {light_x - p.centre_x, (light_y - p.centre_y) * p.aspect, light_z + fw};
  const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (length > 1e-10f)
    for (float& v : dir) v /= length;
  std::copy(dir, dir + 3, light.dir);
  p.darkness = c.darkness * 0.01;
  p.burn = c.burn * 0.01;
  p.softness = fw * c.softness * kPerWidth;
  // The map scale: the lens's map fits 0.45 of the height about the centre.
  const double fit = p.aspect * fh * 0.45 / full;
  p.map_scale = fit >= 1 || !(fit > 0) ? 1.0 : fit;
  p.map_lens = p.lens;
  p.map_lens.full_radius = static_cast<float>(full * p.map_scale);
  p.map_lens.minor_radius = static_cast<float>(p.lens.minor_radius * p.map_scale);
  fx::BuildLensTables(p.tables, clear, edge, c.magnification, c.distortion, w, h);
  SetUpBands(w, h);
  Params = &p;

  p.source = p.input;
  std::unique_ptr<fx::Homography> shadow;
  if (c.surface) {
    shadow = fx::ShadowHomography(p.centre_x, p.centre_y, clear, light_x, light_y, light_z, fw * c.height);
  }
  if (shadow) {
    p.shadow = shadow.get();
    if (!Pass(request, kSurfaceMap)) return true;
    {
      bool stopped = false;
      const auto map_table = BuildTable(request, p, p.surface_map, &stopped);
      if (!map_table) return stopped;
      p.table = map_table.get();
      const bool done = Pass(request, kShadow);
      p.table = nullptr;
      if (!done) return true;
    }
    shadow.reset();
    p.shadow = nullptr;
    if (!Pass(request, kApplySurface)) return true;
    p.source = p.treated;
  }
  bool stopped = false;
  const auto table = BuildTable(request, p, p.source, &stopped);
  if (!table) return stopped;
  p.table = table.get();
  Pass(request, kLens);
  p.table = nullptr;
  return true;
}

// A byte times the shading factor, truncated; NaN gives 0.
inline std::uint8_t Shaded(std::uint8_t byte, double factor) {
  return static_cast<std::uint8_t>(fx::ClampByte(byte * factor));
}

// The edge position e: d / rho inside the rim, falling from 1 to 0 over the
// three pixels outside it.
inline double EdgePosition(float d, float rho) {
  if (d <= rho) return d / rho;
  return std::max(0.0f, 1 - (d - rho) * 0.33333334f);
}

// n.L of the lens seen as a dome of radius rho over the offset (dx, a dy),
// or 0 where the dome does not face the light or the pixel is off it.
inline double DomeLight(const float* dir, float rho, float dx, float ady) {
  const float q = rho * rho - ady * ady - dx * dx;
  if (!(q > 0)) return 0;
  const double n_l = std::sqrt(q) / rho * dir[2] + ady / rho * dir[1] + dx / rho * dir[0];
  return n_l > 0 ? n_l : 0;
}

// The surface map of pass 1: the lens at the image centre with the shrunk
// radii, its shade factor in red and highlight in green; a shade-free frame
// around it; blue and alpha 0.
void RoverPlugIn::SurfaceMapPass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const float mid_x = static_cast<float>(p.width) / 2, mid_y = static_cast<float>(p.height) / 2;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* out = p.surface_map->Rows[y];
    const bool frame_row = y == 0 || y == p.height - 1;
    const float dy = static_cast<float>(y) - mid_y;
    for (int x = 0; x < p.width; ++x, out += 4) {
      int red = 255, green = 0;
      if (!frame_row && x != 0 && x != p.width - 1) {
        const float dx = static_cast<float>(x) - mid_x;
        const float d = fx::LensDistance(p.map_lens, dx, dy);
        const float rho = fx::RimRadius(p.map_lens, dx, dy, d);
        if (p.shading > 0.01 && d < rho + 3) {
          const double factor = std::max(0.0, 1 - p.shading * std::pow(EdgePosition(d, rho), p.sharpness));
          red = fx::ClampByte(factor * 255);
        }
        if (p.light.on && rho > d) {
          const double n_l = DomeLight(p.light.dir, rho, dx, p.aspect * dy);
          if (n_l > 0) green = fx::ClampByte(std::pow(n_l, p.light.tightness) * p.light.intensity * 255 * 255);
        }
      }
      out[kBlue] = 0;
      out[kGreen] = static_cast<std::uint8_t>(green);
      out[kRed] = static_cast<std::uint8_t>(red);
      out[kAlpha] = 0;
    }
  }
}

// The shadow map of pass 2, into the output: for each pixel of the picture
// plane, its square seen through the homography on the lens plane, looked up
// in the surface map (moved to the image centre, scaled by s) over a box
// widened by the shadow softness. A pixel whose corner maps onto the
// vanishing line gets no shadow.
void RoverPlugIn::ShadowPass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const double s = p.map_scale, spread = s * p.softness * 0.5;
  const double mid_x = p.width / 2.0, mid_y = p.height / 2.0;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    // The pixel's left corners (top, bottom) are its left neighbour's right ones.
    const fx::PlanePoint first[2] = {{0.0, static_cast<double>(y)}, {0.0, y + 1.0}};
    fx::PlanePoint left[2], right[2];
    bool left_ok = fx::ApplyHomography(*p.shadow, first, left, 2);
    for (int x = 0; x < p.width; ++x, out += 4) {
      const fx::PlanePoint next[2] = {{x + 1.0, static_cast<double>(y)}, {x + 1.0, y + 1.0}};
      const bool right_ok = fx::ApplyHomography(*p.shadow, next, right, 2);
      fx::Bgra m{0, 0, 255, 0};
      if (left_ok && right_ok) {
        const double x0 = std::min({left[0].x, left[1].x, right[0].x, right[1].x});
        const double x1 = std::max({left[0].x, left[1].x, right[0].x, right[1].x});
        const double y0 = std::min({left[0].y, left[1].y, right[0].y, right[1].y});
        const double y1 = std::max({left[0].y, left[1].y, right[0].y, right[1].y});
        const double cx = ((x0 + x1) / 2 - p.centre_x) * s + mid_x;
        const double cy = ((y0 + y1) / 2 - p.centre_y) * s + mid_y;
        const double hx = (x1 - x0) * spread, hy = (y1 - y0) * spread;
        m = fx::AreaSample(*p.table, fx::ToFloat(cx - hx), fx::ToFloat(cy - hy), fx::ToFloat(cx + hx),
                           fx::ToFloat(cy + hy), fx::kFillDuplicateEdges);
      }
      std::copy(m.begin(), m.end(), out);
      left[0] = right[0];
      left[1] = right[1];
      left_ok = right_ok;
    }
  }
}

// Pass 3: the input times k / 255 per colour byte, k = the shadow factor of
// the map's red plus the burn of its green, held at 0 from below; alpha kept.
void RoverPlugIn::ApplySurfacePass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const std::uint8_t* m = p.output->Rows[y];
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.treated->Rows[y];
    for (int x = 0; x < p.width; ++x, m += 4, in += 4, out += 4) {
      const long long shade = fx::TruncToInt(p.darkness * (m[kRed] - 255) + 255);
      const long long burn = fx::TruncToInt(p.burn * m[kGreen]);
      const long long factor = std::clamp(shade + burn, 0LL, kTreatedSaturation);
      for (int c : {kBlue, kGreen, kRed}) out[c] = static_cast<std::uint8_t>(std::min(255LL, factor * in[c] / 255));
      out[kAlpha] = in[kAlpha];
    }
  }
}

// Pass 4: the lens over the source.
void RoverPlugIn::LensPass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const fx::SummedAreaTable& table = *p.table;
  const fx::LensGeometry& lens = p.lens;
  const float b = p.back_half;
  const bool chromatic = p.chromatic > 0.001f;
  const bool shade = p.shading > 0.01;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    const float fy = static_cast<float>(y);
    const float dy = fy - p.centre_y;
    for (int x = 0; x < p.width; ++x, out += 4) {
      const float fx_ = static_cast<float>(x);
      const float dx = fx_ - p.centre_x;
      const float d = fx::LensDistance(lens, dx, dy);
      const float rho = fx::RimRadius(lens, dx, dy, d);
      fx::Bgra v;
      if (d <= rho) {
        const int index = fx::LensTableIndex(d, rho);
        const float size = p.tables.footprint[index] * p.lens_blur;
        const float stretch = p.tables.map[index];
        // The direction from the centre; the centre pixel itself samples the centre.
        const float ux = d > 1e-10f ? dx / d : 0.0f, uy = d > 1e-10f ? dy / d : 0.0f;
        // The footprint's far corner lies on the mapped point.
        const auto sample = [&](float radius) {
          const float x0 = p.centre_x + radius * ux - size - 0.5f;
          const float y0 = p.centre_y + radius * uy - size - 0.5f;
          return fx::AreaSample(table, x0, y0, x0 + size, y0 + size, fx::kFillBlack);
        };
        if (chromatic) {
          const fx::Bgra red = sample((rho + 2 * p.chromatic) * stretch);
          const fx::Bgra green = sample((rho + p.chromatic) * stretch);
          const fx::Bgra blue = sample(rho * stretch);
          v = fx::Bgra{blue[kBlue], green[kGreen], red[kRed], red[kAlpha]};
        } else {
          v = sample(rho * stretch);
        }
      } else {
        v = fx::AreaSample(table, fx_ - b - 0.5f, fy - b - 0.5f, fx_ + b - 0.5f, fy + b - 0.5f,
                           fx::kFillDuplicateEdges);
      }
      if (shade && d < rho + 3) {
        const double factor = std::max(0.0, 1 - std::pow(EdgePosition(d, rho), p.sharpness) * p.shading);
        for (std::uint8_t& byte : v) byte = Shaded(byte, factor);
      }
      if (p.light.on && rho > d) {
        const double n_l = DomeLight(p.light.dir, rho, dx, p.aspect * dy);
        if (n_l > 0) {
          const double glow = std::pow(n_l, p.light.tightness) * p.light.intensity * 255;
          for (int c : {kBlue, kGreen, kRed}) v[c] = static_cast<std::uint8_t>(fx::ClampByte(glow * p.light.colour[c] + v[c]));
          v[kAlpha] = static_cast<std::uint8_t>(fx::ClampByte(glow + v[kAlpha]));
        }
      }
      std::copy(v.begin(), v.end(), out);
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(RoverPlugIn);
