/*
 * Checks that shapes survive being written as text and read back, first as bare text through
 * ShapeText and ReadShapes, then inside an operator's saved record. States are built with AddPair
 * and SaveKey and compared as strings made by Describe. PrintfText and ScanfRead model the format
 * independently with the C library, so the writer and the reader are each held against something
 * other than one another. The reader puts each curve at the front of its list, so expectations
 * after one trip go through Reversed. The record tests wrap the text in a length word between the
 * host's state and a trailer, and the last ones make allocations fail on the way.
 */
#include "warp/meshwarp/shape_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/flow.h"
#include "host/testing/harness.h"
#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/failing_alloc.h"
#include "warp/meshwarp/key_invariant.h"
#include "warp/meshwarp/test_curves.h"

// POSIX leaves this declaration to the program; CommaLocale passes it to posix_spawnp so that
// localedef runs with this process's environment.
extern char** environ;

namespace meshwarp {
namespace {

using testing::KeysHoldWorkingPairs;
using testing::NewCurveOf;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// On the heap and owned by the caller; tests that need a changed copy build a second state rather
// than assigning one to another.
std::unique_ptr<ShapeState> NewState() { return std::make_unique<ShapeState>(); }

// A pair (source id s, destination id d) at the back of the working lists.
void AddPair(ShapeState& st, int s, int d, std::initializer_list<Vec2> sp, std::initializer_list<Vec2> dp,
             int group = 0) {
  // The ids go in swapped for the destination, so each curve names the other as its partner.
  // nextCurveId is not touched; a test that goes on to make curves must set it itself.
  st.working().source.PushBack(NewCurveOf(sp, s, d, group));
  st.working().dest.PushBack(NewCurveOf(dp, d, s, group));
}

// Three pairs of one, two and one segments, in groups 0, 3 and 6.
std::unique_ptr<ShapeState> ThreePairs() {
  auto st = NewState();
  AddPair(*st, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}});
  // Seven points are one anchor plus three for each of two segments; the counts in this function,
  // 1, 7 and 4, all have the form 3n + 1 that the reader accepts.
  AddPair(*st, 3, 4, {{0.1f, 0.1f}, {0.2f, 0.3f}, {0.3f, 0.3f}, {0.4f, 0.1f}, {0.5f, 0.2f}, {0.6f, 0.3f}, {0.7f, 0.4f}},
          {{0.9f, 0.9f}, {0.8f, 0.7f}, {0.7f, 0.7f}, {0.6f, 0.9f}, {0.5f, 0.8f}, {0.4f, 0.7f}, {0.3f, 0.6f}}, 3);
  AddPair(*st, 5, 6, {{0.0f, 1.0f}, {0.1f, 0.9f}, {0.2f, 0.8f}, {0.3f, 0.7f}},
          {{1.0f, 0.0f}, {0.9f, 0.1f}, {0.8f, 0.2f}, {0.7f, 0.3f}}, 6);
  // The ids 1 to 6 were given by hand, so the next free one is set by hand too.
  st->nextCurveId = 7;
  return st;
}

// Moves every point of key i by (dx, dy), so that keys differ from the working set.
void MoveKey(ShapeState& st, int i, float dx, float dy) {
  // Only coordinates change, so ids, groups and point counts still match the working pairs. A key
  // without curves stays as it is.
  for (int set : {kSourceSet, kDestSet}) {
    for (Curve& c : st.keys[i][set]) {
      for (CurvePoint& p : c.points) {
        p.x += dx;
        p.y += dy;
      }
    }
  }
}

// Every list of the state, curve by curve: "id/partner/g (x,y)...".
std::string Describe(const CurveList& list) {
  std::string out;
  // Fits the longest item: three ints of 11 characters with their separators take 37, and two
  // floats such as -3.40282347e+38 take 34.
  char item[64];
  for (const Curve& c : list) {
    std::snprintf(item, sizeof item, " %d/%d/g%d", c.id, c.partnerId, c.group);
    out += item;
    for (const CurvePoint& p : c.points) {
      // Nine significant digits tell any two finite floats apart, so equal strings mean equal
      // coordinates, and a negative zero shows as -0. The kind of a point is not printed and has
      // to be checked separately.
      std::snprintf(item, sizeof item, " (%.9g,%.9g)", p.x, p.y);
      out += item;
    }
  }
  return out;
}

// The working set is printed even when empty, as "working: |", while keys with no curves on either
// side are left out. The loaded column of the damage tests relies on both.
std::string Describe(const ShapeState& st) {
  std::string out = "working:" + Describe(st.working().source) + " |" + Describe(st.working().dest) + "\n";
  for (int i = 1; i <= kMaxKey; ++i) {
    if (st.keys[i].source.empty() && st.keys[i].dest.empty()) continue;
    out += "key " + std::to_string(i) + ":" + Describe(st.keys[i].source) + " |" + Describe(st.keys[i].dest) + "\n";
  }
  return out;
}

// The state with every list in reverse order.
std::unique_ptr<ShapeState> Reversed(const ShapeState& st) {
  // Index 0, the working set, is reversed along with the keys. The points inside a curve keep
  // their order, and no field besides the lists is filled in, so the result suits comparison by
  // Describe or ShapeText, not by nextCurveId.
  auto out = NewState();
  for (int i = 0; i <= kMaxKey; ++i) {
    for (int set : {kSourceSet, kDestSet}) {
      for (const Curve& c : st.keys[i][set]) out->keys[i][set].PushFront(CopyCurve(c));
    }
  }
  return out;
}

// Low byte first: the bytes 45 6E 64 43 give 0x43646E45. Each byte is widened to 32 unsigned bits
// before the shift, as a shift by 24 in plain int could reach the sign bit. The caller must make
// sure that four bytes exist from at on.
std::uint32_t WordAt(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The inverse of WordAt: the low byte is appended first.
void PutWord(Bytes& b, std::uint32_t w) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
}

// ---- The text as the format defines it

