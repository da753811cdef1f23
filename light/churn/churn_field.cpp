/*
 * Turns the speed sliders and a whole frame number into noise offsets, fills the noise map row by
 * row, and scales single cells to pixels. Scaling needs the peak of the whole map, so a caller
 * combines the peaks of its rows before converting the first cell.
 */
#include "light/churn/churn_field.h"

#include <algorithm>

#include "frame/frame_operator.h"

namespace fx {

ChurnField ChurnFieldOf(float speed_x, float speed_y, float change_speed, float frequency1, float frequency2,
                        int frame_time, float aspect) {
  const float drift_x = ToFloat(speed_x * 0.4);
  const float drift_y = ToFloat(speed_y * 0.4);
  const float change_rate = ToFloat(change_speed * 0.2);
  ChurnField field{};
  field.frequencies = FlameFrequenciesOf(frequency1, frequency2);
  // The product is taken in double and rounded once: speed 10 gives 4 a frame, 20 at frame 5.
  field.drift_shift_x = ToFloat(static_cast<double>(drift_x) * frame_time);
  field.drift_shift_y = ToFloat(static_cast<double>(drift_y) * frame_time);
  field.change_phase = ToFloat(static_cast<double>(change_rate) * frame_time);
  field.aspect = aspect;
  return field;
}

float ChurnNoiseRow(const GradientNoise& noise, const ChurnField& f, int noise_type, int row, int width,
                    float* cells) {
  const float y = static_cast<float>(f.aspect * row) - f.drift_shift_y;
  float peak = -1;
  for (int i = 0; i < width; ++i) {
    float n = noise.FractalNoise(static_cast<float>(i) - f.drift_shift_x, y, f.change_phase, f.frequencies.low,
                                 f.frequencies.high);
    if (noise_type == 0) n = n < 0 ? -n : n;
    cells[i] = n;
    // A NaN n compares false, so peak keeps its value.
    peak = std::max(peak, n);
  }
  return peak;
}

float ChurnDisplacement(float v, float peak, int noise_type, float turbulence) {
  constexpr double kSixtieth = 1.0 / 60;
  // Written as a negation so that a NaN peak also stays away from the divisions.
  if (!(peak > 0)) return noise_type == 0 ? 0.0f : ToFloat(static_cast<double>(v) * turbulence * kSixtieth);
  const double q = noise_type == 0 ? 2.0 * v / peak - 1 : static_cast<double>(v) / peak;
  const float u = ToFloat(q);
  return ToFloat(static_cast<double>(u) * turbulence * peak * kSixtieth);
}

}  // namespace fx
