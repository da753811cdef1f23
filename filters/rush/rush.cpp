// Rush: a convergence blur. Every pixel becomes the mean of the input along
// a straight line from the pixel toward the centre (away from it for a
// negative speed), the line growing with the pixel's distance beyond a clear
// radius. The line is walked with integer steps on a grid 1, 2, 4, 8 or 16
// times finer than the pixels, so that short lines still average several
// sub-pixel positions.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "frame/frame_operator.h"
#include "frame/registration.h"

namespace {

// v as a float: NaN gives 0, and magnitudes are held to 1e6 so that the
// distance arithmetic stays finite.
float Bounded(double v) { return std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, -1e6, 1e6)); }

class RushPlugIn : public fx::FrameOperator {
 public:
  RushPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    CenterInput       = PointIn ("Center",            0x746E65C3, CrossHairControl).Default(0.5, 0.5);
    RadiusInput       = Slider  ("Clear area radius", "ClrR").From(0).ShownTo(2).Default(0.1).Circle(CenterInput);
    SpeedInput        = Slider  ("Speed",             "Spee").From(-2).ShownTo(2).Default(0.1);
    OversamplingInput = Combo   ("Oversampling",      "OvrS", {"1 sample", "4 samples", "16 samples", "64 samples"});
    ImageInput        = ImageIn ("Input");
    OutputImage       = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &RushPlugIn::RushRows); }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    float cx, cy;        // centre in pixels
    float clear_radius;  // Rc, in pixels
    float speed;
    float aspect;        // pixel aspect a
    int shift;           // the grid is 2^shift times finer than the pixels
    int max_steps;       // longest line, in grid steps: 2^shift x (W + H)
  };

  void LoadParameters(Request* request, const Image& input, Image& output, RenderParams& p);
  void Render(Request* request, const RenderParams& params);
  void RushRows(const RenderParams& p, long k);
  static void RushPixel(const RenderParams& p, int x, int y, std::uint8_t* out);

  Input* CenterInput;
  Input* RadiusInput;
  Input* SpeedInput;
  Input* OversamplingInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void RushPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  RenderParams params;
  LoadParameters(request, *input, *output, params);
  Render(request, params);
  HandOver(request, OutputImage, output);
}

void RushPlugIn::LoadParameters(Request* request, const Image& input, Image& output, RenderParams& p) {
  const auto [centre_x, centre_y] = fx::PointOf(request, CenterInput);
  const float width = static_cast<float>(input.Width);
  const float height = static_cast<float>(input.Height);
  p.input = &input;
  p.output = &output;
  p.width = input.Width;
  p.height = input.Height;
  p.cx = width * Bounded(centre_x);
  p.cy = Bounded(centre_y) * height;
  p.clear_radius = width * Bounded(fx::NumberOf(request, RadiusInput)) * 0.5f;
  p.speed = Bounded(fx::NumberOf(request, SpeedInput));
  p.aspect = input.Aspect;
  p.shift = std::clamp(fx::TruncOf(request, OversamplingInput), 0, 4);
  p.max_steps = (input.Width + input.Height) << p.shift;
}

void RushPlugIn::Render(Request* request, const RenderParams& params) {
  Params = &params;
  SetUpBands(params.width, params.height);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
}

void RushPlugIn::RushRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < p.width; ++x) RushPixel(p, x, y, out + 4 * x);
  }
}

void RushPlugIn::RushPixel(const RenderParams& p, int x, int y, std::uint8_t* out) {
  const int e = 1 << p.shift;
  const float dx = static_cast<float>(x) - p.cx;
  const float dy = (static_cast<float>(y) - p.cy) * p.aspect;
  const float dist = std::sqrt(dx * dx + dy * dy);
  float q = dist - p.clear_radius;
  if (q < 0.0001f) q = 0;

  // The line's extent on the grid. ceil, not rounding, and the vertical
  // ceil before the division by the aspect: lines on either side of the
  // centre differ by a step, a look that saved flows rely on.
  int ux = 0;
  int uy = 0;
  if (dist > 0.0001f) {
    const float k = static_cast<float>(e) / dist * (-p.speed * q);
    const float fx = std::ceil(k * dx);
    const float fy = std::ceil(k * dy) / p.aspect;
    const float limit = static_cast<float>(p.max_steps);
    if (std::fabs(fx) <= limit && std::fabs(fy) <= limit) {
      ux = static_cast<int>(fx);
      uy = static_cast<int>(fy);
    } else if (p.speed != 0) {
      // Longer than the image can show (or not finite): the same direction,
      // cut to max_steps; beyond the image the samples are edge pixels.
      const double sign = p.speed > 0 ? -1.0 : 1.0;
      const double gx = sign * (x - static_cast<double>(p.cx));
      const double gy = sign * (y - static_cast<double>(p.cy));
      const double major = std::max(std::fabs(gx), std::fabs(gy));
      if (major > 0) {
        ux = static_cast<int>(gx / major * p.max_steps);
        uy = static_cast<int>(gy / major * p.max_steps);
      }
    }
  }

  // Bresenham from (X0, Y0), M + 1 samples including both ends: every
  // sample steps the major axis, and the minor one too once the error
  // passes 0 (branch-free, as the minor steps come irregularly).
  const int sx = ux < 0 ? -1 : 1;
  const int sy = uy < 0 ? -1 : 1;
  const bool y_major = std::abs(uy) > std::abs(ux);
  const int major = y_major ? std::abs(uy) : std::abs(ux);
  const int minor = y_major ? std::abs(ux) : std::abs(uy);
  const int major_x = y_major ? 0 : sx, major_y = y_major ? sy : 0;
  const int minor_x = y_major ? sx : 0, minor_y = y_major ? 0 : sy;
  int gx = x * e;
  int gy = y * e;
  int v = -major;
  std::uint32_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;  // in registers, not a stack array
  for (int i = 0; i <= major; ++i) {
    const std::uint8_t* s =
        p.input->Pixel(std::clamp(gx >> p.shift, 0, p.width - 1), std::clamp(gy >> p.shift, 0, p.height - 1));
    sum0 += s[0];
    sum1 += s[1];
    sum2 += s[2];
    sum3 += s[3];
    v += 2 * minor;
    const int step = v > 0;
    gx += major_x + step * minor_x;
    gy += major_y + step * minor_y;
    v -= step * 2 * major;
  }
  const std::uint32_t count = static_cast<std::uint32_t>(major) + 1;
  out[0] = static_cast<std::uint8_t>(sum0 / count);
  out[1] = static_cast<std::uint8_t>(sum1 / count);
  out[2] = static_cast<std::uint8_t>(sum2 / count);
  out[3] = static_cast<std::uint8_t>(sum3 / count);
}

}  // namespace

FX_REGISTER_OPERATOR(RushPlugIn);