// The text as fprintf writes it in the C locale, from the lists as they stand.
std::string PrintfText(const ShapeState& st) {
  // Writes the lists exactly as they stand, with no pairing or reconciling, so it agrees with
  // ShapeText only for states whose keys already match the working pairs, such as those of
  // RandomShapes.
  std::string out;
  // The longest line holds two coordinates of -FLT_MAX: 47 characters each with sign, 39 digits,
  // point and six decimals, so 96 with the space and the newline.
  char line[128];
  auto put = [&](const char* format, auto... v) {
    std::snprintf(line, sizeof line, format, v...);
    out += line;
  };
  auto curve = [&](const Curve& c) {
    put("%d %d %d\n", c.id, c.partnerId, c.group);
    put("%d\n", c.count());
    for (const CurvePoint& p : c.points) put("%f %f\n", static_cast<double>(p.x), static_cast<double>(p.y));
  };
  // These two counts belong to the working lists but hold for the lists of each key as well; a key
  // block carries no counts of its own.
  put("%d %d\n", st.working().source.size(), st.working().dest.size());
  put("%d\n", st.keys.Count());
  for (int i = 1; i <= kMaxKey; ++i) {
    // Skipped here because the key count written above does not include them; otherwise the count
    // and the blocks would disagree.
    if (!st.keys.Exists(i)) continue;
    put("%d\n", i);
    for (const Curve& c : st.keys[i].source) curve(c);
    for (const Curve& c : st.keys[i].dest) curve(c);
  }
  // The working set comes last, after all the keys, although its sizes open the text.
  for (const Curve& c : st.working().source) curve(c);
  for (const Curve& c : st.working().dest) curve(c);
  return out;
}

// The curves of the text as fscanf reads them, each list in file order.
std::unique_ptr<ShapeState> ScanfRead(const std::string& text) {
  // Meant for well-formed text only: a mismatch is reported by EXPECT_EQ but does not stop the
  // scan. It therefore serves as a model for texts that ShapeText wrote, not for damaged ones.
  auto st = NewState();
  const char* p = text.c_str();
  int used = 0;
  auto scan = [&](const char* format, auto*... v) {
    // The %n that ends each format stores how many characters were consumed and is not counted in
    // sscanf's result, so the result must equal the number of values asked for. Moving p by that
    // amount lets the next call go on where this one stopped.
    EXPECT_EQ(std::sscanf(p, format, v..., &used), static_cast<int>(sizeof...(v)));
    p += used;
  };
  auto list = [&](int n, CurveList& into) {
    for (int k = 0; k < n; ++k) {
      auto c = std::make_unique<Curve>();
      int count = 0;
      scan("%d %d %d%n", &c->id, &c->partnerId, &c->group);
      scan("%d%n", &count);
      c->points.resize(static_cast<std::size_t>(count));
      for (CurvePoint& q : c->points) scan("%f %f%n", &q.x, &q.y);
      // PushBack keeps the order of the file, where ReadShapes ends up with the opposite order.
      into.PushBack(std::move(c));
    }
  };
  int a = 0, b = 0, keys = 0;
  scan("%d %d%n", &a, &b);
  scan("%d%n", &keys);
  for (int k = 0; k < keys; ++k) {
    int i = 0;
    scan("%d%n", &i);
    // The header's a and b size each key's lists too.
    list(a, st->keys[i].source);
    list(b, st->keys[i].dest);
  }
  list(a, st->working().source);
  list(b, st->working().dest);
  return st;
}

// Mixes ordinary values with those that strain a six-decimal format: negative zero, values that
// round to zero, a subnormal and the longest numbers a float can print. Two draws in nine take the
// default.
float RandomCoordinate(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  switch (rng() % 9) {
    case 0: return -unit(rng);
    case 1: return unit(rng) * 4000.0f - 2000.0f;
    case 2: return unit(rng) * 2e-6f - 1e-6f;  // rounds to 0.000000 or -0.000000
    case 3: return -0.0f;
    case 4: return rng() % 2 ? FLT_MAX : -FLT_MAX;
    case 5: return 1e-40f;  // subnormal
    // A whole number of millionths from 0 to 2, which is the finest step six decimals can show; a
    // draw of 1234567 gives about 1.234567.
    case 6: return static_cast<float>(rng() % 2000001) * 1e-6f;
    default: return unit(rng);
  }
}

// Pairs of random shapes, with keys saved from them and then changed.
std::unique_ptr<ShapeState> RandomShapes(std::mt19937& rng) {
  // Yields 0 to 4 pairs and up to 3 keys, so states with no curves at all occur as well. Ids come
  // from nextCurveId in twos: 1 and 2, then 3 and 4.
  auto st = NewState();
  const int pairs = static_cast<int>(rng() % 5);
  for (int k = 0; k < pairs; ++k) {
    const int s = st->nextCurveId++;
    const int d = st->nextCurveId++;
    const int group = static_cast<int>(rng() % kGroupCount);
    for (auto [id, partner, list] : {std::tuple{s, d, &st->working().source}, std::tuple{d, s, &st->working().dest}}) {
      auto c = NewCurveOf({}, id, partner, group);
      // 1, 4, 7 or 10 points, drawn separately for the two sides, so partners may differ in
      // length.
      const int n = 3 * static_cast<int>(rng() % 4) + 1;
      // A braced list is evaluated left to right, so x is drawn before y and a seed repeats the
      // same shape.
      for (int q = 0; q < n; ++q) c->points.push_back({RandomCoordinate(rng), RandomCoordinate(rng), kFree});
      // Both sides are pushed to the front, which keeps partners at the same position in their
      // lists.
      list->PushFront(std::move(c));
    }
  }
  for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
    // The same index can come up twice, which leaves fewer keys than rounds.
    const int i = 1 + static_cast<int>(rng() % kMaxKey);
    SaveKey(*st, i);
    for (int set : {kSourceSet, kDestSet}) {
      for (Curve& c : st->keys[i][set]) {
        // The copies keep their ids, groups and point counts and get new coordinates, so a key
        // mistaken for the working set shows up in the text.
        for (CurvePoint& p : c.points) p = {RandomCoordinate(rng), RandomCoordinate(rng), kFree};
      }
    }
  }
  return st;
}

