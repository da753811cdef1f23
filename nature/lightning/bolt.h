// The shape of a lightning bolt: the main channel's two or three points,
// midpoint displacement, the branches forking off a path, and the wobble
// profiles. Every random number comes from the calling thread's generator
// (RandomFraction, RandomSigned), in a fixed order, so that a seeded render
// repeats its bolt.
//
// Bolt coordinates are pixels across and pixel widths down (y times the
// pixel aspect), so that the bolt's angles and lengths are true ones.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace lightning {

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(PointF, PointF) = default;
};
using Path = std::vector<PointF>;

struct Branch {
  PointF start, end;
};

inline constexpr int kSubdivisionLevels = 6;
inline constexpr std::size_t kMaxBranches = 128;

// Start, at most one inner point, end. Draws trunc(2 RandomFraction) for the
// number of inner points k, then for the inner point its place along the
// line and its two sideways offsets (up to 0.3 of the length): 1 + 3k draws.
Path MainPath(PointF start, PointF end);

// One level of midpoint displacement: each segment p -> q gets the point
// (p + q) / 2, moved along the segment by up to 0.3 of its length in x and
// in y (one RandomSigned each, x first), then by `push` to the left of the
// segment. n points become 2n - 1.
Path SubdivideOnce(const Path& path, double push);
// The push of level r (1 .. kSubdivisionLevels) for amplitude a: a / r^2.
inline double LevelPush(double a, int level) { return a / (1.0 * level * (1.0 * level)); }

// Branch steps: the path fraction between forks is base + spread *
// RandomFraction; angles in degrees.
struct BranchSteps {
  double base;
  double spread;
  double min_angle;
  double max_angle;
};
// The branches forking off the path: from its start, step on by
// trunc((RandomFraction * spread + base) * n) points while the position is
// at most 0.85 n; each fork runs at the angle of the path there (towards the
// point 0.07 n on) turned by min .. max degrees to either side, for 2 to 4
// times the distance to that point. Four draws a branch (step, angle, side,
// length), plus the step that passes the end; at most kMaxBranches, after
// which no more is drawn.
std::vector<Branch> PickBranches(const Path& path, const BranchSteps& steps);

// The wobble across n pixels: the sum of twelve sinusoids with 0 .. 11
// periods over the profile (phase RandomSigned * pi, amplitude
// RandomFraction, 24 draws), scaled to run from (1 - wobble) * 255 at its
// least to 255 at its greatest; a flat sum (n = 1) gives 255 throughout.
// Null when out of memory (nothing is drawn then).
std::unique_ptr<float[]> WobbleProfile(int n, double wobble);

}  // namespace lightning
