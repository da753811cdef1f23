// The lens ghosts of Glint: four built-in lenses, straight rays from the
// aperture polygon to each lens surface, and the scan conversion of each
// ghost into three integer planes at twice the image resolution.
#pragma once

#include <array>
#include <functional>

#include "shared/polygon_clip/polygon_clip.h"

namespace glint {

// One lens surface: radius of curvature (0 for a plane), position on the
// axis, a value that is 1 in every built-in surface and unused, and the
// ghost scale coefficient.
struct LensSurface {
  float radius;
  float z;
  float unused;
  float scale;
};

inline constexpr int kMaxSurfaces = 50;

struct LensPrescription {
  int count = 0;
  std::array<LensSurface, kMaxSurfaces> surfaces{};
};

inline constexpr int kLensCount = 4;

// The four built-in lenses in the order of the "Lens type:" entries, as
// entered (lengths in millimetres along the axis).
std::array<LensPrescription, kLensCount> BuiltInLenses();
// Moves and scales the lens along the axis so that its first surface lies at
// z = +1 and its last at z = -1; radii scale alike.
void NormaliseLens(LensPrescription& lens);
// The lens of a "Lens type:" value (rounded): entries 0, 2 and 3 their own,
// 1 and any other value the second lens.
int SelectLens(double combo);

// What a render derives from the inputs; points in [-1, 1] across the image.
struct GhostParams {
  float source_radius;  // "Source radius" x 0.1
  int sides;            // 3..80
  float source_x, source_y;
  float dest_x, dest_y;
  float min_scale, max_scale, brightness, defocus, saturation;  // inputs x 0.01
  int start_hue, end_hue;
  bool edge_boost;
  int colour_override;
};

struct Vec3 {
  double x, y, z;
};

// The hit of the ray origin + t dir (t >= 0) with surface i of the lens;
// false when the ray misses it, runs parallel to a plane, meets a sphere only
// on the far side of its centre, or i is no surface of the lens.
bool IntersectSurface(const LensPrescription& lens, int i, const Vec3& origin, const Vec3& dir, Vec3& hit);

// One ghost: the polygon where the rays meet a surface, and what its fill
// needs. Traced in [-1, 1] coordinates, drawn in supersampled pixels.
struct Ghost {
  int red = 0, green = 0, blue = 0, max = 0;  // levels at full falloff
  float centre_x = 0, centre_y = 0;           // where the central ray meets the surface
  float radius = 0;                           // the source radius
  float extent = 0;                           // the farthest vertex from the centre
  float nx = 0, ny = 0;                       // against the rays' travel
  float defocus = 0;
  bool edge_boost = false;
  fx::PolygonBuffer polygon;
};

// Traces ghost i: the source polygon, scaled for the surface, sent along the
// rays from z = +1. False, with the ghost untouched, when any ray (a vertex's
// or the central one) misses or a value is not finite.
bool TraceGhost(const LensPrescription& lens, int i, const GhostParams& p, Ghost& ghost);

// The hue of ghost i of n: between the start and end hues with the colour
// override, else a fixed sequence.
int GhostHue(int i, int n, const GhostParams& p);

// Levels are held here so that no plane can overflow, whatever the
// brightness: far beyond it every lit pixel saturates anyway.
inline constexpr int kMaxLevel = 1 << 16;

// Three zeroed planes of width x height, row-major.
struct GhostPlanes {
  int width;
  int height;
  int* red;
  int* green;
  int* blue;
};

// Draws traced ghost i of a lens of n surfaces into the planes' rows
// [first, end). The ghost is clipped to the whole image and fanned from its
// centroid, so a band draws exactly its rows of the whole picture.
// aborted() is asked before the fill and before each supersampled row.
void DrawGhost(const GhostPlanes& planes, const Ghost& traced, int i, int n, const GhostParams& p, int first, int end,
               const std::function<bool()>& aborted);

}  // namespace glint