// Literal texts pin the layout down without leaning on PrintfText: the two curve counts, the key
// count, the key blocks, then the working curves.
TEST(ShapeText, WritesTheFormatByteForByte) {
  struct Case {
    const char* name;
    std::function<void(ShapeState&)> make;
    std::string text;
  };
  const Case cases[] = {
      {"no curves, no keys", [](ShapeState&) {}, "0 0\n0\n"},
      {"one pair of lone anchors",
       [](ShapeState& st) { AddPair(st, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}}); },
       "1 1\n0\n"
       "1 2 0\n1\n0.500000 0.250000\n"
       "2 1 0\n1\n0.250000 0.500000\n"},
      {"keys in ascending index, each source then destination",
       [](ShapeState& st) {
         // The float nearest 1234.5678 is 1234.5677490234375, which six decimals show as
         // 1234.567749. The leading -0.0f must keep its sign in the text.
         AddPair(st, 7, 3, {{-0.0f, 1.5f}, {0.1f, 0.2f}, {0.3f, 0.4f}, {-2.0f, 1234.5678f}}, {{1.0f, 0.0f}}, 5);
         // Key 9 is saved before key 2, so the ascending order expected below can only come from
         // the indices, not from the order of saving.
         SaveKey(st, 9);
         SaveKey(st, 2);
         MoveKey(st, 9, 0.5f, 0.0f);
       },
       "1 1\n2\n"
       "2\n"
       "7 3 5\n4\n-0.000000 1.500000\n0.100000 0.200000\n0.300000 0.400000\n-2.000000 1234.567749\n"
       "3 7 5\n1\n1.000000 0.000000\n"
       "9\n"
       "7 3 5\n4\n0.500000 1.500000\n0.600000 0.200000\n0.800000 0.400000\n-1.500000 1234.567749\n"
       "3 7 5\n1\n1.500000 0.000000\n"
       "7 3 5\n4\n-0.000000 1.500000\n0.100000 0.200000\n0.300000 0.400000\n-2.000000 1234.567749\n"
       "3 7 5\n1\n1.000000 0.000000\n"},
      {"keys but no working pairs",
       [](ShapeState& st) {
         AddPair(st, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}});
         SaveKey(st, 3);
         // Index 0 is the working set. With it emptied, key 3 still holds curves but none that
         // belong to a working pair, so the text announces no keys.
         FreeKeyLists(st, 0);
       },
       "0 0\n0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = NewState();
    c.make(*st);
    EXPECT_EQ(ShapeText(*st), c.text);
  }
  // 6 characters for the two header lines, then 26 for each curve: 8 for ids, group and count and
  // 18 for its point. The record tests use this 58 as their length word.
  EXPECT_EQ(cases[1].text.size(), 58u);
}

TEST(ShapeText, MatchesFprintfAndReadsBackAsFscanfReads) {
  // A fixed seed, so a failing round can be run again; SCOPED_TRACE names the round.
  std::mt19937 rng(24);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto st = RandomShapes(rng);
    const std::string text = ShapeText(*st);
    // Must hold before the reading half means anything, as the reader is then judged on text known
    // to follow the format.
    ASSERT_EQ(text, PrintfText(*st));
    auto loaded = NewState();
    ASSERT_TRUE(ReadShapes(*loaded, text));
    // The comparison is with the values in the text, not with the original state, because six
    // decimals do not preserve coordinates such as 1e-40f.
    ASSERT_EQ(Describe(*loaded), Describe(*Reversed(*ScanfRead(text))));
  }
}

// Switches LC_NUMERIC to a locale with a decimal comma while it lives: an
// installed one, else one made with localedef in a private directory.
class CommaLocale {
 public:
  // Tries the installed locales first and builds one only if none of them can be set. When neither
  // way works the object is still valid, but Active stays false and the test skips.
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name)) {
        Check();
        return;
      }
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/shape_locale_XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    // The stream is a temporary, destroyed at the end of this statement; the file is thereby
    // flushed and closed before localedef opens it. U002C is the comma and U002E the full stop.
    std::ofstream(dir_ / "comma.src") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                         "grouping 3;3\nEND LC_NUMERIC\n";
    // argv below holds pointers into these two strings, so they have to outlive the spawn.
    const std::string source = (dir_ / "comma.src").string();
    const std::string target = (dir_ / "comma").string();
    // -c makes localedef write its output in spite of warnings. The slash in the target path makes
    // it write there instead of adding to the system's locale archive.
    const char* argv[] = {"localedef", "-c", "-i", source.c_str(), "-f", "UTF-8", target.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Descriptors 1 and 2 of the child go to /dev/null, which keeps its messages out of the test
    // log.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    // localedef warns about the categories the source leaves out; its output is used all the same.
    if (posix_spawnp(&pid, "localedef", &quiet, nullptr, const_cast<char**>(argv), environ) == 0) {
      // The locale must be complete on disk before setlocale looks for it below.
      waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&quiet);
    const char* old = std::getenv("LOCPATH");
    // Copied before setenv runs, as the pointer from getenv may not outlive a change to the
    // variable.
    if (old) old_locpath_ = old;
    // The C library looks up the name "comma" under this directory. If localedef could not run,
    // setlocale finds nothing there and the object stays inactive.
    setenv("LOCPATH", dir_.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "comma")) Check();
  }
  // Puts LC_NUMERIC back to "C", the locale a program starts in, so later tests format with a
  // point again.
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    // An empty dir_ means that LOCPATH was never changed, so there is nothing to restore or
    // delete.
    if (!dir_.empty()) {
      if (old_locpath_) {
        setenv("LOCPATH", old_locpath_->c_str(), 1);
      } else {
        unsetenv("LOCPATH");
      }
      // The overload taking an error code reports a failed removal through it, where the other
      // would throw out of a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  bool Active() const { return active_; }

 private:
  // Asks snprintf itself instead of trusting the locale's name: the object counts as active only
  // if 0.5 really prints with a comma.
  void Check() {
    char text[16];
    std::snprintf(text, sizeof text, "%f", 0.5);
    active_ = std::string(text) == "0,500000";
  }
  bool active_ = false;
  std::filesystem::path dir_;
  std::optional<std::string> old_locpath_;
};

