// The silhouette tracer on its own: the mask, the fixtures of single pixels,
// squares, rings and near neighbours, bands, the sixteen-outline cut, long
// runs that wrap, the limits of chains and point lists, aborts and memory
// running out.
#include "light/rays/silhouette_tracer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/testing/failing_new.h"

namespace {

using rays::Point32;
using ::testing::ElementsAreArray;

// A mask of the given size with silhouette at the listed pixels.
struct TestMask {
  int width, height;
  std::vector<std::uint8_t> bytes;
  TestMask(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, rays::kBackground) {}
  TestMask& Set(int x, int y) {
    bytes[static_cast<std::size_t>(y) * width + x] = rays::kSilhouette;
    return *this;
  }
  TestMask& Rect(int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Set(x, y);
    return *this;
  }
  TestMask& Clear(int x, int y) {
    bytes[static_cast<std::size_t>(y) * width + x] = rays::kBackground;
    return *this;
  }
};

struct Group {
  int x, y;
  std::vector<std::vector<Point32>> outlines;
};

std::vector<Group> Groups(const rays::OutlineList& list) {
  std::vector<Group> out;
  for (const rays::OutlineGroup* g = list.first; g; g = g->next) {
    Group group{g->origin_x, g->origin_y, {}};
    for (int i = 0; i < g->count; ++i) {
      EXPECT_EQ(g->outlines[i].index, i);
      EXPECT_EQ(g->outlines[i].filled, 1);
      std::vector<Point32> points;
      for (int j = 0; j < g->outlines[i].points.Count(); ++j) points.push_back(g->outlines[i].points[j]);
      group.outlines.push_back(std::move(points));
    }
    out.push_back(std::move(group));
  }
  return out;
}

const rays::AbortTest kNever = [] { return false; };

rays::OutlineListPtr Build(const TestMask& m, const rays::AbortTest& aborted = kNever) {
  return rays::BuildOutlineList(m.bytes.data(), m.width, m.height, aborted);
}

std::string Show(const std::vector<Group>& groups) {
  std::string s;
  for (const Group& g : groups) {
    s += "group (" + std::to_string(g.x) + ", " + std::to_string(g.y) + "):";
    for (const auto& o : g.outlines) {
      s += " [";
      for (const Point32& p : o) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
      s += "]";
    }
    s += "\n";
  }
  return s;
}

// A fixed sequence of numbers below n.
struct Numbers {
  std::uint32_t seed;
  std::uint32_t operator()(std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  }
};

// ---- The mask

TEST(SilhouetteMask, ThresholdsTheWeightedBytesInsideTheBox) {
  // Pixels of three bytes; v = (5 b2 + 8 b1 + 3 b0) >> 4.
  const std::vector<std::uint8_t> image = {
      100, 100, 100,  // v 100
      0,   0,   255,  // v 79
      255, 0,   0,    // v 47
      16,  16,  16,   // v 16
  };
  struct Case {
    int threshold, polarity, x0, x1;
    std::vector<int> mask;
  };
  const Case cases[] = {
      {79, 1, 0, 3, {0, 1, 1, 1}},   // above only; equal stays background
      {79, 0, 0, 3, {1, 1, 0, 0}},   // below only
      {16, 0, 3, 0, {1, 1, 1, 1}},   // corners in any order
      {10, 1, 2, 9, {1, 1, 0, 0}},   // held to the image
      {10, 1, -5, -1, {1, 1, 1, 1}}, // off the image
      {10, 1, 4, 9, {1, 1, 1, 1}},
      {255, 1, 0, 3, {1, 1, 1, 1}},  // nothing lies above 255
      {0, 0, 0, 3, {1, 1, 1, 1}},    // nor below 0
  };
  for (const Case& c : cases) {
    const rays::MaskPtr mask = rays::SilhouetteMask(image.data(), 4, 1, c.threshold, c.polarity, c.x0, c.x1, 0, 0);
    ASSERT_TRUE(mask);
    EXPECT_EQ(std::vector<int>(mask.get(), mask.get() + 4), c.mask) << c.threshold << " " << c.polarity;
  }
  // Rows: the box includes both ends, either way round; off the image, none.
  std::vector<std::uint8_t> column(3 * 5, 200);
  const rays::MaskPtr rows = rays::SilhouetteMask(column.data(), 1, 5, 100, 1, 0, 0, 3, 1);
  EXPECT_EQ(std::vector<int>(rows.get(), rows.get() + 5), (std::vector<int>{1, 0, 0, 0, 1}));
  const rays::MaskPtr below = rays::SilhouetteMask(column.data(), 1, 5, 100, 1, 0, 0, 5, 9);
  EXPECT_EQ(std::vector<int>(below.get(), below.get() + 5), (std::vector<int>{1, 1, 1, 1, 1}));
}

// ---- Fixtures

TEST(BuildOutlineList, TracesTheFixtures) {
  struct Case {
    const char* name;
    TestMask mask;
    std::vector<Group> groups;
  };
  const std::vector<Point32> pixel = {{24, 24}, {40, 40}, {24, 56}, {8, 40}};
  const Case cases[] = {
      {"a single pixel", TestMask(12, 12).Set(5, 5), {{4, 4, {pixel}}}},
      {"a 10 x 10 square in the corner",
       TestMask(20, 20).Rect(0, 0, 10, 10),
       {{0, 0, {{{8, 8}, {152, 8}, {168, 24}, {168, 168}, {152, 184}, {8, 184}, {-8, 168}, {-8, 24}}}}}},
      {"a 3 x 3 square in the corner", TestMask(12, 12).Rect(0, 0, 3, 3), {{0, 0, {{{24, 8}, {56, 40}, {24, 72}, {-8, 40}}}}}},
      {"a ring of eight pixels: the inner chain compresses to nothing",
       TestMask(12, 12).Rect(4, 4, 3, 3).Clear(5, 5),
       {{3, 3, {{{40, 24}, {72, 56}, {40, 88}, {8, 56}}}}}},
      // Each band reaches one column (row) before it and one after, so each
      // pixel is traced once; the last region comes first.
      {"two pixels one column apart", TestMask(12, 12).Set(5, 5).Set(7, 5), {{6, 4, {pixel}}, {4, 4, {pixel}}}},
      {"two pixels one row apart", TestMask(12, 12).Set(5, 5).Set(5, 7), {{4, 6, {pixel}}, {4, 4, {pixel}}}},
      {"a pixel at the image's corner", TestMask(3, 3).Set(0, 0), {{0, 0, {{{8, 8}, {24, 24}, {8, 40}, {-8, 24}}}}}},
      {"no silhouette", TestMask(8, 8), {}},
  };
  for (const Case& c : cases) {
    const rays::OutlineListPtr list = Build(c.mask);
    ASSERT_TRUE(list) << c.name;
    const std::vector<Group> groups = Groups(*list);
    EXPECT_EQ(list->group_count, static_cast<int>(c.groups.size())) << c.name;
    EXPECT_EQ(Show(groups), Show(c.groups)) << c.name;
  }
}

TEST(BuildOutlineList, KeepsTheFirstSixteenOutlinesOfARegion) {
  // A bar with holes of 2 x 2 pixels: the outer outline, then one per hole.
  for (int holes : {10, 20}) {
    TestMask m(4 * holes + 4, 8);
    m.Rect(1, 1, 4 * holes + 2, 6);
    for (int k = 0; k < holes; ++k) m.Clear(3 + 4 * k, 3).Clear(4 + 4 * k, 3).Clear(3 + 4 * k, 4).Clear(4 + 4 * k, 4);
    const rays::OutlineListPtr list = Build(m);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->group_count, 1);
    EXPECT_EQ(list->first->count, holes < 16 ? holes + 1 : 16) << holes;
  }
}

