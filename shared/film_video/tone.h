// The grey and the tone-and-colour arithmetic that the film stock of the
// film operator and the picture controls of the television operator share.
// Every conversion to an integer truncates toward zero and every clamp is
// to 0..255.
#pragma once

#include "shared/bytes/clamp_byte.h"
#include "shared/colour_space/colour_space.h"

namespace fx {

// The grey of a colour: (5 R + 8 G + 2 B) / 16. The weights sum to 15/16,
// so white gives 239.
constexpr int GreyOf(int red, int green, int blue) { return (5 * red + 8 * green + 2 * blue) >> 4; }

// Brightness and contrast, per-channel gains and a saturation gain, as the
// panels give them.
struct ToneTerms {
  float brightness = 1;
  float contrast = 0;  // the contrast term: "Contrast" x (-255)
  float saturation = 1;
  float red = 1;
  float green = 1;
  float blue = 1;

  // Brightness 1, contrast term 0 and every gain 1: the picture is copied
  // instead of toned (compared exactly).
  bool IsIdentity() const {
    return brightness == 1 && contrast == 0 && saturation == 1 && red == 1 && green == 1 && blue == 1;
  }

  // v x brightness + contrast term.
  int Tone(int v) const { return ClampByte(static_cast<float>(v) * brightness + contrast); }

  // The gains, then, unless the saturation gain is exactly 1, the saturation
  // scaled through hue, saturation and value.
  void GainAndSaturate(int& r, int& g, int& b) const {
    r = ClampByte(red * static_cast<float>(r));
    g = ClampByte(green * static_cast<float>(g));
    b = ClampByte(blue * static_cast<float>(b));
    if (saturation == 1) return;
    int h, s, v;
    RgbToHsv(r, g, b, h, s, v);
    HsvToRgb(h, ClampByte(static_cast<float>(s) * saturation), v, r, g, b);
  }
};

}  // namespace fx