TEST(ShapeText, IsTheSameUnderADecimalCommaLocale) {
  auto st = ThreePairs();
  SaveKey(*st, 4);
  // Taken before CommaLocale exists, so this is the reference text with decimal points.
  const std::string text = ShapeText(*st);
  CommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no locale with a decimal comma could be made here";
  EXPECT_EQ(ShapeText(*st), text);
  auto loaded = NewState();
  EXPECT_TRUE(ReadShapes(*loaded, text));
  // Both descriptions are made under the same locale, so a comma in them does no harm. The
  // coordinates of ThreePairs have at most two decimals and come back from the text as exactly the
  // same floats.
  EXPECT_EQ(Describe(*loaded), Describe(*Reversed(*st)));
}

TEST(ShapeText, WritesOnlyPairsAndKeysReconciledWithThemSoTheTextReadsBack) {
  // Two pairs (1, 2) and (3, 4) and keys 2 and 6, then spoiled.
  struct Case {
    const char* name;
    std::function<void(ShapeState&)> spoil;
    const char* working;  // the working set after reading the text back, in written order
  };
  // 0.1f and 0.9f appear as 0.100000001 and 0.899999976 because Describe prints nine digits.
  const char* both = "working: 1/2/g0 (0.5,0.25) 3/4/g3 (0.100000001,0.100000001) | 2/1/g0 (0.25,0.5) 4/3/g3 (0.899999976,0.899999976)\n";
  const Case cases[] = {
      {"consistent", [](ShapeState&) {}, both},
      {"a curve being drawn",
       [](ShapeState& st) { st.working().source.PushFront(NewCurveOf({{0.9f, 0.9f}}, 9, -1)); }, both},
      {"an orphan destination curve",
       [](ShapeState& st) { st.working().dest.PushBack(NewCurveOf({{0.9f, 0.9f}}, 9, 1)); }, both},
      {"a one-sided partner",
       [](ShapeState& st) { FindCurveById(st.working().dest, 4)->partnerId = 1; },
       "working: 1/2/g0 (0.5,0.25) | 2/1/g0 (0.25,0.5)\n"},
      {"a key lacking a pair", [](ShapeState& st) { DeletePairInKey(st, 2, 3, kSourceSet); }, both},
      {"a key holding a curve of no pair",
       [](ShapeState& st) { st.keys[6].source.PushFront(NewCurveOf({{0.9f, 0.9f}}, 9, 10)); }, both},
      {"a key holding a pair twice",
       [](ShapeState& st) {
         // Ids 1 and 2 are in this key already. If both copies were written, the block would hold
         // three curves a side where the header promises two, and everything after it would be
         // read out of step.
         st.keys[6].source.PushBack(NewCurveOf({{0.9f, 0.9f}}, 1, 2));
         st.keys[6].dest.PushBack(NewCurveOf({{0.9f, 0.9f}}, 2, 1));
       },
       both},
      {"a key whose copy has another group and partner",
       [](ShapeState& st) {
         // The working curve 4 has group 3 and partner 3; the key's copy is made to disagree on
         // both.
         Curve* c = FindCurveById(st.keys[2].dest, 4);
         c->group = 1;
         c->partnerId = 8;
       },
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = NewState();
    AddPair(*st, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}});
    AddPair(*st, 3, 4, {{0.1f, 0.1f}}, {{0.9f, 0.9f}}, 3);
    SaveKey(*st, 2);
    SaveKey(*st, 6);
    // Key 6 is shifted so that it is not merely a copy of the working set; key 2 stays equal to
    // it.
    MoveKey(*st, 6, 0.5f, 0.5f);
    c.spoil(*st);
    auto loaded = NewState();
    ASSERT_TRUE(ReadShapes(*loaded, ShapeText(*st)));
    EXPECT_TRUE(KeysHoldWorkingPairs(*loaded));
    // However a key was spoiled, it is brought into line with the pairs rather than dropped.
    EXPECT_EQ(loaded->keys.Count(), 2);
    // Reversing restores the written order. Only the prefix with the working set is compared; the
    // keys are covered by KeysHoldWorkingPairs.
    EXPECT_EQ(Describe(*Reversed(*loaded)).substr(0, std::strlen(c.working)), c.working);
  }
}

TEST(ShapeText, WritesACurveTheReaderWouldRefuseAsTheReaderAcceptsIt) {
  auto st = NewState();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Two points are not 3n + 1, so the source is cut to one, which drops the -inf with the second
  // point, and its nan is written as 0. The destination's five points are cut to four.
  AddPair(*st, 1, 2, {{nan, 0.5f}, {0.1f, -inf}}, {{0.5f, 0.5f}, {0.6f, 0.6f}, {0.7f, 0.7f}, {0.8f, 0.8f}, {0.9f, 0.9f}});
  // Groups are brought into the range 0 to 6: 9 is written as 6, and the -2 below as 0.
  st->working().dest.front()->group = 9;
  st->working().source.front()->group = -2;
  EXPECT_EQ(ShapeText(*st),
            "1 1\n0\n"
            "1 2 0\n1\n0.000000 0.500000\n"
            "2 1 6\n4\n0.500000 0.500000\n0.600000 0.600000\n0.700000 0.700000\n0.800000 0.800000\n");
}

// ---- Reading

TEST(ReadShapes, OneTripReversesTheListsAndASecondRestoresThem) {
  auto st = ThreePairs();
  SaveKey(*st, 2);
  SaveKey(*st, 5);
  MoveKey(*st, 5, 0.125f, -0.25f);
  const std::string text = ShapeText(*st);

  auto once = NewState();
  once->name = "shapes.wrq";
  // These fields are set to values that stand out, so the checks after the read can tell what
  // survives a load from what is reset.
  once->keys.current = 4;
  once->view = 1;
  once->sourceColour = {1, 2, 3, 4};
  once->width = 100;
  once->tool = 10;
  once->working().source.PushFront(NewCurveOf({{0.3f, 0.3f}}, 40, -1));  // replaced by the text's curves
  ASSERT_TRUE(ReadShapes(*once, text));
  EXPECT_EQ(Describe(*once), Describe(*Reversed(*ScanfRead(text))));
  EXPECT_TRUE(KeysHoldWorkingPairs(*once));
  EXPECT_EQ(once->keys.highest, 5);
  // The highest id read is 6.
  EXPECT_EQ(once->nextCurveId, 7);
  // The view settings and the render settings stay; the editing starts over.
  EXPECT_EQ(once->name, "shapes.wrq");
  EXPECT_EQ(once->keys.current, 4);
  EXPECT_EQ(once->view, 1);
  EXPECT_EQ(once->sourceColour, (CurveColour{1, 2, 3, 4}));
  EXPECT_EQ(once->width, 100);
  // The new-curve tool, 10, is not kept over a load; the tool goes back to 2.
  EXPECT_EQ(once->tool, 2);
  EXPECT_EQ(once->current, nullptr);

  auto twice = NewState();
  ASSERT_TRUE(ReadShapes(*twice, ShapeText(*once)));
  EXPECT_EQ(Describe(*twice), Describe(*ScanfRead(text)));
  // Two reversals cancel out, so saving, loading and saving again settles into the first text.
  EXPECT_EQ(ShapeText(*twice), text);
}