TEST(BuildOutlineList, ManyPinholesEndInOneOutline) {
  // Single-pixel holes trace to nothing; each still takes a contour.
  TestMask m(200, 200);
  m.Rect(1, 1, 198, 198);
  for (int y = 3; y < 197; y += 2)
    for (int x = 3; x < 197; x += 2) m.Clear(x, y);
  const rays::OutlineListPtr list = Build(m);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->group_count, 1);
  EXPECT_EQ(list->first->count, 1);
}

// The contour cells against the grid upsampled and scanned for run ends
// along the rows both ways and down the columns both ways, a contour cell
// counting as background in the later scans.
TEST(ContourGrid, MarksTheEndsOfEveryRun) {
  Numbers next{777};
  for (int round = 0; round < 30; ++round) {
    const int w = 1 + next(12), h = 1 + next(12);
    std::vector<std::uint8_t> region(static_cast<std::size_t>(w) * h);
    const std::uint32_t share = next(100);
    for (auto& p : region) p = next(100) < share ? rays::kSilhouette : rays::kBackground;
    const int gw = 4 * w + 4, gh = 4 * h + 4;
    std::vector<std::uint8_t> g(static_cast<std::size_t>(gw) * gh, 1);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j)
        if (region[i * w + j] == rays::kSilhouette)
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) g[(2 + 4 * i + r) * gw + 2 + 4 * j + c] = 0;
    const auto scan = [&](int lines, int length, auto at, int from, int to, int step) {
      for (int l = 0; l < lines; ++l) {
        bool run = false;
        for (int k = from; k != to; k += step) {
          if (at(l, k) != 0) {
            run = false;
          } else if (!run) {
            at(l, k - step) = rays::kContourCell;
            run = true;
          }
        }
      }
      (void)length;
    };
    const auto row_at = [&](int y, int x) -> std::uint8_t& { return g[y * gw + x]; };
    const auto column_at = [&](int x, int y) -> std::uint8_t& { return g[y * gw + x]; };
    scan(gh, gw, row_at, 1, gw, 1);
    scan(gh, gw, row_at, gw - 2, -1, -1);
    scan(gw, gh, column_at, 1, gh, 1);
    scan(gw, gh, column_at, gh - 2, -1, -1);
    for (auto& c : g) c = c == rays::kContourCell ? c : 0;
    const rays::GridPtr grid = rays::ContourGrid(region.data(), w, h);
    ASSERT_TRUE(grid);
    ASSERT_EQ(std::vector<std::uint8_t>(grid.get(), grid.get() + g.size()), g) << "round " << round;
  }
}

