// The light beams of the Rays operator: every edge of a traced outline casts
// a quadrilateral away from the light, filled at 4x in both directions into
// three float light planes with a falloff and a shard factor; the planes'
// blur, the spill glow of an eroded silhouette and the composite over the
// premultiplied foreground.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "light/rays/silhouette_tracer.h"
#include "shared/polygon_clip/polygon_clip.h"
#include "shared/polygon_fill/polygon_fill.h"

namespace rays {

// What the beams are made and weighted with.
struct BeamSettings {
  int width = 0;
  int height = 0;
  float light_x = 0;  // pixels
  float light_y = 0;
  float bright_radius = 0;  // pixels
  float dim_radius = 0;
  int shading = 0;  // "How to shade": 0 flat, 1 segment, 2 light
  float shard = 0;
  float beam_scale = 0;  // "Brightness" x 0.25
  int colour_mode = 0;   // 1 "Image colours"
  std::array<int, 3> ray = {255, 255, 255};  // red, green, blue bytes
  float length_tolerance = 0;  // pixels
};

// The falloff that the weights use: "Segment" or "Light" only when the dim
// radius exceeds the bright one by 0.0001 or more; otherwise flat (0).
int FalloffOf(const BeamSettings& s);

// One beam clipped to the 4x image, with what its span weights need.
struct BeamPolygon {
  int count = 0;
  std::array<fx::PolyVertex, fx::kFillMaxClippedVertices> v{};
  float mid_x = 0, mid_y = 0;  // the edge's midpoint, pixels
  float dir_x = 0, dir_y = 0;  // from the light to the midpoint, unit
  double min_cos = 0;          // the smaller cosine of the ends' directions
  double shard_scale = 0;      // 1 / max(1 - min_cos, 1e-10)
  std::array<float, 3> colour{};  // red, green, blue per 4x sample at full weight
  int top_row = 0;     // 4x rows beyond these draw nothing
  int bottom_row = 0;
};

// ThinOutline: the outline's points as floats (sixteenths of a pixel); with
// a tolerance, only the points at which the length walked since the last
// kept point exceeds it, and the outline's last point when a length is
// left over at the end. Writes at most points.Count() points; returns the
// count.
int ThinOutline(const PointList& points, float tolerance, fx::PolyVertex* out);

// LineAverage: the mean red, green and blue bytes over the image points of
// the line between the rounded ends (all of them, by Bresenham's walk);
// 0, 0, 0 when none lies in the image.
std::array<int, 3> LineAverage(const Image& image, float x0, float y0, float x1, float y1);

// BeamQuad without the fill: the beam of the edge p0-p1 (sixteenths of a
// pixel from the group's origin) clipped to the 4x image. False when
// nothing of it is left to fill.
bool BeamQuad(const BeamSettings& s, fx::PolyVertex p0, fx::PolyVertex p1, int origin_x, int origin_y,
              const Image& colour_source, BeamPolygon& beam);

// The beams of every edge of every outline, thinned, in list order.
struct BeamSet {
  std::unique_ptr<BeamPolygon[]> beams;
  std::size_t count = 0;
  std::span<const BeamPolygon> Beams() const { return {beams.get(), count}; }
};
enum class BeamsMade { kMade, kNoMemory, kAborted };
BeamsMade MakeBeams(const OutlineList& list, const BeamSettings& s, const Image& colour_source, BeamSet& out,
                    const AbortTest& aborted);

// Three planes of width x height floats, red, green and blue.
struct LightPlanes {
  float* red;
  float* green;
  float* blue;
  int width;
};

// BeamSpan's weight of pixel (x, y): the falloff from the midpoint or the
// light, times the shard factor that brightens the beam along its middle.
// A pixel gets its colour times its weight once for each of its 4x samples
// inside the beam.
float BeamWeight(const BeamSettings& s, const BeamPolygon& beam, int x, int y);

// Fills the beam's 4x rows y_low..y_high (whole pixel rows) into the
// planes: every pixel adds its colour times its weight and the number of
// its 4x samples whose centres lie inside.
void FillBeam(const BeamSettings& s, const BeamPolygon& beam, const LightPlanes& planes, int y_low, int y_high);

// SpillMix, after the mask is made from the eroded image (three-byte
// pixels, value in byte 2): byte 2 becomes the rim that the erosion took
// away, weighted by the foreground's luminance; byte 1 the rim's 3 x 3
// mean (faded by the light's falloff with "Light" shading), 0 on the
// border rows and columns. False when the abort test ended it.
bool SpillMix(const std::uint8_t* alpha, std::uint8_t* eroded, const Image& foreground, const BeamSettings& s,
              const AbortTest& aborted);

// The separable blur of a width x height plane with edge-clamped taps
// (centre n / 2), single precision: row y from the plane into scratch;
// then row y of the columns in `columns` from scratch back into the plane.
void BlurRow(const float* plane, float* scratch, int width, std::span<const float> taps, int y);
void BlurColumnsOfRow(const float* scratch, float* plane, int width, int height, fx::Band columns,
                      std::span<const float> taps, int y);

// What the composite reads.
struct CompositeInputs {
  const Image* foreground;
  const std::uint8_t* alpha;   // three-byte alpha copy
  const std::uint8_t* eroded;  // with byte 1 the spill amount; null without spill
  const Image* colour_source;
  const Image* atmosphere;     // null unless "Use atmosphere"
  LightPlanes planes;
  float spill;
  int colour_mode;
  std::array<int, 3> ray;
  float density;
};

// BeamComposite of one row: the planes (dimmed by the atmosphere's red,
// with the spill's glow added, held to 0..1) over the foreground
// premultiplied by its alpha, which they cover by their luminance.
void CompositeRow(const CompositeInputs& in, Image& output, int y);

}  // namespace rays
