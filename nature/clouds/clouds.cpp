// Clouds: a cloud texture of fractal gradient noise over the input. The
// noise is evaluated on a half-resolution grid; the density table turns it
// into cloud density, the colour table density into a colour between the
// edge and the core colour, and a light can shade the cloud from the slopes
// of its density. A second pass doubles the grid to full size and blends it
// over the input. "Seethe" drifts the cloud through the noise's third
// dimension with time; every render reseeds the noise from "Seed".
#include <memory>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "nature/clouds/cloud_field.h"
#include "shared/gradient_noise/gradient_noise.h"

namespace {

class CloudsPlugIn final : public fx::FrameOperator {
 public:
  CloudsPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    XTranslation  = Slider  ("X translation",       "XMov").From(-5).ShownTo(5).Default(0);
    YTranslation  = Slider  ("Y translation",       "YMov").From(-5).ShownTo(5).Default(0);
    XScale        = Slider  ("X scale",             "XSca").From(0.01).ShownTo(100).Default(1);
    YScale        = Slider  ("Y scale",             "YSca").From(0.01).ShownTo(100).Default(1);
    Rotation      = Dial    ("Rotation",            0x6C676EC1).Shown(-360, 360).Default(0);
    Cloudiness    = Slider  ("Cloudiness",          "Clou").From(0).ShownTo(100).Default(29.4);
    Seethe        = Slider  ("Seethe",              "Seet").From(0).ShownTo(100).Default(3);
    Detail        = Slider  ("Detail",              "Deta").From(0).ShownTo(100).Default(50);
    MaxDensity    = Slider  ("Max. density",        "MaxD").From(0).ShownTo(150).Default(90);
    CoreRed       = Colour  ("Core red",            "CRed", 1, 0, "Core color").Allowed(0, 1).Default(1);
    CoreGreen     = Colour  ("Core green",          "CGre", 1, 1).Allowed(0, 1).Default(1);
    CoreBlue      = Colour  ("Core blue",           "CBlu", 1, 2).Allowed(0, 1).Default(1);
    StartDensity  = Slider  ("Start density",       "Star").From(0).ShownTo(100).Default(69);
    EdgeRed       = Colour  ("Edge red",            "ERed", 2, 0, "Edge color").Allowed(0, 1).Default(1);
    EdgeGreen     = Colour  ("Edge green",          "EGre", 2, 1).Allowed(0, 1).Default(1);
    EdgeBlue      = Colour  ("Edge blue",           "EBlu", 2, 2).Allowed(0, 1).Default(1);
    EndDensity    = Slider  ("End density",         "EndD").From(0).ShownTo(100).Default(22);
    Depth         = Slider  ("3D depth",            "Dept").From(0).ShownTo(10).Default(1);
    LightRed      = Colour  ("Light red",           "LRed", 3, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen    = Colour  ("Light green",         "LGre", 3, 1).Allowed(0, 1).Default(1);
    LightBlue     = Colour  ("Light blue",          "LBlu", 3, 2).Allowed(0, 1).Default(1);
    Brightness    = Slider  ("Light brightness",    "Brig").From(0).ShownTo(1).Default(0);
    LightPosition = PointIn ("Light position",      0x746E65C3, CrossHairControl).Default(0.5, 0.5);
    LightZ        = Slider  ("3D light Z position", "LigZ").From(0).ShownTo(1).Default(0.05);
    Seed          = Slider  ("Seed",                "Seed").From(1).ShownTo(9999).Default(955);
    InputImage    = ImageIn ("Input");
    OutputImage   = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &CloudsPlugIn::DensityPass, &CloudsPlugIn::UpsamplePass);
  }

 private:
  fx::CloudControls ReadControls(Request* request) const;
  void Render(Request* request, const fx::CloudControls& c, const Image& input, Image& output, Image& scratch,
              float time);
  void DensityPass(const fx::CloudParams& p, long k);
  void UpsamplePass(const fx::CloudParams& p, long k);
  void DensityRow(const fx::CloudParams& p, int i, float z);
  void LitRows(const fx::CloudParams& p, int first, int end, float z);
  // The half rows of band k, and the output rows of those half rows.
  fx::Band HalfRows(long k) const;
  fx::Band OutputRows(long k) const;

