// The silhouette tracer of the light-beam operator: a byte mask of a
// silhouette, cut into rectangular regions that hold silhouette pixels; the
// contours of each region traced on a 4x grid as chain codes, their corners
// and straight runs classified, and each chain turned into a simplified
// polygon of integer points in sixteenths of a pixel. The polygons of a
// region form an OutlineGroup, the groups an OutlineList. Everything runs on
// the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace rays {

// Asked before each region and each outline; true ends the tracing.
using AbortTest = std::function<bool()>;

// Mask bytes: 0 a silhouette pixel, 1 the background.
inline constexpr std::uint8_t kSilhouette = 0;
inline constexpr std::uint8_t kBackground = 1;
using MaskPtr = std::unique_ptr<std::uint8_t[]>;

// The mask of a width x height image of three-byte pixels: a pixel of the
// box (corners in any order, both ends included, held to the image) is
// silhouette when v = (5 byte2 + 8 byte1 + 3 byte0) >> 4 lies above the
// threshold (polarity 1) or below it (polarity 0). Null when memory runs out.
MaskPtr SilhouetteMask(const std::uint8_t* image, int width, int height, int threshold, int polarity, int x0, int x1,
                       int yA, int yB);

struct Point32 {
  std::int32_t x, y;
  friend bool operator==(Point32, Point32) = default;
};

// How an append went: done; dropped at the list's limit; out of memory.
enum class Appended { kDone, kFull, kNoMemory };

// A growing list of points (also of (start, end) bands): 512 at first,
// doubling when full until the capacity exceeds 1,000,000, so it holds at
// most 1,048,576 points.
class PointList {
 public:
  static constexpr int kInitialCapacity = 512;
  static constexpr int kCapacityLimit = 1000000;
  // False when the first items cannot be allocated.
  bool Init();
  Appended Append(Point32 p);
  int Count() const { return count_; }
  const Point32& operator[](int i) const { return items_[i]; }
  Point32& operator[](int i) { return items_[i]; }
  // Keeps the first n points.
  void Truncate(int n) { count_ = n; }

 private:
  int count_ = 0;
  int capacity_ = 0;
  std::unique_ptr<Point32[]> items_;
};

inline constexpr int kMaxOutlines = 16;

struct OutlineEntry {
  int index = 0;
  int filled = 0;  // 1 once stored
  PointList points;  // sixteenths of a pixel, relative to the group's origin
};

struct OutlineGroup {
  int origin_x = 0;  // image pixels: the region's top-left corner
  int origin_y = 0;
  int count = 0;  // 0 .. kMaxOutlines
  std::array<OutlineEntry, kMaxOutlines> outlines;
  OutlineGroup* next = nullptr;
};

// The groups of all regions, the last region first.
struct OutlineList {
  int group_count = 0;
  OutlineGroup* first = nullptr;
};

void FreeOutlineGroup(OutlineGroup* group);
// Frees every group, then the list.
void FreeOutlineList(OutlineList* list);
struct OutlineListDeleter {
  void operator()(OutlineList* list) const { FreeOutlineList(list); }
};
using OutlineListPtr = std::unique_ptr<OutlineList, OutlineListDeleter>;

// The outlines of a width x height mask: rows with silhouette are cut into
// bands, each band from one row before it through the row after it, then
// its columns likewise, and every region traced. Null when memory runs out
// or the abort test ends it; a mask without silhouette gives a list of no
// groups.
OutlineListPtr BuildOutlineList(const std::uint8_t* mask, int width, int height, const AbortTest& aborted);

// ---- The steps, for tests.

// A chain of direction digits '0' to '7' with a class code per position
// (0, '1' to '4' corners, 'h' and 'v' long runs): 512 at first, doubling
// until the capacity exceeds 1,000,000, so it holds at most 1,048,575
// digits.
class ChainText {
 public:
  static constexpr int kInitialCapacity = 512;
  static constexpr int kCapacityLimit = 1000000;
  bool Init();
  Appended Append(char digit);
  int Length() const { return length_; }
  const char* Text() const { return text_.get(); }
  std::uint8_t* Classes() { return classes_.get(); }
  const std::uint8_t* Classes() const { return classes_.get(); }
  int start_x = 0;  // pixels of the region
  int start_y = 0;

 private:
  int length_ = 0;
  int capacity_ = 0;
  std::unique_ptr<char[]> text_;
  std::unique_ptr<std::uint8_t[]> classes_;
};

// Cells of the 4x grid that tracing marks: a contour cell not yet traced,
// and a traced one.
inline constexpr std::uint8_t kContourCell = 'c';
inline constexpr std::uint8_t kTracedCell = 'v';

// UpsampleMask and MarkContour: the 4x grid of a w x h region,
// (4w + 4) x (4h + 4) cells row by row, with every pixel as 4 x 4 cells
// inside a border of two cells. The background cells beside (left, right,
// above, below) a silhouette cell, which the four run scans along the rows
// and columns mark, are contour cells; the others are 0. Null when memory
// runs out.
using GridPtr = std::unique_ptr<std::uint8_t[]>;
GridPtr ContourGrid(const std::uint8_t* region, int w, int h);

// The search for the next contour's start over a gw x gh grid whose
// contour cells are only ever traced, never added.
struct ContourCursor {
  std::unique_ptr<std::ptrdiff_t[]> row_next;  // per row: where its leftmost contour cell is looked for
  std::ptrdiff_t first_row = 0;                // rows above have none left
  bool Init(std::ptrdiff_t grid_height);
};
// ContourBounds and the start cell: the contour cell nearest (squared
// distance) to the smallest column and the smallest row of all contour
// cells, the first in row order among equals. False when none is left.
bool NextContourStart(const std::uint8_t* cells, std::ptrdiff_t gw, std::ptrdiff_t gh, ContourCursor& cursor,
                      std::ptrdiff_t& x, std::ptrdiff_t& y);

// The group of one w x h region mask: null when the abort test is set on
// entry or memory for the group or its grid runs out. Memory running out
// while a chain or polygon is made ends the region with the outlines stored
// so far.
std::unique_ptr<OutlineGroup> TraceRegion(const std::uint8_t* region, int w, int h, const AbortTest& aborted);

// Marks the classes of a chain's positions; w, h the region's size.
void ClassifyChain(ChainText& chain, int w, int h);

// The polygon of a classified chain, in sixteenths of a pixel.
enum class Polygon { kMade, kNone, kNoMemory };
Polygon ChainToPoints(const ChainText& chain, PointList& points);

}  // namespace rays
