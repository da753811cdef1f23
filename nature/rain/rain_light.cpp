#include "nature/rain/rain_light.h"

#include <algorithm>
#include <cmath>

#include "shared/shear_rotation/smooth_step.h"

namespace fx {
namespace {

// A glisten this strong already saturates every byte it is added to, with
// the faintest profile entry (20) too; holding it here keeps the products
// in range.
constexpr int kMaxGlisten = 65536;

// (x, y) made unit length, unless it is 0.0001 long or less.
void Normalise(float& x, float& y) {
  const float length = std::sqrt(x * x + y * y);
  if (length > 0.0001f) {
    x /= length;
    y /= length;
  }
}

int Scaled(float value, float by) { return ClampByte(TruncToInt(value * by)); }

}  // namespace

RainLight AimLight(float source_x, float source_y, float target_x, float target_y, float intensity,
                   float min_brightness, float spread_degrees, float tightness, float red, float green, float blue) {
  RainLight light;
  light.source_x = source_x;
  light.source_y = source_y;
  light.axis_x = target_x - source_x;
  light.axis_y = target_y - source_y;
  Normalise(light.axis_x, light.axis_y);
  light.intensity = intensity;
  light.min_brightness = min_brightness;
  light.half_spread = spread_degrees * 0.008726646261111111;
  light.tightness = tightness;
  light.red = red * 255;
  light.green = green * 255;
  light.blue = blue * 255;
  return light;
}

LitDrop LightDrop(const RainLight& light, float x, float y, Rgb colour, int density) {
  float px = x - light.source_x, py = y - light.source_y;
  Normalise(px, py);
  const float dot = px * light.axis_x + py * light.axis_y;
  float u = light.min_brightness;
  int glisten = 0;
  if (dot > 0) {
    // Two unit vectors can give a product a rounding above 1, where acos
    // has no value: that is the axis itself.
    const float q = std::min(dot, 1.0f);
    const double angle = std::acos(q);
    const float m = SmoothStep(angle, 0.7 * light.half_spread, light.half_spread);
    u = (1 - m) * light.intensity + light.min_brightness;
    const double g = std::pow(static_cast<double>(q), static_cast<double>(light.tightness)) * u * 255;
    glisten = std::clamp(TruncToInt(g), -kMaxGlisten, kMaxGlisten);
  }
  const auto lit = [u](float light_channel, int channel) {
    return Scaled(static_cast<float>(TruncToInt(light_channel + static_cast<float>(channel))), u);
  };
  return {{lit(light.red, colour.red), lit(light.green, colour.green), lit(light.blue, colour.blue)},
          Scaled(static_cast<float>(density), u),
          glisten,
          u};
}

}  // namespace fx
