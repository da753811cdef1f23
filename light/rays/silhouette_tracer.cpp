#include "light/rays/silhouette_tracer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

namespace rays {
namespace {

constexpr std::uint8_t kContour = kContourCell;

// Chain directions by index, the grid's y growing downward, and their digits.
constexpr int kStepX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int kStepY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr char kDigits[8] = {'0', '2', '4', '6', '1', '3', '5', '7'};
constexpr int kFirstDirection = 4;

// Point steps of the digits '0' to '7', in sixteenths of a pixel.
constexpr Point32 kDigitStep[8] = {{16, 0}, {16, -16}, {0, -16}, {-16, -16}, {-16, 0}, {-16, 16}, {0, 16}, {16, 16}};

// What tracing a contour gave: a chain, or memory ran out.
enum class Traced { kDone, kNoMemory };

template <typename T>
std::unique_ptr<T[]> NewArray(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// The 4x grid of one region, with two background cells or more around the
// silhouette, and the search for its contours' starts.
struct Grid {
  std::ptrdiff_t width = 0;
  std::ptrdiff_t height = 0;
  GridPtr cells;
  ContourCursor cursor;

  std::uint8_t& At(std::ptrdiff_t x, std::ptrdiff_t y) { return cells[static_cast<std::size_t>(y * width + x)]; }
};

// CompressChain: the 4x chain in pixel steps. Four equal digits become one,
// three equal digits vanish, any other digit stays.
Appended CompressChain(const ChainText& fine, ChainText& out) {
  const char* t = fine.Text();
  const int n = fine.Length();
  for (int i = 0; i < n;) {
    if (i + 3 < n && t[i] == t[i + 1] && t[i] == t[i + 2] && t[i] == t[i + 3]) {
      if (out.Append(t[i]) == Appended::kNoMemory) return Appended::kNoMemory;
      i += 4;
    } else if (i + 2 < n && t[i] == t[i + 1] && t[i] == t[i + 2]) {
      i += 3;
    } else {
      if (out.Append(t[i]) == Appended::kNoMemory) return Appended::kNoMemory;
      i += 1;
    }
  }
  return Appended::kDone;
}

// TraceContour: the walk from the next start cell, the preferred direction
// first and then the first contour cell in index order, which becomes the
// preferred direction; closed back to the start cell when it lies beside
// the last; compressed into `chain`. Digits beyond the chain's limit are
// lost; the walk still marks its cells.
Traced TraceContour(Grid& g, std::ptrdiff_t sx, std::ptrdiff_t sy, ChainText& chain) {
  ChainText fine;
  if (!fine.Init()) return Traced::kNoMemory;
  g.At(sx, sy) = kTracedCell;
  std::ptrdiff_t x = sx, y = sy;
  int preferred = kFirstDirection;
  const auto step = [&](int d) {
    x += kStepX[d];
    y += kStepY[d];
    g.At(x, y) = kTracedCell;
    return fine.Append(kDigits[d]) != Appended::kNoMemory;
  };
  // Contour cells lie inside the grid's background border, so every
  // neighbour of the walk is a grid cell.
  for (;;) {
    if (g.At(x + kStepX[preferred], y + kStepY[preferred]) == kContour && !step(preferred)) return Traced::kNoMemory;
    int found = -1;
    for (int d = 0; d < 8 && found < 0; ++d) {
      if (g.At(x + kStepX[d], y + kStepY[d]) == kContour) found = d;
    }
    if (found < 0) break;
    if (!step(found)) return Traced::kNoMemory;
    preferred = found;
  }
  for (int d = 0; d < 8; ++d) {
    if (x + kStepX[d] == sx && y + kStepY[d] == sy) {
      if (fine.Append(kDigits[d]) == Appended::kNoMemory) return Traced::kNoMemory;
      break;
    }
  }
  if (!chain.Init() || CompressChain(fine, chain) == Appended::kNoMemory) return Traced::kNoMemory;
  chain.start_x = static_cast<int>(sx / 4);
  chain.start_y = static_cast<int>(sy / 4);
  return Traced::kDone;
}

// MarkPattern: the first pattern that matches the text at position a,
// forwards or reversed (positions cyclic), marks its positions with the
// class.
void MarkPattern(ChainText& chain, int a, std::initializer_list<std::string_view> patterns, std::uint8_t cls) {
  const char* t = chain.Text();
  const int n = chain.Length();
  for (std::string_view p : patterns) {
    const int k = static_cast<int>(p.size());
    bool forward = true, reversed = true;
    for (int q = 0; q < k; ++q) {
      const char c = t[(a + q) % n];
      forward = forward && c == p[q];
      reversed = reversed && c == p[k - 1 - q];
    }
    if (!forward && !reversed) continue;
    for (int q = 0; q < k; ++q) chain.Classes()[(a + q) % n] = cls;
    return;
  }
}

// MarkLongRun: when the c positions from a hold the digit, the run goes on
// while the digit does, until it has come round to a again (included), and
// its positions are marked. The run's last position is returned unwrapped
// (a + length - 1), so that the caller's scan only moves on; a when there
// is no run.
int MarkLongRun(ChainText& chain, int a, char digit, int c, std::uint8_t cls) {
  const char* t = chain.Text();
  const int n = chain.Length();
  for (int q = 0; q < c; ++q) {
    if (t[(a + q) % n] != digit) return a;
  }
  int last = a + c - 1;
  if (last - a < n) {
    for (;;) {
      const int next = last + 1;
      if (next - a == n) {
        last = next;
        break;
      }
      if (t[next % n] != digit) break;
      last = next;
    }
  }
  for (int q = a; q <= last; ++q) chain.Classes()[q % n] = cls;
  return last;
}

// The point step of a digit.
Point32 StepOf(char digit) { return digit >= '0' && digit <= '7' ? kDigitStep[digit - '0'] : Point32{0, 0}; }

// The class of a text position in ChainToPoints: corners 4, long runs 3,
// anything else 2.
int PointClassOf(std::uint8_t code) {
  if (code >= '1' && code <= '4') return 4;
  if (code == 'h' || code == 'v') return 3;
  return 2;
}

Polygon FromAppend(Appended a) {
  return a == Appended::kNoMemory ? Polygon::kNoMemory : Polygon::kNone;
}

// Removes every point equal to the one after it (the last against the
// first), judged on the list as it was.
void DropRepeats(PointList& p) {
  const int n = p.Count();
  if (n == 0) return;
  const Point32 first = p[0];
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const Point32 next = i + 1 < n ? p[i + 1] : first;
    if (!(p[i] == next)) p[kept++] = p[i];
  }
  p.Truncate(kept);
}

// DropCollinear: removes every point that lies on the line through the
// points before and after it, judged on the list as it was. The test is
// exact in 64-bit integers.
void DropCollinear(PointList& p) {
  const int n = p.Count();
  if (n == 0) return;
  const Point32 first = p[0];
  Point32 previous = p[n - 1];
  int kept = 0;
  for (int j = 0; j < n; ++j) {
    const Point32 i = previous;
    const Point32 own = p[j];
    const Point32 k = j + 1 < n ? p[j + 1] : first;
    previous = own;
    const std::int64_t cross = (static_cast<std::int64_t>(k.x) - own.x) * i.y +
                               (static_cast<std::int64_t>(own.y) - k.y) * i.x -
                               static_cast<std::int64_t>(own.y) * k.x + static_cast<std::int64_t>(own.x) * k.y;
    if (cross != 0) p[kept++] = own;
  }
  p.Truncate(kept);
}

// RowBands and ColumnBands: each run of lines that hold silhouette, as
// (first line, the line after the run).
Appended Bands(int lines, const std::function<bool(int)>& holds, PointList& bands) {
  int start = -1;
  for (int i = 0; i <= lines; ++i) {
    const bool on = i < lines && holds(i);
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      const Appended a = bands.Append({start, i});
      if (a != Appended::kDone) return a;
      start = -1;
    }
  }
  return Appended::kDone;
}

// CropMask: the rectangle (x0, y0) .. (x1, y1), both corners included and
// held to the mask, copied into a new buffer.
MaskPtr CropMask(const std::uint8_t* mask, int width, int height, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width - 1);
  y1 = std::min(y1, height - 1);
  const std::size_t w = static_cast<std::size_t>(x1 - x0 + 1);
  MaskPtr out(new (std::nothrow) std::uint8_t[w * static_cast<std::size_t>(y1 - y0 + 1)]);
  if (!out) return nullptr;
  for (int y = y0; y <= y1; ++y) {
    std::memcpy(out.get() + static_cast<std::size_t>(y - y0) * w, mask + static_cast<std::size_t>(y) * width + x0, w);
  }
  return out;
}

}  // namespace