TEST(ReadShapes, CurvesComeBackFreeWithNothingPickedAndRoomByDoubling) {
  auto st = NewState();
  auto s = NewCurveOf({}, 1, 2);
  // 70 points are 23 segments and an anchor. Every third point is smooth, but the text has no
  // field for the kind, so all must come back as kFree.
  for (int k = 0; k < 70; ++k) s->points.push_back({0.01f * static_cast<float>(k), 0.5f, k % 3 ? kFree : kSmooth});
  s->pickedPoint = 3;
  s->currentControlPoint = 3;
  st->working().source.PushBack(std::move(s));
  // A curve with no points is legal as well, and comes back with the starting capacity.
  st->working().dest.PushBack(NewCurveOf({}, 2, 1));
  auto loaded = NewState();
  ASSERT_TRUE(ReadShapes(*loaded, ShapeText(*st)));
  const Curve& c = *loaded->working().source.front();
  EXPECT_EQ(c.count(), 70);
  // The first power of two that holds 70 points.
  EXPECT_EQ(c.capacity, 128);
  EXPECT_EQ(c.pickedPoint, -1);
  EXPECT_EQ(c.currentControlPoint, -1);
  for (const CurvePoint& p : c.points) EXPECT_EQ(p.kind, kFree);
  EXPECT_EQ(loaded->working().dest.front()->count(), 0);
  EXPECT_EQ(loaded->working().dest.front()->capacity, kNewCurveCapacity);
}

TEST(ReadShapes, ReadsWhatFscanfReads) {
  // Any white space between items, signs and other spellings of numbers;
  // what follows the last curve is not read.
  const std::string text = "  1\t1\r\n0\r\n+3 -1 +2\n1\n.5 2.5e-1\n\n7 3 0 4 1 2 3 4 5 6 7 8 and more";
  auto st = NewState();
  ASSERT_TRUE(ReadShapes(*st, text));
  // Curve 3 names -1 and curve 7 names 3, so they are no pair, yet both are loaded: the reader
  // does not insist on partners matching.
  EXPECT_EQ(Describe(*st), "working: 3/-1/g2 (0.5,0.25) | 7/3/g0 (1,2) (3,4) (5,6) (7,8)\n");
  EXPECT_EQ(st->nextCurveId, 8);
}

