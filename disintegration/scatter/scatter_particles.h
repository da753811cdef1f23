// The pixel particles of Scatter: one particle per input pixel, born on its
// pixel, released at a frame set by a time matte, moved by gravity,
// friction, wind, swirl noise and a suck centre, and gathered back into a
// picture at the pixels it covers.
//
// Every random number after the reset comes from the kept RandomTable:
// release values from an index set by the frame, the velocity jitter of the
// pass of release from a running index that the move loops advance, one
// value per particle that takes it, in the order a single band visits the
// particles. A band is given the index its first row would have in that
// order, so the picture is the same for every band count.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "frame/frame_operator.h"
#include "shared/gradient_noise/gradient_noise.h"
#include "shared/random/random_table.h"

class Image;

namespace scatter {

// The particle flags.
enum : std::uint8_t {
  kAlive = 1,       // until it leaves the frame or falls into the sink hole
  kUnreleased = 2,  // until the end of the move pass in which it first moves
  kJittered = 4,    // took a jitter value in this pass
};

struct Particle {
  float x, y;    // pixels
  float vx, vy;  // pixels a frame
  std::int32_t age;  // move passes since its release
  std::uint8_t flags;
};

// What the particles left on one pixel: channel sums in the image's byte
// order (blue, green, red, alpha) and how many particles landed.
struct Target {
  std::int64_t sum[4];
  std::int32_t count;
};

enum PixelType { kPixel = 0, kSmear = 1, kSingle = 2, kEvaporate = 3 };

// True when the work is to stop; tested before each row.
using RowAbort = std::function<bool()>;

// Every particle back on its own pixel with a random offset below the next
// pixel: x = j + RandomFraction, then y = i + RandomFraction, pixel by pixel
// in row order (2 W H draws from the calling thread's generator); no
// velocity, age 0, alive and unreleased. Runs to its end: a reset is never
// left half done.
void ResetParticles(Particle* particles, int width, int height);

// The release values of a request at `frame`: without a matte all 0; with
// one, (5 red + 8 green + 3 blue) >> 4 of each matte pixel (255 minus it when
// inverted), plus a table value times the jitter, the table read from
// trunc(table[frame] x 32767) on in row order; with the stretch, rescaled to
// 0..255 over the whole matte. False when aborted.
struct ReleaseParams {
  const Image* matte;  // null: every value 0
  bool invert;
  float jitter;
  bool stretch;
};
bool ReleaseValues(const ReleaseParams& p, const fx::RandomTable& table, int frame, float* release, int width,
                   int height, const RowAbort& aborted);

// The forces and the frame of one move pass.
struct MotionParams {
  int width, height;
  int threshold;  // a particle moves when alive and its release value <= this
  float friction;
  float gravity_x, gravity_y;
  float velocity_jitter;
  // Wind: a cone from the source along the direction, or radial from it.
  float wind_strength;
  float wind_source_x, wind_source_y;
  float wind_direction_x, wind_direction_y;
  float wind_threshold;  // the cone's cosine
  float wind_length;
  bool multidirectional;
  // Swirl noise, on when swirl_amplitude > 0 (already ramped by the frame).
  bool swirl;
  float swirl_scale_x, swirl_scale_y, swirl_z, swirl_amplitude;
  // The suck centre.
  float suck_x, suck_y;
  float suck_strength;
  float suck_radius;
  float suck_swirl;
  float sink_radius;
};

// The controls of one request: numbers as floats (points as fractions of
// the picture), check boxes and combos rounded.
struct Settings {
  int preroll_frames;
  bool use_time_matte, invert, stretch, fixed;
  float matte_jitter, full_range_from, fixed_luminance;
  float swirl_density, swirl_amplitude, swirl_time_to_max;
  float gravity, gravity_angle, velocity_jitter, friction;
  bool multidirectional;
  std::pair<float, float> wind_source, wind_target;
  float wind_speed, wind_spread;
  std::pair<float, float> suck_centre;
  float suck_strength, suck_swirl, suck_radius, sink_radius;
  bool reveal_background;
  PixelType type;
  float smear_fade, evaporate_after;
};

// The move pass of `frame` on a width x height picture, from the controls:
// distances scaled to the picture, the release threshold, the swirl's
// frame and ramp.
MotionParams MotionAt(const Settings& c, int width, int height, int frame);

// The running index of a single band: trunc(table[0] x 32767), its first
// row (0) times the frame being index 0.
std::int64_t JitterStart(const fx::RandomTable& table);

// The first stage of a move pass on the particles born in `rows`: every
// alive particle outside [-1, W) x [-1, H), or not at a finite place, dies.
// Returns how many of the rows' particles then take jitter values in each
// jitter loop (those that move and are unreleased); -1 when aborted.
std::int64_t CullParticles(const MotionParams& m, const float* release, Particle* particles, fx::Band rows,
                           const RowAbort& aborted);

// The rest of the move pass on the particles born in `rows`: friction and
// gravity, wind, swirl, the move, the suck and the sink hole, and the
// release and ageing, each a loop over the rows. `jitter` is the index of
// the rows' first jitter value in the first loop; each later loop starts
// `stride` further on (the number of particles of the whole picture that
// take a value in a loop).
struct JitterIndex {
  std::int64_t first;
  std::int64_t stride;
};
void MoveParticles(const MotionParams& m, const float* release, Particle* particles, fx::Band rows,
                   const fx::RandomTable& table, JitterIndex jitter, const fx::GradientNoise& noise,
                   const RowAbort& aborted);

// The opacity of an evaporating particle: 256 - trunc(age 256 / after),
// held to 0..256.
int EvaporateOpacity(std::int32_t age, float after);

// Gathers the alive particles at the pixels they cover, in row order of
// their birth, each with the colour of its birth pixel in `input`, into
// targets that are clear (all 0). `smear` is the smear weight h (256 right
// after a reset). False when aborted.
struct GatherParams {
  PixelType type;
  int smear;
  float evaporate_after;
};
bool GatherParticles(const GatherParams& p, const Particle* particles, const Image& input, Target* targets,
                     const RowAbort& aborted);

// Row y of the output from the targets: each channel sum / count, held to
// 0..255 (0 with no particle), or for "Evaporate" the sums themselves. With
// a background, an empty pixel shows it, or for "Evaporate" every pixel is
// laid over it by its alpha. The row's targets are cleared.
void ResolveRow(PixelType type, Target* targets, const Image* background, Image& output, int y);

}  // namespace scatter
