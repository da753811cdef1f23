/*
 * Compares the keys of a ShapeState with its working curves for use in tests. It first checks the
 * working sets themselves, then reduces each set to a map from id to partner id and group, holding
 * paired curves only. Each existing key must reduce to the same two maps. The first breach ends
 * the check with a message that names it.
 */
#include "warp/meshwarp/key_invariant.h"

#include <map>
#include <set>
#include <tuple>

#include "warp/meshwarp/curve_pairs.h"

namespace meshwarp::testing {

namespace {

using Copies = std::map<int, std::tuple<int, int>>;  // id -> (partner id, group)

// The curves of `set` that belong to a working pair.
Copies PairedCurves(const CurveSets& working, int set) {
  Copies out;
  for (const Curve& c : working[set]) {
    // Curves without a partner are left out, so a key that holds one fails the comparison.
    if (FindPartner(working[1 - set], c)) out[c.id] = {c.partnerId, c.group};
  }
  return out;
}

}  // namespace

::testing::AssertionResult KeysHoldWorkingPairs(const ShapeState& state) {
  const CurveSets& working = state.working();
  // One set for both lists: an id may not occur in the source and again in the destination curves.
  std::set<int> ids;
  for (int set : {kSourceSet, kDestSet}) {
    for (const Curve& c : working[set]) {
      if (!ids.insert(c.id).second) return ::testing::AssertionFailure() << "working id " << c.id << " twice";
      const Curve* partner = FindPartner(working[1 - set], c);
      if (partner && c.partnerId != partner->id) {
        return ::testing::AssertionFailure() << "curve " << c.id << " names " << c.partnerId << ", not its partner "
                                             << partner->id;
      }
    }
  }
  if (state.current && !working.source.Contains(state.current) && !working.dest.Contains(state.current)) {
    return ::testing::AssertionFailure() << "the current curve is not a working curve";
  }
  const Copies expected[2] = {PairedCurves(working, kSourceSet), PairedCurves(working, kDestSet)};
  for (int i = 1; i <= kMaxKey; ++i) {
    const CurveSets& key = state.keys[i];
    // A key exists when it has source curves, so an empty source side is accepted as long as the
    // destination side is empty too.
    if (key.source.empty()) {
      if (!key.dest.empty()) return ::testing::AssertionFailure() << "key " << i << " has only destination curves";
      continue;
    }
    if (i > state.keys.highest) return ::testing::AssertionFailure() << "key " << i << " beyond the highest index";
    for (int set : {kSourceSet, kDestSet}) {
      Copies held;
      for (const Curve& c : key[set]) {
        // The map would silently merge a repeated id, so duplicates are caught before the entry is
        // written.
        if (held.count(c.id)) return ::testing::AssertionFailure() << "key " << i << " holds " << c.id << " twice";
        held[c.id] = {c.partnerId, c.group};
      }
      if (held != expected[set]) {
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << "key " << i << " set " << set << " holds";
        for (const auto& [id, v] : held) r << " " << id << "/" << std::get<0>(v) << "/g" << std::get<1>(v);
        r << "; the working pairs are";
        for (const auto& [id, v] : expected[set]) r << " " << id << "/" << std::get<0>(v) << "/g" << std::get<1>(v);
        return r;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace meshwarp::testing
