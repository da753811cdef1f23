// fxhost testcard: a picture to try operators on, made by the host itself:
// colour bars, a hue ramp and a grey ramp, under a zone plate of rings that
// narrow outwards.
#include <algorithm>
#include <cstdio>

#include "host/fxhost/commands.h"
#include "host/fxhost/output_file.h"
#include "host/fxhost/png_io.h"

namespace fxhost {
namespace {

constexpr const char* kUsage = R"(usage: fxhost testcard -o OUTPUT [--size WIDTHxHEIGHT] [--compression LEVEL]

Writes a test card as an 8-bit RGBA PNG (default 384x256): colour bars, a hue
ramp and a grey ramp, under a zone plate of rings. LEVEL is the zlib level,
0 (stored) to 9 (smallest, slowest); the default 1 is fast.
)";

struct Rgb {
  int r, g, b;
};

// Hue 0..1535 (six sectors of 256) at full saturation and value.
Rgb Hue(int h) {
  // Within a sector one channel moves with f while the other two stand still, and neighbouring
  // sectors agree at the seam: 255 and 256 both give {255, 255, 0}. Hue 1535 takes the default
  // case with f = 255 and gives {255, 0, 0}, the same as hue 0, so the ramp starts and ends in
  // red.
  const int f = h % 256;
  switch (h / 256) {
    case 0: return {255, f, 0};
    case 1: return {255 - f, 255, 0};
    case 2: return {0, 255, f};
    case 3: return {0, 255 - f, 255};
    case 4: return {f, 0, 255};
    default: return {255, 0, 255 - f};
  }
}

void Paint(Image& card) {
  static constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  const long w = card.Width, h = card.Height;
  const long cx = w / 2, cy = h / 2;
  // At least 1, since the ring phase divides by the squared radius. The default 384x256 card gives
  // 256 * 2 / 5 = 102.
  const long radius = std::max(1L, std::min(w, h) * 2 / 5);
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      Rgb c;
      if (3 * y < h) {
        // x is at most w - 1, so the index stays within 0..7; at width 384 each bar is 48 pixels
        // wide.
        c = kBars[8 * x / w];
      } else if (3 * y < 2 * h) {
        // Dividing by w - 1 lets the last column reach 1535 exactly; the lower bound of 1 keeps a
        // card one pixel wide from dividing by zero.
        c = Hue(static_cast<int>(1535 * x / std::max(1L, w - 1)));
      } else {
        const int grey = static_cast<int>(255 * x / std::max(1L, w - 1));
        c = {grey, grey, grey};
      }
      const long d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 < radius * radius) {
        // Twelve rings to the edge: a triangle wave of the squared distance.
        const long phase = d2 * 12 * 512 / (radius * radius) % 512;
        // Rises from 0 to 255 over the first half of the period and falls back to 0 over the
        // second, so v fits a byte.
        const int v = static_cast<int>(phase < 256 ? phase : 511 - phase);
        c = {(c.r + 3 * v) / 4, (c.g + 3 * v) / 4, (c.b + 3 * v) / 4};
      }
      std::uint8_t* p = card.Pixel(static_cast<int>(x), static_cast<int>(y));
      p[kBlue] = static_cast<std::uint8_t>(c.b);
      p[kGreen] = static_cast<std::uint8_t>(c.g);
      p[kRed] = static_cast<std::uint8_t>(c.r);
      p[kAlpha] = 255;
    }
  }
}

}  // namespace

int TestCardCommand(const std::vector<std::string>& args) {
  ArgReader in("testcard", args);
  std::string output, size = "384x256", v;
  int compression = kDefaultCompression;
  while (!in.Done()) {
    if (in.Flag({"-h", "--help"})) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (in.Option({"-o", "--output"}, &v)) {
      output = v;
    } else if (in.Option({"--size"}, &v)) {
      size = v;
    } else if (CompressionOption(in, &compression)) {
    } else {
      in.UsageError("unexpected argument " + in.Operand());
    }
  }
  if (output.empty()) in.UsageError("give the output with -o");
  int width = 0, height = 0;
  char rest = 0;
  // A good size converts exactly two items. The %c catches trailing text: "64x64px" converts three
  // and is refused, while "64" converts only one.
  if (std::sscanf(size.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 1 || height < 1 ||
      width > 8192 || height > 8192) {
    in.UsageError("the size \"" + size + "\" is not WIDTHxHEIGHT within 1x1..8192x8192");
  }
  ImageHandle card(new Image(width, height));
  Paint(*card);
  std::string error;
  if (!WriteWhole(output, [&](std::FILE* file, std::string* e) { return WritePng(file, *card, e, Writing(compression)); }, &error)) {
    Fail(kExitWrite, error);
  }
  return kExitOk;
}

}  // namespace fxhost