MaskPtr SilhouetteMask(const std::uint8_t* image, int width, int height, int threshold, int polarity, int x0, int x1,
                       int yA, int yB) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  MaskPtr mask(new (std::nothrow) std::uint8_t[pixels]);
  if (!mask) return nullptr;
  std::memset(mask.get(), kBackground, pixels);
  int left = std::min(x0, x1), right = std::max(x0, x1);
  int top = std::min(yA, yB), bottom = std::max(yA, yB);
  if (right < 0 || left >= width || bottom < 0 || top >= height) return mask;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width - 1);
  bottom = std::min(bottom, height - 1);
  for (int y = top; y <= bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width;
    for (int x = left; x <= right; ++x) {
      const std::uint8_t* p = image + 3 * (row + x);
      const int v = (5 * p[2] + 8 * p[1] + 3 * p[0]) >> 4;
      if (polarity == 1 ? v > threshold : v < threshold) mask[row + x] = kSilhouette;
    }
  }
  return mask;
}

GridPtr ContourGrid(const std::uint8_t* region, int w, int h) {
  const std::size_t gw = 4 * static_cast<std::size_t>(w) + 4;
  const std::size_t gh = 4 * static_cast<std::size_t>(h) + 4;
  GridPtr grid(new (std::nothrow) std::uint8_t[gw * gh]());
  if (!grid) return nullptr;
  // The cells of pixel (i, j) are rows 2 + 4i .. 5 + 4i and columns
  // 2 + 4j .. 5 + 4j. The background cells beside a silhouette cell are the
  // strips of the background pixels (or of the border) beside a silhouette
  // pixel, next to it.
  const auto silhouette = [region, w, h](int i, int j) {
    return i >= 0 && i < h && j >= 0 && j < w && region[static_cast<std::size_t>(i) * w + j] == kSilhouette;
  };
  const auto cell = [&](std::size_t x, std::size_t y) -> std::uint8_t& { return grid[y * gw + x]; };
  for (int i = 0; i < h; ++i) {
    const std::size_t top = 2 + 4 * static_cast<std::size_t>(i);
    for (int j = 0; j < w; ++j) {
      if (!silhouette(i, j)) continue;
      const std::size_t left = 2 + 4 * static_cast<std::size_t>(j);
      if (!silhouette(i, j - 1)) {
        for (std::size_t r = 0; r < 4; ++r) cell(left - 1, top + r) = kContour;
      }
      if (!silhouette(i, j + 1)) {
        for (std::size_t r = 0; r < 4; ++r) cell(left + 4, top + r) = kContour;
      }
      if (!silhouette(i - 1, j)) std::memset(&cell(left, top - 1), kContour, 4);
      if (!silhouette(i + 1, j)) std::memset(&cell(left, top + 4), kContour, 4);
    }
  }
  return grid;
}