  Input* XTranslation;
  Input* YTranslation;
  Input* XScale;
  Input* YScale;
  Input* Rotation;
  Input* Cloudiness;
  Input* Seethe;
  Input* Detail;
  Input* MaxDensity;
  Input* CoreRed;
  Input* CoreGreen;
  Input* CoreBlue;
  Input* StartDensity;
  Input* EdgeRed;
  Input* EdgeGreen;
  Input* EdgeBlue;
  Input* EndDensity;
  Input* Depth;
  Input* LightRed;
  Input* LightGreen;
  Input* LightBlue;
  Input* Brightness;
  Input* LightPosition;
  Input* LightZ;
  Input* Seed;
  Input* InputImage;
  Output* OutputImage;

  fx::GradientNoise noise_;
  const fx::CloudParams* Params = nullptr;
};

struct Recycled {
  void operator()(Image* image) const { image->Recycle(); }
};
using WorkImage = std::unique_ptr<Image, Recycled>;

fx::CloudControls CloudsPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto [light_x, light_y] = fx::PointOf(request, LightPosition);
  return {number(XTranslation), number(YTranslation), number(XScale),       number(YScale),
          number(Rotation),     number(Cloudiness),   number(Seethe),       number(Detail),
          number(MaxDensity),   {number(CoreRed), number(CoreGreen), number(CoreBlue)},
          number(StartDensity), {number(EdgeRed), number(EdgeGreen), number(EdgeBlue)},
          number(EndDensity),   number(Depth),        {number(LightRed), number(LightGreen), number(LightBlue)},
          number(Brightness),   light_x,              light_y,              number(LightZ),
          number(Seed)};
}

void CloudsPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  WorkImage output(NewImage(request, input));
  WorkImage scratch(NewImage(request, input));
  const float time = fx::ToFloat(request->GetInputTime(InputImage, 0));
  Render(request, ReadControls(request), *input, *output, *scratch, time);
  scratch.reset();
  HandOver(request, OutputImage, output.release());
}

void CloudsPlugIn::Render(Request* request, const fx::CloudControls& c, const Image& input, Image& output,
                          Image& scratch, float time) {
  fx::CloudParams p;
  fx::FillCloudParams(p, c, input.Width, input.Height, time);
  p.input = &input;
  p.output = &output;
  p.scratch = &scratch;
  noise_.SeedGradients(fx::TruncToInt(static_cast<double>(c.seed) + 0.5));
  fx::BuildDensityTable(p.cloudiness, p.max_density, p.density);
  fx::BuildColourTable(p.start_density, p.end_density, p.core, p.edge, p.colour);

  SetUpBands(p.width, p.height);
  Params = &p;
  Phase = 1;
  DoMultiProcess(request, ThreadCount);
  Phase = 2;
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
}

fx::Band CloudsPlugIn::HalfRows(long k) const {
  // The last band also takes the grid's last row, below the image's
  // halved height.
  const fx::Band rows = BandRows(k);
  return {rows.begin / 2, rows.end / 2 + (k == ThreadCount - 1 ? 1 : 0)};
}

fx::Band CloudsPlugIn::OutputRows(long k) const {
  const fx::Band rows = BandRows(k);
  return {rows.begin / 2 * 2, k == ThreadCount - 1 ? rows.end : rows.end / 2 * 2};
}

// ---- Pass 1: the half-resolution cloud into the scratch image

void CloudsPlugIn::DensityPass(const fx::CloudParams& p, long k) {
  const fx::Band rows = HalfRows(k);
  if (rows.begin >= rows.end) return;
  const float z = fx::NoiseDepth(p);
  if (p.lit) return LitRows(p, rows.begin, rows.end, z);
  for (int i = rows.begin; i < rows.end; ++i) {
    if (Aborted()) return;
    DensityRow(p, i, z);
  }
}

// Half row i unlit: colour from the colour table, alpha the density / 16.
void CloudsPlugIn::DensityRow(const fx::CloudParams& p, int i, float z) {
  const int columns = p.width / 2 + 1;
  const float dx = fx::GridColumnStep(p);
  const float yv = fx::GridRow(p, i);
  std::uint8_t* out = p.scratch->Rows[i];
  float xv = p.tx;
  for (int j = 0; j < columns; ++j, xv += dx) {
    const fx::NoisePoint at = fx::NoisePosition(p, xv, yv);
    const int d = p.density[fx::DensityIndex(noise_.FractalNoise(at.x, at.y, z, p.octave_start, p.octave_limit))];
    std::uint8_t* c = out + 4 * j;
    c[kBlue] = static_cast<std::uint8_t>(p.colour.blue[d]);
    c[kGreen] = static_cast<std::uint8_t>(p.colour.green[d]);
    c[kRed] = static_cast<std::uint8_t>(p.colour.red[d]);
    c[kAlpha] = static_cast<std::uint8_t>(d >> 4);
  }
}

