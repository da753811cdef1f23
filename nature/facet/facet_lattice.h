// The kaleidoscope of Facet: a lattice of hexagons over the picture, each
// cut into six triangles, each triangle filled with a turned, scaled and
// alternately mirrored piece of the input, so that neighbouring triangles
// meet like the mirrors of a kaleidoscope.
//
// Geometry is done on a canvas of square pixels: W wide and trunc(H x aspect)
// high, output row r lying at canvas height r x aspect. The lattice can be
// turned as a whole about a camera point.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "host/object.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/polygon_clip/polygon_clip.h"

namespace facet {

// The panel's values, in panel order (points as fractions of the image,
// angles in degrees).
struct FacetControls {
  double offset_x = 0.3, offset_y = 0.5;  // "Array offset"
  double radius = 0.7;                    // "Hexagon radius"
  double array_angle = 0;                 // "Array rotation angle"
  double extent = 1;                      // "Lattice extent scale"
  double centre_x = 0.5, centre_y = 0.5;  // "Image center"
  double image_angle = 0;                 // "Image rotation angle"
  double scale = 1;                       // "Image scale"
  double distortion = 0;                  // "Distortion"
  double camera_x = 0.7, camera_y = 0.5;  // "Camera rotation position"
  double camera_angle = 0;                // "Camera rotation angle"
  double vignette_start = 0;              // "Vignette start"
  double vignette_end = 65;               // "Vignette end"
  double desaturation = 0;                // "Max. desaturation"
  double desaturation_width = 10;         // "Desaturation width"
  double fill = 0;                        // "Image fill option"
};

// The pixel aspect is held to this range, which holds every pixel shape in
// use (1 for a value that is no positive number): a taller canvas would make
// the lattice walk of a narrow picture with small hexagons take minutes.
inline constexpr double kMinAspect = 1.0 / 4;
inline constexpr double kMaxAspect = 4;

// One of the six triangles of a hexagon, relative to the hexagon's centre.
struct TriangleShape {
  double corner1_x, corner1_y;  // the two outer corners; the centre is the third
  double corner2_x, corner2_y;
  double cos_t, sin_t;          // the source angle
  int mirror;                   // +1, or -1 for the odd triangles, which mirror X
};

// What a render derives from the panel, read-only for the bands.
struct FacetParams {
  int width = 0, height = 0;  // the picture
  double aspect = 1;
  int canvas_height = 0;      // trunc(height x aspect)
  double radius = 0;          // R, the hexagons' circumradius in canvas pixels
  double cos_array = 1, sin_array = 0;
  double offset_x = 0, offset_y = 0;  // the lattice origin
  double f = 0;                       // source pixels per canvas pixel
  double half_size = 0;               // half the footprint, in source pixels
  double distortion = 0;              // the exponent of the bulge
  double image_offset_x = 0, image_offset_y = 0;
  double desaturation = 0;            // strength, 0..
  double inverse_width = 0;           // 1 / desaturation width
  double vignette_start = 0, vignette_end = 0;  // canvas pixels
  double camera_x = 0, camera_y = 0;
  double cos_camera = 1, sin_camera = 0;
  int cells = 0;                      // N: the lattice runs over cells -N..N on both axes
  int fill_mode = 0;
  std::array<TriangleShape, 6> triangles{};

  bool Desaturates() const { return desaturation > 0.01; }
  bool Vignettes() const { return vignette_start > 0.01; }
};

FacetParams MakeFacetParams(const FacetControls& controls, int width, int height, double aspect);

struct CanvasPoint {
  double x, y;
};

// The centre of lattice cell (j, i), before the camera turn.
CanvasPoint CellCentre(const FacetParams& p, int j, int i);
// A canvas point turned about the camera point by the camera angle.
CanvasPoint CameraTurn(const FacetParams& p, CanvasPoint q);

// Triangle k (0..5) of the hexagon about `centre`: its corners turned by the
// camera and its source mapping.
struct MirrorTriangle {
  std::array<CanvasPoint, 3> corners;  // camera-turned: the centre, then the outer corners
  CanvasPoint centroid;                // of the unturned triangle
  // The piece's coordinates of canvas point (x, y), in source pixels about
  // the image centre: X = xx x + xy y + x0, Y = yx x + yy y + y0. The camera
  // turn undone, the offset from the centroid scaled by f, turned by the
  // source angle and, for the odd triangles, mirrored.
  double xx, xy, x0, yx, yy, y0;
};
MirrorTriangle MakeMirrorTriangle(const FacetParams& p, CanvasPoint centre, int k);

// The source point (in source pixels) shown at canvas point q by triangle t.
// A point the bulge sends beyond any number (a negative distortion at the
// centroid) keeps its undistorted place.
CanvasPoint SourcePoint(const FacetParams& p, const MirrorTriangle& t, CanvasPoint q);

// Distance from q to the segment a-b (to a when the segment is shorter than
// 0.001).
double SegmentDistance(CanvasPoint q, CanvasPoint a, CanvasPoint b);

// Renders output rows [row_begin, row_end): clears them, then fills every
// lattice triangle that reaches them. aborted() is asked before each cell,
// each triangle and each filled row; a true answer ends the band.
void DrawLatticeRows(const FacetParams& p, const fx::SummedAreaTable& table, Image& output, int row_begin,
                     int row_end, const std::function<bool()>& aborted);

// The number of cells the band of rows [row_begin, row_end) visits: the
// cells near enough to draw there (exposed for tests of the walk's cost).
long VisitedCells(const FacetParams& p, int row_begin, int row_end);

}  // namespace facet
