// libFuzzer target: arbitrary bytes as a shape text, and as the shape record
// of a saved flow. What the reader loads must be within the shapes' limits,
// must write out as a text that reads back whole, and must survive the key
// blend; the record must be passed over exactly with or without a state.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/archive.h"
#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/shape_file.h"

namespace {

using meshwarp::Curve;
using meshwarp::ShapeState;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "shape text fuzz: %s\n", what);
    std::abort();
  }
}

void CheckLoaded(const ShapeState& st) {
  Require(st.keys.highest >= 0 && st.keys.highest <= meshwarp::kMaxKey, "a highest key index out of range");
  for (int i = 0; i <= st.keys.highest; ++i) {
    for (int set : {meshwarp::kSourceSet, meshwarp::kDestSet}) {
      for (const Curve& c : st.keys[i][set]) {
        Require(c.count() == 0 || (c.count() - 1) % 3 == 0, "a point count other than 0 or 3k + 1");
        Require(c.capacity >= c.count(), "a capacity below the point count");
        Require(c.group >= 0 && c.group < meshwarp::kGroupCount, "a group out of range");
        Require(c.id < st.nextCurveId && c.partnerId < st.nextCurveId, "an id at or above the next id");
        for (const meshwarp::CurvePoint& p : c.points) {
          Require(std::isfinite(p.x) && std::isfinite(p.y), "a coordinate that is not finite");
          Require(p.kind == meshwarp::kFree, "a point kind other than free");
        }
      }
    }
  }
}

// The states are made once (each holds the whole key table) and used again:
// reading replaces every curve and key, and nothing else they hold is read.
ShapeState& Read(ShapeState& st, std::string_view text, bool* whole = nullptr) {
  st.keys.current = 1;  // the one view setting that the key blend changes
  const bool w = meshwarp::ReadShapes(st, text);
  if (whole) *whole = w;
  return st;
}

ShapeState& State(int k) {
  static const auto states = [] {
    std::vector<std::unique_ptr<ShapeState>> made;
    for (int i = 0; i < 4; ++i) made.push_back(std::make_unique<ShapeState>());
    return made;
  }();
  return *states[static_cast<std::size_t>(k)];
}

// The record N, text, "EndC" read with and without a state, through a small
// archive buffer; the trailer must be the next word either way.
void CheckRecord(std::string_view text) {
  std::vector<std::uint8_t> record;
  const auto put = [&](std::uint32_t w) {
    for (int k = 0; k < 4; ++k) record.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  };
  put(static_cast<std::uint32_t>(text.size()));
  record.insert(record.end(), text.begin(), text.end());
  put(0x43646E45);
  for (bool withState : {true, false}) {
    MemoryStream stream(record);
    CArchive archive(stream, CArchive::Mode::Load, 7);
    meshwarp::ReadShapeRecord(archive, withState ? &State(3) : nullptr);
    Require(archive.ReadWord() == 0x43646E45 && !archive.Failed(), "the trailer is not where it lies");
    Require(archive.BufferedBytes() + stream.Remaining() == 0, "bytes left after the trailer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ShapeState& loaded = Read(State(0), text);
  CheckLoaded(loaded);

  // What was loaded writes out readable; one more trip reverses the lists
  // again, so the third text equals the first.
  const std::string first = meshwarp::ShapeText(loaded);
  Require(!first.empty(), "no text for a loaded state");
  bool whole = false;
  const ShapeState& again = Read(State(1), first, &whole);
  Require(whole, "a written text that does not read back whole");
  CheckLoaded(again);
  const std::string second = meshwarp::ShapeText(again);
  const ShapeState& third = Read(State(2), second, &whole);
  Require(whole && meshwarp::ShapeText(third) == first, "two trips do not restore the text");

  CheckRecord(text);

  // The loaded keys drive the blend as a render would.
  const int highest = loaded.keys.highest;
  for (int i : {1, highest / 2 + 1, highest, highest + 1}) meshwarp::GoToKey(loaded, i);
  return 0;
}
