#include "shared/gradient_noise/gradient_noise.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#include "host/crt.h"

namespace fx {
namespace {

// Hashes lattice points to table entries; the same in every operator.
constexpr std::array<std::uint8_t, 256> kNoisePermutation = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252,
    5,   82,  173, 133, 222, 139, 174, 27,  9,   71,  90,  246, 75,  130, 91,  191,
    169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159, 205, 253, 134, 142,
    248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129,
    36,  8,   165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218,
    170, 163, 51,  172, 157, 47,  80,  212, 176, 250, 87,  49,  99,  242, 136, 189,
    162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223, 255, 72,
    53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202,
    18,  215, 153, 24,  76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188,
    106, 34,  187, 140, 164, 73,  112, 182, 244, 195, 227, 13,  35,  77,  196, 185,
    26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,
    184, 149, 171, 178, 101, 66,  29,  59,  146, 61,  254, 107, 42,  86,  154, 4,
    236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,  206, 14,  118, 127,
    48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109,
    137, 214, 145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52,
};

// One coordinate split into its lattice cell: the floor's low 8 bits, the
// fraction and the cubic weight of the fraction.
struct LatticeAxis {
  int i;
  float f;
  double w;
};

// Floats of 2^31 and beyond are integers: the fraction is 0 and only the
// index modulo 256 matters. Infinity and NaN count as 0.
LatticeAxis SplitHugeCoordinate(float v) {
  const int i = std::isfinite(v) ? static_cast<int>(std::fmod(v, 256.0f)) : 0;
  return {i & 255, 0.0f, 0.0};
}

inline LatticeAxis SplitCoordinate(float v) {
  if (!(std::fabs(v) < 2147483648.0f)) return SplitHugeCoordinate(v);
  int i = static_cast<int>(v);
  if (v < static_cast<float>(i)) --i;
  const float f = static_cast<float>(static_cast<double>(v) - i);
  return {i & 255, f, (f * -2.0 + 3.0) * f * f};
}

// The evaluation lives in free functions of this file so that it inlines
// into the fractal loop: in position-independent code the compiler does not
// inline the public members, which a shared object could interpose.
inline float Corner(const GradientTable& table, int ix, int iy, int iz, float fx, float fy, float fz) {
  const auto& p = kNoisePermutation;
  const unsigned hz = p[static_cast<unsigned>(iz) & 255u];
  const unsigned hy = p[(static_cast<unsigned>(iy) + hz) & 255u];
  const Gradient& g = table[p[(static_cast<unsigned>(ix) + hy) & 255u]];
  return static_cast<float>(static_cast<double>(g.x) * fx + static_cast<double>(g.y) * fy +
                            static_cast<double>(g.z) * fz);
}

float Blend(float a, float b, double w) {
  return static_cast<float>(a + w * (static_cast<double>(b) - a));
}

inline float Noise3(const GradientTable& table, float x, float y, float z) {
  const LatticeAxis ax = SplitCoordinate(x);
  const LatticeAxis ay = SplitCoordinate(y);
  const LatticeAxis az = SplitCoordinate(z);
  const auto corner = [&](int a, int b, int c) {
    return Corner(table, ax.i + a, ay.i + b, az.i + c, ax.f - a, ay.f - b, az.f - c);
  };
  const float p0 = Blend(corner(0, 0, 0), corner(1, 0, 0), ax.w);
  const float p1 = Blend(corner(0, 1, 0), corner(1, 1, 0), ax.w);
  const float q0 = Blend(p0, p1, ay.w);
  const float p2 = Blend(corner(0, 0, 1), corner(1, 0, 1), ax.w);
  const float p3 = Blend(corner(0, 1, 1), corner(1, 1, 1), ax.w);
  const float q1 = Blend(p2, p3, ay.w);
  return Blend(q0, q1, az.w);
}

}  // namespace

void GradientNoise::SeedGradients(int seed) {
  crt::srand(static_cast<unsigned>(seed));
  for (Gradient& g : table_) {
    const float z = 1.0f - 2.0f * (static_cast<float>(crt::rand()) * 0x1p-15f);
    const float r = static_cast<float>(std::sqrt(1.0 - static_cast<double>(z) * z));
    const double a = crt::rand() * 0x1p-15 * angleFactor_;
    g = {static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), z};
  }
}

void GradientNoise::SeedGradientsTruncated(float seed) {
  int s = 0;
  if (std::fabs(seed) < 2147483648.0f) {
    s = static_cast<int>(seed);
  } else if (!std::isnan(seed)) {
    s = seed > 0 ? INT_MAX : INT_MIN;
  }
  SeedGradients(s);
}

float GradientNoise::LatticeGradient(int ix, int iy, int iz, float fx, float fy, float fz) const {
  return Corner(table_, ix, iy, iz, fx, fy, fz);
}

float GradientNoise::GradientNoise3(float x, float y, float z) const { return Noise3(table_, x, y, z); }

float GradientNoise::FractalNoise(float x, float y, float z, float start, float limit) const {
  // A start that is not positive would never reach the limit.
  if (!(limit > start) || !(start > 0.0f) || !std::isfinite(start)) return 0.0f;
  float sum = 0.0f;
  float g = start;
  for (;;) {
    sum = static_cast<float>(sum + static_cast<double>(Noise3(table_, g * x, g * y, g * z)) / g);
    const double next = g * 2.17;
    if (!(next < limit)) return sum;
    g = static_cast<float>(next);
  }
}

GradientNoise::FractalSums GradientNoise::FractalNoiseTo(float x, float y, float z, float start, float first_limit,
                                                         float second_limit) const {
  FractalSums sums{0.0f, 0.0f};
  if (!(start > 0.0f) || !std::isfinite(start)) return sums;
  // Each sum is taken where its own loop would stop: after the last octave
  // whose successor is not below its limit.
  bool first_open = first_limit > start;
  bool second_open = second_limit > start;
  float sum = 0.0f;
  float g = start;
  while (first_open || second_open) {
    sum = static_cast<float>(sum + static_cast<double>(Noise3(table_, g * x, g * y, g * z)) / g);
    const double next = g * 2.17;
    if (first_open && !(next < first_limit)) {
      sums.first = sum;
      first_open = false;
    }
    if (second_open && !(next < second_limit)) {
      sums.second = sum;
      second_open = false;
    }
    g = static_cast<float>(next);
  }
  return sums;
}

float GradientNoise::GradientNoise3SeedingFirst(bool& seedPending, int seed, float x, float y, float z) {
  if (seedPending) {
    SeedGradients(seed);
    seedPending = false;
  }
  return Noise3(table_, x, y, z);
}

}  // namespace fx