bool ContourCursor::Init(std::ptrdiff_t grid_height) {
  row_next = NewArray<std::ptrdiff_t>(static_cast<std::size_t>(grid_height));
  first_row = 0;
  return row_next != nullptr;
}

// Traced cells never become contour cells again, so each row's leftmost
// one is looked for from where it was last found, and rows without any are
// passed over for good.
bool NextContourStart(const std::uint8_t* cells, std::ptrdiff_t gw, std::ptrdiff_t gh, ContourCursor& cursor,
                      std::ptrdiff_t& x, std::ptrdiff_t& y) {
  std::ptrdiff_t min_row = -1;
  std::ptrdiff_t min_col = gw;
  for (std::ptrdiff_t r = cursor.first_row; r < gh; ++r) {
    std::ptrdiff_t& c = cursor.row_next[static_cast<std::size_t>(r)];
    const std::uint8_t* row = cells + r * gw;
    if (c < gw) {
      const void* found = std::memchr(row + c, kContourCell, static_cast<std::size_t>(gw - c));
      c = found ? static_cast<const std::uint8_t*>(found) - row : gw;
    }
    if (c < gw) {
      if (min_row < 0) min_row = r;
      min_col = std::min(min_col, c);
    } else if (min_row < 0) {
      cursor.first_row = r + 1;
    }
  }
  if (min_row < 0) return false;
  // A row's leftmost cell is its nearest; rows farther down than the best
  // distance so far cannot win, and a later row loses a tie.
  std::int64_t best = INT64_MAX;
  for (std::ptrdiff_t r = min_row; r < gh; ++r) {
    const std::int64_t dy = r - min_row;
    if (dy * dy >= best) break;
    const std::ptrdiff_t c = cursor.row_next[static_cast<std::size_t>(r)];
    if (c >= gw) continue;
    const std::int64_t dx = c - min_col;
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      x = c;
      y = r;
    }
  }
  return true;
}