TEST(ReadShapes, TheNextIdIsAboveEveryIdAndPartnerIdReadEvenAfterAFailure) {
  const struct {
    const char* text;
    int next;
  } cases[] = {
      {"1 1\n0\n3 7 0\n1\n0 0\n7 3 0\n1\n0 0\n", 8},
      {"1 1\n0\n3 12 0\n1\n0 0\n12 3 0\n1\n0 0\n", 13},
      {"1 1\n1\n2\n20 30 0\n1\n0 0\n30 20 0\n1\n0 0\n20 30 0\n5\n", 31},  // fails at a count of 5
      {"1 1\n0\n4 40 9\n", 41},                                           // fails at group 9
      {"1 1\n0\n-5 -1 0\n1\n0 0\n", 1},
      {"0 0\n0\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto st = NewState();
    // Set high beforehand to show that reading starts the counter afresh and may lower it, instead
    // of only raising it.
    st->nextCurveId = 100;
    // The result is left unchecked, since some of these texts fail on purpose and only the id
    // counter matters here.
    ReadShapes(*st, c.text);
    EXPECT_EQ(st->nextCurveId, c.next);
  }
}

TEST(ReadShapes, ADamagedTextLoadsWhatWasReadBeforeTheDamage) {
  // One pair (1, 2) and key 1, then the damage.
  const std::string pair = "1 2 0\n1\n0.5 0.5\n2 1 0\n1\n0.25 0.25\n";
  // Counts, two keys, the block of key 1, the block of key 3, then the working pair. Cutting five
  // characters off the end removes the last y, so working curve 1 stays and curve 2 is lost. The
  // first 16 characters of pair are exactly curve 1.
  const std::string good = "1 1\n2\n1\n" + pair + "3\n" + pair + pair;
  const struct {
    const char* name;
    std::string text;
    const char* loaded;
  } cases[] = {
      {"whole", good, "working: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\nkey 1: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"
                      "key 3: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"},
      {"counts that differ", "1 2\n0\n" + pair, "working: |\n"},
      {"negative counts", "-1 -1\n0\n", "working: |\n"},
      {"a negative key count", "1 1\n-1\n" + pair, "working: |\n"},
      {"no key count", "1 1\n", "working: |\n"},
      {"empty", "", "working: |\n"},
      {"not a number", "one one\n0\n", "working: |\n"},
      {"a number beyond int", "1 1\n0\n99999999999 2 0\n1\n0 0\n", "working: |\n"},
      {"an id that leaves no next id", "1 1\n0\n2147483647 2 0\n1\n0 0\n", "working: |\n"},
      {"key index 0", "1 1\n2\n1\n" + pair + "0\n" + pair + pair, "working: |\nkey 1: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"},
      {"key index 10000", "1 1\n2\n1\n" + pair + "10000\n" + pair + pair,
       "working: |\nkey 1: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"},
      {"a key index twice", "1 1\n2\n1\n" + pair + "1\n" + pair + pair,
       "working: |\nkey 1: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"},
      {"a point count of 5", "1 1\n0\n1 2 0\n5\n0 0 0 0 0 0 0 0 0 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"a point count of 2", "1 1\n0\n1 2 0\n2\n0 0 0 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"a negative point count", "1 1\n0\n" + pair.substr(0, 16) + "2 1 0\n-4\n", "working: 1/2/g0 (0.5,0.5) |\n"},
      {"group 7", "1 1\n0\n1 2 7\n1\n0 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"group -1", "1 1\n0\n1 2 -1\n1\n0 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"nan", "1 1\n0\n1 2 0\n1\nnan 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"inf", "1 1\n0\n1 2 0\n1\n0 -inf\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"beyond float", "1 1\n0\n1 2 0\n1\n1e39 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"a comma", "1 1\n0\n1 2 0\n1\n0,5 0\n2 1 0\n1\n0 0\n", "working: |\n"},
      {"cut in a curve", good.substr(0, good.size() - 5), "working: 1/2/g0 (0.5,0.5) |\nkey 1: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"
                                                           "key 3: 1/2/g0 (0.5,0.5) | 2/1/g0 (0.25,0.25)\n"},
      {"a huge announced count", "1000000000 1000000000\n0\n" + pair, "working: 2/1/g0 (0.25,0.25) 1/2/g0 (0.5,0.5) |\n"},
      {"a huge point count", "1 1\n0\n1 2 0\n2147483647\n0 0\n", "working: |\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled state shows that the old curves go away even when the text fails at
    // its first number.
    auto st = ThreePairs();  // replaced whatever the text holds
    // True is expected for the undamaged text alone; curves read before a failure stay although
    // the result is false.
    EXPECT_EQ(ReadShapes(*st, c.text), c.text == good);
    EXPECT_EQ(Describe(*st), c.loaded);
  }
}

TEST(ReadShapes, RunningOutOfMemoryLoadsPartOfTheTextAndLeaksNothing) {
  auto st = ThreePairs();
  SaveKey(*st, 3);
  const std::string text = ShapeText(*st);
  auto loaded = NewState();
  // The setup is empty, so the same state is read into again and again, and each run has to
  // replace what an earlier, partly failed run left behind.
  testing::ForEachAllocationFailure([&] {}, [&] { ReadShapes(*loaded, text); },
                                    [&](bool failed) {
                                      if (!failed) {
                                        // The whole text can be expected only from a run in which
                                        // no allocation failed.
                                        EXPECT_EQ(ShapeText(*loaded), ShapeText(*Reversed(*st)));
                                        return;
                                      }
                                      // What was read stays, and new ids keep clear of it.
                                      for (const CurveSets& sets : loaded->keys.lists) {
                                        for (const CurveList* list : {&sets.source, &sets.dest}) {
                                          // Holds for a partial load too; otherwise a curve made
                                          // afterwards could take an id already in use.
                                          for (const Curve& c : *list) EXPECT_LT(c.id, loaded->nextCurveId);
                                        }
                                      }
                                    });
}

// ---- The saved record

constexpr std::uint32_t kWarpClassId = 0x80010096;
constexpr std::uint32_t kTrailer = 0x43646E45;  // "EndC"

// An operator that keeps its shapes in its record as the warp operator does:
// the class id, the host's state, the shape record, the trailer.
class ShapeOp : public Operator {
 public:
  // The base constructor reads the host's state, the body then reads the shape record and the
  // trailer. The class id that Save writes is not read here, so the archive must already stand
  // past it.
  ShapeOp(Registry* registry, CArchive* archive, bool withState) : Operator(registry, archive, nullptr) {
    AddInput("Level", NumberType, FourCC("Leve"), {InpPanelControl(SliderControl), InpDefault(0.5)});
    if (withState) state = std::make_unique<ShapeState>();
    if (archive) {
      // Given a null state, the call still has to move past the record, or the trailer read next
      // would be wrong.
      readWhole = ReadShapeRecord(*archive, state.get());
      trailer = archive->ReadWord();
    }
  }
  // The order of the writes is the order in which loading consumes them. The base's Save is called
  // by its qualified name to put the host's state between the class id and the shapes.
  std::uint32_t Save(CArchive* archive, TagList* tags) override {
    archive->WriteWord(kWarpClassId);
    const std::uint32_t r = Operator::Save(archive, tags);
    WriteShapeRecord(*archive, state.get());
    archive->WriteWord(kTrailer);
    // Just the lowest bit of the base's result is passed on.
    return r & 1;
  }

  std::unique_ptr<ShapeState> state;
  bool readWhole = false;
  std::uint32_t trailer = 0;
};

Operator* MakeWithState(Registry* r, CArchive* a, TagList*) { return new ShapeOp(r, a, true); }
// Shares the class id with the other factory, so one and the same record can be loaded with or
// without a state by changing its registry_id.
Operator* MakeWithoutState(Registry* r, CArchive* a, TagList*) { return new ShapeOp(r, a, false); }

struct ShapeRecord : ::testing::Test {
  Registry withState{&ClassRegistry, "ShapeRecordPlugIn", {RegFactory(&MakeWithState), RegClassId(kWarpClassId)}};
  Registry withoutState{
      &ClassRegistry, "NoShapeStatePlugIn", {RegFactory(&MakeWithoutState), RegClassId(kWarpClassId)}};
  fxtest::OperatorHarness trace{"TraceOp", "TracePlugIn"};
  CPipelineDoc doc;

  std::unique_ptr<ShapeOp> NewOp() {
    auto op = std::make_unique<ShapeOp>(&withState, nullptr, true);
    // 0.75 differs from the input's default of 0.5, so a load that lost the host's state would be
    // noticed.
    auto* level = new Number(0.75);
    op->FindInput("Level")->SetValueAt(level, 2, 1);
    level->Recycle();
    return op;
  }
  FlowRecord RecordOf(Operator& op) {
    FlowRecord record;
    std::string error;
    EXPECT_TRUE(SaveRecord(op, &record, &error)) << error;
    return record;
  }
  // The flow [record, Trace] loaded; Trace must always load.
  LoadedFlow LoadWithTrace(const FlowRecord& record, std::size_t buffer = CArchive::kDefaultBufferSize) {
    MemoryStream out;
    // Trace comes second on purpose: it can load only if the record before it, damaged or not, did
    // not disturb its place in the flow.
    EXPECT_TRUE(WriteFlow(out, {record, RecordOf(trace.Op())}));
    MemoryStream in(out.Bytes());
    LoadedFlow flow = LoadFlow(in, &doc, ClassRegistry, buffer);
    EXPECT_EQ(flow.operators.size(), 2u);
    // EXPECT_EQ does not stop the function, so the size is tested again before indexing.
    if (flow.operators.size() == 2) {
      EXPECT_NE(flow.operators[1].op, nullptr) << flow.operators[1].error;
    }
    return flow;
  }
  // The cast is unchecked and the pointer is dereferenced, so call this only once the flow is
  // known to be complete.
  static ShapeOp& Loaded(const LoadedFlow& flow) { return static_cast<ShapeOp&>(*flow.operators[0].op); }
};

TEST_F(ShapeRecord, HoldsTheClassIdTheHostStateNTheTextAndTheTrailerWithNothingBetween) {
  auto op = NewOp();
  AddPair(*op->state, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}});
  const std::string text = ShapeText(*op->state);
  const Bytes bytes = RecordOf(*op).bytes;

  MemoryStream host;
  {
    CArchive archive(host, CArchive::Mode::Store);
    // The base's Save alone, without class id or shapes, gives the size and the bytes of the
    // host's part. The block ends the archive's life before the stream is read.
    op->Operator::Save(&archive, nullptr);
  }
  const std::size_t state = host.Bytes().size();
  // Class id, host state, N, text, trailer: three words of 4 bytes around two parts of varying
  // size.
  ASSERT_EQ(bytes.size(), 4 + state + 4 + text.size() + 4);
  EXPECT_EQ(WordAt(bytes, 0), kWarpClassId);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(state)), host.Bytes());
  EXPECT_EQ(WordAt(bytes, 4 + state), 58u);
  // The text starts 8 bytes past the host's state's length: 4 for the class id and 4 for N.
  EXPECT_EQ(std::string(bytes.begin() + 8 + static_cast<std::ptrdiff_t>(state), bytes.end() - 4), text);
  EXPECT_EQ(WordAt(bytes, bytes.size() - 4), kTrailer);

  // Without a state: N = 0 and no bytes.
  ShapeOp bare(&withoutState, nullptr, false);
  const Bytes empty = RecordOf(bare).bytes;
  EXPECT_EQ(WordAt(empty, empty.size() - 8), 0u);
  EXPECT_EQ(WordAt(empty, empty.size() - 4), kTrailer);
}