// Half rows first..end lit. The alphas of the row above the band's first
// row are worked out into that row's alpha bytes first; every later row
// finds them in the row above, written by this band. Each column's normal
// comes from the alphas of its own and its left column in both rows; column
// 0 takes the normal between it and column 1.
void CloudsPlugIn::LitRows(const fx::CloudParams& p, int first, int end, float z) {
  const int columns = p.width / 2 + 1;
  const float dx = fx::GridColumnStep(p);
  const auto density = [&](float xv, float yv, float limit) {
    const fx::NoisePoint at = fx::NoisePosition(p, xv, yv);
    return p.density[fx::DensityIndex(noise_.FractalNoise(at.x, at.y, z, p.octave_start, limit))];
  };
  {
    const float yv = fx::GridRow(p, first - 1);
    std::uint8_t* out = p.scratch->Rows[first];
    float xv = p.tx;
    for (int j = 0; j < columns; ++j, xv += dx) {
      if (Aborted()) return;
      out[4 * j + kAlpha] = static_cast<std::uint8_t>(density(xv, yv, p.octave_limit) >> 4);
    }
  }
  const float deep_limit = fx::ToFloat(16.0 * p.octave_limit);
  for (int i = first; i < end; ++i) {
    if (Aborted()) return;
    const float yv = fx::GridRow(p, i);
    std::uint8_t* out = p.scratch->Rows[i];
    // The previous alphas: this row's own bytes for the band's first row,
    // each read before it is overwritten.
    const std::uint8_t* above = i == first ? out : p.scratch->Rows[i - 1];
    float xv = p.tx;
    int a_left = 0, p_left = 0, d2_first = 0;
    for (int j = 0; j < columns; ++j, xv += dx) {
      const fx::NoisePoint at = fx::NoisePosition(p, xv, yv);
      const fx::GradientNoise::FractalSums n =
          noise_.FractalNoiseTo(at.x, at.y, z, p.octave_start, p.octave_limit, deep_limit);
      const int d = p.density[fx::DensityIndex(n.first)];
      const int d2 = p.density[fx::DensityIndex(n.second)];
      const int p_here = above[4 * j + kAlpha];
      const int a_here = d >> 4;
      out[4 * j + kAlpha] = static_cast<std::uint8_t>(a_here);
      if (j == 0) {
        d2_first = d2;
        if (columns == 1) fx::LitColour(p, 0, i, fx::SurfaceNormal(p, a_here, a_here, p_here, p_here), d2, out);
      } else {
        const fx::Vec3 normal = fx::SurfaceNormal(p, a_left, a_here, p_left, p_here);
        if (j == 1) fx::LitColour(p, 0, i, normal, d2_first, out);
        fx::LitColour(p, j, i, normal, d2, out + 4 * j);
      }
      a_left = a_here;
      p_left = p_here;
    }
  }
}

// ---- Pass 2: the grid doubled and blended over the input

// The per-byte mean of two grid pixels.
inline void Mean(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* m) {
  for (int c = 0; c < 4; ++c) m[c] = static_cast<std::uint8_t>((a[c] + b[c]) >> 1);
}

// The cloud pixel c over the input pixel by its alpha t.
inline void BlendOver(const std::uint8_t* in, const std::uint8_t* c, std::uint8_t* out) {
  const int t = c[kAlpha];
  for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>((in[k] * (256 - t) + c[k] * t) >> 8);
  out[kAlpha] = static_cast<std::uint8_t>((in[kAlpha] * (256 - t) + 255 * t) >> 8);
}

// Output pixel (x, y) from grid pixel (x/2, y/2): itself on even columns of
// even rows, else its mean with the grid pixel to the right, below, or (odd
// column of an odd row) diagonally below right. An odd width's last column
// and an odd height's last row are even and so need no grid pixel beyond.
void CloudsPlugIn::UpsamplePass(const fx::CloudParams& p, long k) {
  const fx::Band rows = OutputRows(k);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (y % 2 == 0 && Aborted()) return;
    const int i = y / 2;
    const std::uint8_t* grid = p.scratch->Rows[i];
    const std::uint8_t* next = (y & 1) != 0 ? p.scratch->Rows[i + 1] : grid;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* c = grid + 4 * (x / 2);
      const std::uint8_t* other = next + 4 * (x / 2 + (x & 1));
      std::uint8_t mean[4];
      if (c != other) {
        Mean(c, other, mean);
        c = mean;
      }
      BlendOver(in + 4 * x, c, out + 4 * x);
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(CloudsPlugIn);