bool PointList::Init() {
  items_.reset(new (std::nothrow) Point32[kInitialCapacity]);
  capacity_ = items_ ? kInitialCapacity : 0;
  count_ = 0;
  return items_ != nullptr;
}

Appended PointList::Append(Point32 p) {
  if (count_ == capacity_) {
    if (capacity_ > kCapacityLimit) return Appended::kFull;
    std::unique_ptr<Point32[]> grown(new (std::nothrow) Point32[2 * static_cast<std::size_t>(capacity_)]);
    if (!grown) return Appended::kNoMemory;
    std::copy_n(items_.get(), count_, grown.get());
    items_ = std::move(grown);
    capacity_ *= 2;
  }
  items_[count_++] = p;
  return Appended::kDone;
}

bool ChainText::Init() {
  text_ = NewArray<char>(kInitialCapacity);
  classes_ = NewArray<std::uint8_t>(kInitialCapacity);
  length_ = 0;
  capacity_ = text_ && classes_ ? kInitialCapacity : 0;
  return capacity_ != 0;
}

Appended ChainText::Append(char digit) {
  if (length_ == capacity_ - 1) {
    if (capacity_ > kCapacityLimit) return Appended::kFull;
    const std::size_t grown_size = 2 * static_cast<std::size_t>(capacity_);
    auto text = NewArray<char>(grown_size);
    auto classes = NewArray<std::uint8_t>(grown_size);
    if (!text || !classes) return Appended::kNoMemory;
    std::copy_n(text_.get(), capacity_, text.get());
    std::copy_n(classes_.get(), capacity_, classes.get());
    text_ = std::move(text);
    classes_ = std::move(classes);
    capacity_ = static_cast<int>(grown_size);
  }
  text_[length_++] = digit;
  text_[length_] = 0;
  return Appended::kDone;
}

void ClassifyChain(ChainText& chain, int w, int h) {
  const int n = chain.Length();
  if (n == 0) return;
  const int m = std::max(w, h);
  const int c = std::clamp(m / 15, 5, 100);
  if (m > 100) {
    for (int i = 0; i < n; ++i) MarkPattern(chain, i, {"076654", "654432", "432210", "210076"}, '4');
  }
  for (int i = 0; i < n; ++i) {
    MarkPattern(chain, i, {"21076", "43210", "65432", "07654"}, '2');
    MarkPattern(chain, i, {"206", "064", "642", "420"}, '3');
    MarkPattern(chain, i, {"17", "31", "53", "75"}, '1');
  }
  for (auto [digit, cls] : {std::pair{'0', 'h'}, std::pair{'4', 'h'}, std::pair{'2', 'v'}, std::pair{'6', 'v'}}) {
    for (int i = 0; i < n; ++i) i = MarkLongRun(chain, i, digit, c, static_cast<std::uint8_t>(cls));
  }
}

Polygon ChainToPoints(const ChainText& chain, PointList& points) {
  const int n = chain.Length();
  if (n <= 1) return Polygon::kNone;
  const char* t = chain.Text();
  const std::uint8_t* classes = chain.Classes();
  Point32 p{chain.start_x * 16 + 8, chain.start_y * 16 + 8};
  int previous_class = 1;
  int previous_digit = -1;
  std::int64_t sum_x = 0, sum_y = 0;
  std::int64_t summed = 0;
  const auto push = [&points](Point32 q) { return points.Append(q); };
  const auto push_average = [&] {
    const Appended a = push({static_cast<std::int32_t>(sum_x / summed), static_cast<std::int32_t>(sum_y / summed)});
    sum_x = sum_y = summed = 0;
    return a;
  };
  for (int i = 0; i < n; ++i) {
    const int e = t[i];
    const int k = PointClassOf(classes[i]);
    Appended a = Appended::kDone;
    if (k == previous_class) {
      if (k == 2) {
        if (e == previous_digit) {
          sum_x += p.x;
          sum_y += p.y;
          ++summed;
        } else if (summed > 0) {
          a = push_average();
        }
      } else if (!(k == 3 && e == previous_digit)) {
        a = push(p);
      }
    } else if (k == 2) {
      if (previous_class == 3) a = push(p);
      sum_x = sum_y = summed = 0;
    } else {
      if (k == 4 && previous_class == 2 && summed > 0) a = push_average();
      if (a == Appended::kDone) a = push(p);
    }
    if (a != Appended::kDone) return FromAppend(a);
    const Point32 s = StepOf(static_cast<char>(e));
    p.x += s.x;
    p.y += s.y;
    previous_class = k;
    previous_digit = e;
  }
  Appended a = Appended::kDone;
  if (previous_class == 2 && summed > 0) a = push_average();
  if (previous_class == 3) a = push(p);
  if (a != Appended::kDone) return FromAppend(a);
  DropRepeats(points);
  if (points.Count() == 0) return Polygon::kNone;
  DropCollinear(points);
  return points.Count() == 0 ? Polygon::kNone : Polygon::kMade;
}