TEST_F(ShapeRecord, LoadsWithOrWithoutAStateWhateverTheArchiveBufferHolds) {
  auto op = NewOp();
  AddPair(*op->state, 1, 2, {{0.5f, 0.25f}, {0.5f, 0.3f}, {0.6f, 0.3f}, {0.6f, 0.4f}}, {{0.25f, 0.5f}});
  AddPair(*op->state, 3, 4, {{0.1f, 0.2f}}, {{0.3f, 0.4f}}, 2);
  SaveKey(*op->state, 7);
  FlowRecord record = RecordOf(*op);
  // From one word up to more than the whole record, so that the end of the buffer falls at every
  // place in the words and in the text.
  for (std::size_t buffer = 4; buffer <= record.bytes.size() + 4; ++buffer) {
    SCOPED_TRACE(buffer);
    for (const char* id : {"ShapeRecordPlugIn", "NoShapeStatePlugIn"}) {
      SCOPED_TRACE(id);
      record.registry_id = id;
      LoadedFlow flow = LoadWithTrace(record, buffer);
      ASSERT_TRUE(flow.Complete()) << flow.error << flow.operators[0].error;
      ShapeOp& loaded = Loaded(flow);
      // Without a state there are no shapes to compare; the right trailer shows that the text was
      // passed over exactly.
      EXPECT_EQ(loaded.trailer, kTrailer);
      EXPECT_EQ(loaded.FindInput("Level")->NumberAt(2), 0.75);
      if (loaded.state) {
        EXPECT_TRUE(loaded.readWhole);
        EXPECT_EQ(Describe(*loaded.state), Describe(*Reversed(*op->state)));
      }
    }
  }
}

TEST_F(ShapeRecord, ADamagedTextOrNLoadsOnAndTheNextOperatorStillLoads) {
  auto op = NewOp();
  AddPair(*op->state, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}});
  const FlowRecord good = RecordOf(*op);
  // 12 is the class id, N and the trailer; 58 is the text of a lone pair.
  const std::size_t state = good.bytes.size() - 12 - 58;
  // Keeps the class id and host state of the good record and puts a new N, text and trailer behind
  // them. N is the text's true length unless n is given.
  auto recordWith = [&](const std::string& text, std::optional<std::uint32_t> n = std::nullopt) {
    FlowRecord r{good.registry_id, Bytes(good.bytes.begin(), good.bytes.begin() + 4 + static_cast<std::ptrdiff_t>(state))};
    PutWord(r.bytes, n.value_or(static_cast<std::uint32_t>(text.size())));
    r.bytes.insert(r.bytes.end(), text.begin(), text.end());
    PutWord(r.bytes, kTrailer);
    return r;
  };
  // The s suffix keeps the length of the literal, so the text with a zero byte in the middle is
  // not cut short there.
  for (const std::string& text : {"1 2\n0\n"s, "-3 -3\n0\n"s, "1 1\n0\n1 2 0\n5\n"s, "1 1\n0\n1 2 0\n1\nnan 0\n"s,
                                  "1 1\n2\n4\n1 2 0\n1\n0 0\n2 1 0\n1\n0 0\n4\n"s, "\xff\xfe\0garbage"s, ""s}) {
    SCOPED_TRACE(text);
    for (const char* id : {"ShapeRecordPlugIn", "NoShapeStatePlugIn"}) {
      FlowRecord damaged = recordWith(text);
      damaged.registry_id = id;
      LoadedFlow flow = LoadWithTrace(damaged);
      // N is right in these records, so the operator loads even though its shapes do not; only
      // readWhole reports the damage.
      ASSERT_TRUE(flow.Complete()) << flow.error << flow.operators[0].error;
      EXPECT_FALSE(Loaded(flow).readWhole);
      EXPECT_EQ(Loaded(flow).trailer, kTrailer);
    }
  }
  // N beyond the record: this operator fails to load, reading no further than its record.
  for (std::uint32_t n : {59u, 1000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    // After N stand 58 bytes of text and 4 of trailer. With N = 59 the text takes one byte of the
    // trailer, leaving 3 where ReadWord needs 4.
    LoadedFlow flow = LoadWithTrace(recordWith(ShapeText(*op->state), n));
    EXPECT_EQ(flow.operators[0].op, nullptr);
    EXPECT_NE(flow.operators[0].error.find("read past the end of the archive"), std::string::npos)
        << flow.operators[0].error;
  }
}