// The start search against a scan of the whole grid: bounds, then the
// nearest cell in row order, while random cells are traced between calls.
TEST(NextContourStart, MatchesAScanOfTheGrid) {
  Numbers next{12345};
  for (int round = 0; round < 20; ++round) {
    const std::ptrdiff_t gw = 5 + next(40), gh = 5 + next(40);
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(gw * gh), 1);
    const std::uint32_t share = 1 + next(30);
    for (auto& c : cells) c = next(100) < share ? rays::kContourCell : (next(2) ? 0 : 1);
    rays::ContourCursor cursor;
    ASSERT_TRUE(cursor.Init(gh));
    for (;;) {
      std::ptrdiff_t min_x = gw, min_y = gh;
      for (std::ptrdiff_t y = 0; y < gh; ++y)
        for (std::ptrdiff_t x = 0; x < gw; ++x)
          if (cells[y * gw + x] == rays::kContourCell) min_x = std::min(min_x, x), min_y = std::min(min_y, y);
      std::ptrdiff_t want_x = -1, want_y = -1;
      std::int64_t best = -1;
      for (std::ptrdiff_t y = 0; y < gh; ++y)
        for (std::ptrdiff_t x = 0; x < gw; ++x) {
          if (cells[y * gw + x] != rays::kContourCell) continue;
          const std::int64_t d = (x - min_x) * (x - min_x) + (y - min_y) * (y - min_y);
          if (best < 0 || d < best) best = d, want_x = x, want_y = y;
        }
      std::ptrdiff_t x = -1, y = -1;
      const bool found = rays::NextContourStart(cells.data(), gw, gh, cursor, x, y);
      ASSERT_EQ(found, best >= 0);
      if (!found) break;
      ASSERT_EQ(std::pair(x, y), std::pair(want_x, want_y)) << "round " << round;
      cells[y * gw + x] = rays::kTracedCell;
      for (int k = next(4); k > 0; --k) {
        std::uint8_t& c = cells[next(static_cast<std::uint32_t>(gw * gh))];
        if (c == rays::kContourCell) c = rays::kTracedCell;
      }
    }
  }
}

// ---- Classes and runs

rays::ChainText Chain(const std::string& digits) {
  rays::ChainText chain;
  EXPECT_TRUE(chain.Init());
  for (char d : digits) EXPECT_EQ(chain.Append(d), rays::Appended::kDone);
  return chain;
}

std::string Classes(const rays::ChainText& chain) {
  std::string s;
  for (int i = 0; i < chain.Length(); ++i) s += chain.Classes()[i] ? static_cast<char>(chain.Classes()[i]) : '.';
  return s;
}

