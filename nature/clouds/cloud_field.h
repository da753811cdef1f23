// The arithmetic of the cloud texture that does not depend on the bands:
// the density and colour tables, where a grid point lies in the noise, the
// density a noise value gives, the surface normal from the alpha slopes and
// the lit colour. Float values are rounded to float where they are stored;
// the arithmetic between those points is done in double.
#pragma once

#include <array>
#include <cstdint>

#include "host/object.h"
#include "shared/refraction/vector3.h"

namespace fx {

inline constexpr int kCloudTableSize = 4096;
// 1/4095 as a float: the density of table entry i is i times this.
inline constexpr float kCloudTableStep = 0.00024420026f;

using DensityTable = std::array<int, kCloudTableSize>;  // 0..4095
struct ColourTable {
  std::array<int, kCloudTableSize> red, green, blue;  // 0..255
};

// What the bands of one render read; filled on the calling thread.
struct CloudParams {
  float tx, ty;  // the grid's origin in the noise
  float cloudiness, seethe, detail;
  DensityTable density;
  int width, height;
  float octave_start, octave_limit;
  float max_density, end_density, start_density;
  ColourTable colour;
  std::array<int, 3> core, edge;  // red, green, blue, 0..255
  float inverse_x_scale, inverse_y_scale;
  float angle, cosine, sine;
  bool lit;
  float depth;
  float light_x, light_y, light_z;  // pixels
  std::array<int, 3> light;         // red, green, blue, 0..255
  const Image* input;
  Image* output;
  Image* scratch;
  float time;
  int brightness;  // the light's multiplier m, 1.. when lit
};

// The controls a render's parameters come from, as floats.
struct CloudControls {
  float x_translation, y_translation, x_scale, y_scale, rotation, cloudiness, seethe, detail, max_density;
  std::array<float, 3> core;
  float start_density;
  std::array<float, 3> edge;
  float end_density, depth;
  std::array<float, 3> light;
  float brightness;
  float light_position_x, light_position_y;
  float light_z, seed;
};

// Every field but the tables and the images, for a width x height input.
void FillCloudParams(CloudParams& p, const CloudControls& c, int width, int height, float time);

// Noise value to cloud density: cut off below (1 - cloudiness) - 0.05,
// eased up over 0.1 by the smooth step, times the maximum density and the
// noise height itself.
void BuildDensityTable(float cloudiness, float max_density, DensityTable& table);
// Density to colour: the edge colour at or below end density, the core
// colour at or above start density, between them the ramp x^2.3; start
// below end reverses the ramp, start equal to end is a hard step.
void BuildColourTable(float start_density, float end_density, const std::array<int, 3>& core,
                      const std::array<int, 3>& edge, ColourTable& table);

// The height of half row i in the grid: ty + i dy, worked out for every row
// so that a row lies in the same place whichever band renders it.
float GridRow(const CloudParams& p, int i);
float GridColumnStep(const CloudParams& p);  // dx
float GridRowStep(const CloudParams& p);     // dy
float NoiseDepth(const CloudParams& p);      // Z: the drift through the noise with time

// The grid point (xv, yv) turned about the grid's centre and scaled: the
// position whose noise the point takes.
struct NoisePoint {
  float x, y;
};
NoisePoint NoisePosition(const CloudParams& p, float xv, float yv);

// The table index of a fractal noise value (about -1..1): 0..4095.
int DensityIndex(float noise);

// The unit normal of the cloud surface between two columns of alphas: the
// current row's left and right, the previous row's left and right.
Vec3 SurfaceNormal(const CloudParams& p, int a_left, int a_right, int p_left, int p_right);

// The lit colour of half-resolution pixel (j, i) with surface normal n and
// the deeper density d2: the core colour toward the light colour as the
// surface faces the light (blue, green, red into bgr).
void LitColour(const CloudParams& p, int j, int i, const Vec3& n, int d2, std::uint8_t* bgr);

}  // namespace fx
