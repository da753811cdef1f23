// Whisk's motion estimate between frame t and frame t+1: block matching on
// smoothed luminance pyramids at the points of a 16-pixel grid inside a box,
// coarse to fine, then outlier smoothing and bilinear interpolation of the
// grid into a dense field.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

class Image;

namespace whisk {

// True when the render is to stop; tested at each stage's start and per row.
using AbortTest = std::function<bool()>;

inline constexpr int kGridSpacing = 16;
inline constexpr int kBlockHalf = 8;  // blocks of 17 x 17 pixels, searched +-8 per level
inline constexpr float kSmoothingRadius = 2.5f;
inline constexpr int kLevels = 4;

// A plane of values from the nothrow allocator, zero-filled.
template <class T>
struct Plane {
  int width = 0;
  int height = 0;
  std::unique_ptr<T[]> values;
  // False, and the plane empty, when memory runs out.
  bool Allocate(int w, int h) {
    values.reset(new (std::nothrow) T[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)]());
    width = values ? w : 0;
    height = values ? h : 0;
    return values != nullptr;
  }
  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x; }
  T& At(int x, int y) { return values[Index(x, y)]; }
  const T& At(int x, int y) const { return values[Index(x, y)]; }
  T* Row(int y) { return values.get() + Index(0, y); }
  const T* Row(int y) const { return values.get() + Index(0, y); }
};

// Vector (u, v) at a pixel points from it in frame t+1 to the matching
// place in frame t. Zero where nothing was estimated.
struct FlowField {
  int width = 0;
  int height = 0;
  Plane<float> u, v;
  bool Allocate(int w, int h) {
    width = w;
    height = h;
    return u.Allocate(w, h) && v.Allocate(w, h);
  }
};

// One level of a luminance pyramid.
using BytePlane = Plane<std::uint8_t>;
using Pyramid = std::array<BytePlane, kLevels>;

// The box of the grid in pixels, as the panel's centre and size give it; in
// any order, and reaching outside the image.
struct FlowBox {
  int x0, x1, y0, y1;
};

// The field of frame t+1 against frame t (both W x H), or null when the
// render was aborted or memory ran out.
std::unique_ptr<FlowField> EstimateFlow(const Image& next, const Image& current, FlowBox box, float threshold,
                                        const AbortTest& aborted);

// Y = (77 R + 128 G + 51 B) >> 8 of every pixel, into plane (sized to the
// image). False when memory runs out.
bool LumaPlane(const Image& image, BytePlane& plane, const AbortTest& aborted);
// A separable Gaussian of the radius, edge-clamped, in float and truncated
// back into the bytes. 1 when no taps (or no work plane) could be made,
// else 0.
int SmoothPlane(BytePlane& plane, float radius, const AbortTest& aborted);
// Each byte the floor of the mean of the 2 x 2 bytes below it; the sides
// halve by integer division, dropping an odd last row or column. False when
// memory runs out.
bool HalvePlane(const BytePlane& plane, BytePlane& half, const AbortTest& aborted);

// The best place in frame t's level for the 17 x 17 block of frame t+1's
// level about (bx, by), searched +-8 about (sx, sy): the least mean squared
// difference over the part of the block that lands in frame t, among
// shifts that keep at least half the block's pixels there; on ties the
// offset nearest the search centre, then the first in scan order (dy
// outer, dx inner). 0 with the match in *mx, *my; 1 with the search centre
// when no shift was compared (the block lies outside the level, or the
// render was aborted).
int MatchBlock(const BytePlane& current, const BytePlane& next, int bx, int by, int sx, int sy, int* mx, int* my,
               const AbortTest& aborted);

// Matches every grid point of the box, coarse to fine from the coarsest
// level at which its block fits inside the image, into u and v.
void MatchGrid(const Pyramid& next, const Pyramid& current, FlowBox box, FlowField& flow, const AbortTest& aborted);

// Replaces each interior grid vector whose squared length is more than
// threshold times (or less than 1/threshold of) the mean of its 8 grid
// neighbours' by their mean vector. A large vector among neighbours that
// barely move (mean below 0.001) is kept. Each point is judged by the
// vectors as matched. False when memory runs out.
bool SmoothOutliers(FlowField& flow, float threshold);

// Fills every whole 16 x 16 grid cell bilinearly from its corners.
void InterpolateGrid(FlowField& flow, const AbortTest& aborted);

}  // namespace whisk