TEST(ClassifyChain, MarksCornersAndRunsCyclically) {
  struct Case {
    std::string text;
    int size;
    std::string classes;
  };
  const Case cases[] = {
      {"7531", 3, "1111"},
      // A run that wraps past the end is marked once and the scan ends.
      {"000666666600", 10, "hhhvvvvvvvhh"},
      {"0000000", 10, "hhhhhhh"},
      // Runs shorter than the threshold (m div 15, at least 5) stay plain.
      {"00006666", 10, "........"},
      {"000000000000666", 150, "hhhhhhhhhhhh..."},
      {"0000000000006666666666", 150, "hhhhhhhhhhhhvvvvvvvvvv"},
      // The corner patterns: forwards or reversed.
      {"21076", 10, "22222"},
      {"67012", 10, "22222"},
      {"206", 10, "333"},
  };
  for (const Case& c : cases) {
    rays::ChainText chain = Chain(c.text);
    rays::ClassifyChain(chain, c.size, c.size);
    EXPECT_EQ(Classes(chain), c.classes) << c.text;
  }
}

TEST(ChainToPoints, ShortChainsAndLinesGiveNoPolygon) {
  for (const char* text : {"", "0", "04", "0044"}) {
    rays::ChainText chain = Chain(text);
    rays::ClassifyChain(chain, 10, 10);
    rays::PointList points;
    ASSERT_TRUE(points.Init());
    EXPECT_EQ(rays::ChainToPoints(chain, points), rays::Polygon::kNone) << text;
  }
}

// ---- Limits

TEST(TracerLimits, ChainsAndPointListsStopAtTheirCaps) {
  rays::ChainText chain;
  ASSERT_TRUE(chain.Init());
  for (int i = 0; i < 1048575; ++i) ASSERT_EQ(chain.Append('0'), rays::Appended::kDone) << i;
  EXPECT_EQ(chain.Append('0'), rays::Appended::kFull);
  EXPECT_EQ(chain.Length(), 1048575);
  EXPECT_EQ(std::strlen(chain.Text()), 1048575u);

  rays::PointList points;
  ASSERT_TRUE(points.Init());
  for (int i = 0; i < 1048576; ++i) ASSERT_EQ(points.Append({i, -i}), rays::Appended::kDone) << i;
  EXPECT_EQ(points.Append({0, 0}), rays::Appended::kFull);
  EXPECT_EQ(points.Count(), 1048576);
  EXPECT_EQ(points[1048575], (Point32{1048575, -1048575}));
}

// ---- Aborts and memory

TEST(BuildOutlineList, AnAbortGivesNoList) {
  TestMask m(30, 12);
  m.Rect(2, 2, 5, 5).Rect(12, 2, 5, 5).Rect(22, 2, 5, 5);
  for (int tests : {0, 1, 2, 3}) {
    int asked = 0;
    const rays::OutlineListPtr list = Build(m, [&] { return asked++ >= tests; });
    EXPECT_FALSE(list) << tests;
  }
}

TEST(BuildOutlineList, MemoryRunningOutEndsTheRegionOrTheList) {
  // A square with a hole: two outlines in one region.
  TestMask m(16, 16);
  m.Rect(2, 2, 10, 10).Rect(5, 5, 4, 4);
  for (int y = 5; y < 9; ++y)
    for (int x = 5; x < 9; ++x) m.Clear(x, y);
  const rays::OutlineListPtr full = Build(m);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->first->count, 2);
  bool cut_region = false, no_list = false;
  for (int n = 1;; ++n) {
    fxtest::FailNothrowAllocation(n);
    const rays::OutlineListPtr list = Build(m);
    const bool failed = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    if (!failed) {
      ASSERT_TRUE(list);
      EXPECT_EQ(Show(Groups(*list)), Show(Groups(*full)));
      break;
    }
    if (!list) {
      no_list = true;
      continue;
    }
    ASSERT_EQ(list->group_count, 1) << n;
    EXPECT_LT(list->first->count, 2) << n;
    if (list->first->count == 1) {
      EXPECT_EQ(Show({{0, 0, {Groups(*list)[0].outlines[0]}}}), Show({{0, 0, {Groups(*full)[0].outlines[0]}}}));
    }
    cut_region = true;
  }
  EXPECT_TRUE(cut_region);
  EXPECT_TRUE(no_list);
}

}  // namespace