std::unique_ptr<OutlineGroup> TraceRegion(const std::uint8_t* region, int w, int h, const AbortTest& aborted) {
  if (aborted()) return nullptr;
  std::unique_ptr<OutlineGroup> group(new (std::nothrow) OutlineGroup);
  if (!group) return nullptr;
  Grid grid;
  grid.width = 4 * static_cast<std::ptrdiff_t>(w) + 4;
  grid.height = 4 * static_cast<std::ptrdiff_t>(h) + 4;
  grid.cells = ContourGrid(region, w, h);
  if (!grid.cells || !grid.cursor.Init(grid.height)) return nullptr;
  std::ptrdiff_t sx = 0, sy = 0;
  while (NextContourStart(grid.cells.get(), grid.width, grid.height, grid.cursor, sx, sy)) {
    if (group->count == kMaxOutlines || aborted()) break;
    ChainText chain;
    if (TraceContour(grid, sx, sy, chain) == Traced::kNoMemory) break;
    ClassifyChain(chain, w, h);
    PointList points;
    if (!points.Init()) break;
    const Polygon made = ChainToPoints(chain, points);
    if (made == Polygon::kNoMemory) break;
    if (made == Polygon::kMade) {
      OutlineEntry& entry = group->outlines[group->count];
      entry.index = group->count;
      entry.filled = 1;
      entry.points = std::move(points);
      ++group->count;
    }
  }
  return group;
}

void FreeOutlineGroup(OutlineGroup* group) { delete group; }

void FreeOutlineList(OutlineList* list) {
  if (!list) return;
  for (OutlineGroup* g = list->first; g;) {
    OutlineGroup* next = g->next;
    FreeOutlineGroup(g);
    g = next;
  }
  delete list;
}

OutlineListPtr BuildOutlineList(const std::uint8_t* mask, int width, int height, const AbortTest& aborted) {
  OutlineListPtr list(new (std::nothrow) OutlineList);
  if (!list) return nullptr;
  PointList rows;
  if (!rows.Init()) return nullptr;
  const auto row_holds = [&](int y) {
    return std::memchr(mask + static_cast<std::size_t>(y) * width, kSilhouette, static_cast<std::size_t>(width)) !=
           nullptr;
  };
  if (Bands(height, row_holds, rows) != Appended::kDone) return nullptr;
  auto column_holds = NewArray<bool>(static_cast<std::size_t>(width));
  if (!column_holds) return nullptr;
  for (int b = 0; b < rows.Count(); ++b) {
    // Each band from the row before it through the row after it: every
    // silhouette pixel lies in one region, with background beside it.
    const int y0 = std::max(rows[b].x - 1, 0);
    const int y1 = std::min(rows[b].y, height - 1);
    const int crop_height = y1 - y0 + 1;
    const MaskPtr row_crop = CropMask(mask, width, height, 0, y0, width - 1, y1);
    if (!row_crop) return nullptr;
    std::fill_n(column_holds.get(), width, false);
    for (int y = 0; y < crop_height; ++y) {
      const std::uint8_t* row = row_crop.get() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) column_holds[x] = column_holds[x] || row[x] == kSilhouette;
    }
    PointList columns;
    if (!columns.Init()) return nullptr;
    if (Bands(width, [&](int x) { return column_holds[x]; }, columns) != Appended::kDone) return nullptr;
    for (int c = 0; c < columns.Count(); ++c) {
      const int x0 = std::max(columns[c].x - 1, 0);
      const int x1 = std::min(columns[c].y, width - 1);
      const MaskPtr region = CropMask(row_crop.get(), width, crop_height, x0, 0, x1, crop_height - 1);
      if (!region) return nullptr;
      std::unique_ptr<OutlineGroup> group = TraceRegion(region.get(), x1 - x0 + 1, crop_height, aborted);
      if (!group) return nullptr;
      group->origin_x = x0;
      group->origin_y = y0;
      group->next = list->first;
      list->first = group.release();
    }
  }
  for (const OutlineGroup* g = list->first; g; g = g->next) ++list->group_count;
  return list;
}

}  // namespace rays