TEST_F(ShapeRecord, SaveFinishesACurveBeingDrawnSoThatItIsKeptPaired) {
  auto op = NewOp();
  ShapeState& st = *op->state;
  AddPair(st, 1, 2, {{0.5f, 0.25f}}, {{0.25f, 0.5f}});
  st.nextCurveId = 3;
  // Saved with one pair, so the check on key 1 after loading shows whether the curve drawn later
  // reached the key too.
  SaveKey(st, 1);
  // The editor's switch pairs the curve that the new-curve tool made.
  st.hooks.switchTool = [](ShapeState& s) {
    if (s.newCurve && s.tool != 10) {
      // Cleared before pairing, so another switch of tools does not pair the same curve again.
      s.newCurve = false;
      PairNewCurve(s);
    }
  };
  st.tool = 10;
  st.newCurve = true;
  Curve* drawn = NewCurve(st);
  AddPoint(*drawn, {0.7f, 0.7f}, -1);
  AddPoint(*drawn, {0.8f, 0.9f}, -1);

  LoadedFlow flow = LoadWithTrace(RecordOf(*op));
  ASSERT_TRUE(flow.Complete()) << flow.error << flow.operators[0].error;
  // Saving left the new-curve tool in the operator's own state, and that change of tool is what
  // lets the hook pair the curve.
  EXPECT_EQ(st.tool, 2);
  const ShapeState& loaded = *Loaded(flow).state;
  EXPECT_TRUE(Loaded(flow).readWhole);
  EXPECT_EQ(loaded.working().source.size(), 2);
  EXPECT_EQ(loaded.keys[1].source.size(), 2);
  EXPECT_TRUE(KeysHoldWorkingPairs(loaded));
  // The drawn curve took id 3 and its partner 4.
  EXPECT_EQ(loaded.nextCurveId, 5);
}

// A stream into fixed storage, so that writing a record allocates nothing of its own.
class FixedStream : public ArchiveStream {
 public:
  // The stream is only written to, so reading reports the end at once.
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  bool Write(const std::uint8_t* data, std::size_t size) override {
    // Compared with the room left, which cannot wrap because used never exceeds the size. A write
    // that does not fit is refused whole and changes nothing.
    if (size > bytes.size() - used) return false;
    std::memcpy(bytes.data() + used, data, size);
    used += size;
    return true;
  }
  std::array<std::uint8_t, 1 << 14> bytes{};
  std::size_t used = 0;
};

TEST(ShapeRecordMemory, RunningOutOfMemoryWritesNZeroAndNoBytes) {
  auto st = ThreePairs();
  SaveKey(*st, 3);
  const std::string text = ShapeText(*st);
  std::unique_ptr<FixedStream> stream;
  std::unique_ptr<CArchive> archive;
  testing::ForEachAllocationFailure(
      [&] {
        // The archive refers to the stream, so it has to go before the stream is replaced.
        archive.reset();
        stream = std::make_unique<FixedStream>();
        archive = std::make_unique<CArchive>(*stream, CArchive::Mode::Store);
      },
      [&] {
        WriteShapeRecord(*archive, st.get());
        // The archive buffers its writes; the check looks at the stream itself, so everything must
        // have arrived there.
        archive->Flush();
      },
      [&](bool failed) {
        // An ASSERT, because WordAt would otherwise read bytes that were never written.
        ASSERT_GE(stream->used, 4u);
        const Bytes out(stream->bytes.begin(), stream->bytes.begin() + static_cast<std::ptrdiff_t>(stream->used));
        const std::size_t n = WordAt(out, 0);
        EXPECT_EQ(out.size(), 4 + n);
        // All or nothing: a text that could not be built completely is recorded as N = 0, never as
        // a shortened text, so N and the bytes after it agree either way.
        EXPECT_EQ(n, failed ? 0u : text.size());
        EXPECT_EQ(std::string(out.begin() + 4, out.end()), failed ? std::string() : text);
      });
}

TEST(ShapeRecordMemory, RunningOutOfMemoryWhileLoadingStillPassesOverTheRecordExactly) {
  auto st = ThreePairs();
  SaveKey(*st, 3);
  Bytes record;
  {
    MemoryStream out;
    {
      CArchive archive(out, CArchive::Mode::Store);
      // The archive closes with the inner block, before the bytes are taken from the stream.
      WriteShapeRecord(archive, st.get());
      archive.WriteWord(kTrailer);
    }
    record = out.Bytes();
  }
  std::unique_ptr<MemoryStream> stream;
  std::unique_ptr<CArchive> archive;
  std::unique_ptr<ShapeState> loaded;
  bool whole = false;
  testing::ForEachAllocationFailure(
      [&] {
        archive.reset();
        stream = std::make_unique<MemoryStream>(record);
        // A buffer of 16 bytes is far smaller than the record, so passing over the text takes many
        // refills.
        archive = std::make_unique<CArchive>(*stream, CArchive::Mode::Load, 16);
        loaded = NewState();
      },
      [&] { whole = ReadShapeRecord(*archive, loaded.get()); },
      [&](bool failed) {
        // The next word must be the trailer even if memory ran out halfway: the N bytes are
        // consumed whether or not the shapes could be built.
        EXPECT_EQ(archive->ReadWord(), kTrailer);
        EXPECT_FALSE(archive->Failed());
        // Running out of memory is reported through the result, not as a failure of the archive.
        EXPECT_EQ(whole, !failed);
        if (!failed) {
          EXPECT_EQ(ShapeText(*loaded), ShapeText(*Reversed(*st)));
        }
      });
}

}  // namespace
}  // namespace meshwarp
