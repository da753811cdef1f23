/*
 * Keeps the source and destination curves of a shape paired, in the working set and in the
 * numbered keys. Slot 0 of the keys is the working set; keys start at 1. A pair has the same two
 * ids in every key, so commands act on the current curve and then find its copies by id. Changes
 * that may run out of memory build their copies first and swap or push them in afterwards. Moving
 * to a key blends the neighbouring keys into the working set and renews the undo snapshot, from
 * which an undo restores the pairs and brings the keys back in line.
 */
#include "warp/meshwarp/curve_pairs.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace meshwarp {

namespace {

// Slot 0 is left out on purpose: saving, deleting or going to a key must not reach the working set
// through this check.
bool InRange(int i) { return i >= 1 && i <= kMaxKey; }

// Gives null when nothing matches. A caller that removes the match must search again from the
// start, not go on with an iterator.
template <typename Pred>
Curve* FindFirst(CurveList& list, Pred pred) {
  for (Curve& c : list) {
    if (pred(c)) return &c;
  }
  return nullptr;
}

// Appends copies of every curve of `from` (of its pairs only, with `pairs`)
// to `into`; on failure `into` is left empty.
bool CopyList(const CurveList& from, const CurveList* pairs, CurveList& into) {
  // The target has to be empty on entry, because a failure clears all of it and not just the
  // copies added here.
  for (const Curve& c : from) {
    if (pairs && !FindPartner(*pairs, c)) continue;
    CurvePtr copy = CopyCurve(c);
    if (!copy) {
      into.Clear();
      return false;
    }
    into.PushBack(std::move(copy));
  }
  return true;
}

// With pairsOnly each list is filtered against the other, so a curve still being drawn, which has
// no partner, is left out.
bool CopySets(const CurveSets& from, CurveSets& into, bool pairsOnly = false) {
  if (CopyList(from.source, pairsOnly ? &from.dest : nullptr, into.source) &&
      CopyList(from.dest, pairsOnly ? &from.source : nullptr, into.dest)) {
    return true;
  }
  into.source.Clear();
  into.dest.Clear();
  return false;
}

// Whether the set holds a curve with that id whose partner is in the other set.
bool HoldsPairedCurve(const CurveSets& sets, int set, int id) {
  // The sets are numbered 0 and 1, so 1 - set is the opposite side.
  const Curve* c = FindCurveById(sets[set], id);
  return c && FindPartner(sets[1 - set], *c);
}

// Frees a curve taken out of the working set; a current curve that goes is
// forgotten.
void Drop(ShapeState& state, CurvePtr c) {
  // The argument owns the curve and frees it on return, so the comparison with the current curve
  // has to happen here, before the pointer dangles.
  if (c && c.get() == state.current) state.current = nullptr;
}

// A key whose source list emptied no longer exists: its destination list goes too.
void SettleKey(ShapeState& state, int i) {
  // The working set is exempt: it may hold destination curves without a source, such as one being
  // drawn in the destination view.
  if (i >= 1 && state.keys[i].source.empty()) state.keys[i].dest.Clear();
}

// Cannot fail half way, as the curves are already made. Freeing slot 0 also forgets the current
// curve, which points into the old lists; afterwards the caller's sets are empty.
void InstallWorking(ShapeState& state, CurveSets& sets) {
  FreeKeyLists(state, 0);
  swap(state.working().source, sets.source);
  swap(state.working().dest, sets.dest);
}

bool CopyKeyToWorking(ShapeState& state, int n) {
  CurveSets copy;
  if (!CopySets(state.keys[n], copy)) return false;
  InstallWorking(state, copy);
  return true;
}

// Curve a + x (b - a), on the point count of the longer of the two; the
// point kinds are those of the longer (of a when the counts are equal).
CurvePtr BlendCurve(const Curve& a, const Curve& b, float x) {
  std::optional<std::vector<CurvePoint>> refined;
  // The shorter curve is refined to the count of the longer. With 4 points in a and 7 in b, pa is
  // the refined a, pb is b itself, and the result has 7 points.
  if (a.count() != b.count()) {
    refined = EqualisePoints(b, a);
    if (!refined) return nullptr;
  }
  const bool aLonger = a.count() >= b.count();
  const std::vector<CurvePoint>& pa = aLonger ? a.points : *refined;
  // With equal counts aLonger is true but nothing was refined, so the second test is needed before
  // reading the optional.
  const std::vector<CurvePoint>& pb = aLonger && refined ? *refined : b.points;
  CurvePtr c = CopyCurve(aLonger ? a : b);
  if (!c) return nullptr;
  // The copy may come from b, but the result stands for a, and its pair link must match the other
  // blended curves.
  c->group = a.group;
  c->id = a.id;
  c->partnerId = a.partnerId;
  for (std::size_t k = 0; k < c->points.size(); ++k) {
    // x = 0 gives a and x = 1 gives b; between 0.2 and 0.6, x = 0.25 gives 0.3.
    c->points[k].x = pa[k].x + x * (pb[k].x - pa[k].x);
    c->points[k].y = pa[k].y + x * (pb[k].y - pa[k].y);
  }
  return c;
}

// Makes the partner of the current curve on side `into` a copy of the current
// pair's other curve, keeping its id; only the working set changes.
void MakeLike(ShapeState& state, int into) {
  Curve* current = state.current;
  if (!current || !state.viewed().Contains(current)) return;
  CurveSets& w = state.working();
  Curve* partner = FindPartner(state.other(), *current);
  if (!partner) return;
  // When the viewed side is the one to change, the current curve is replaced and its partner is
  // the model; otherwise it is the other way round.
  Curve* model = state.view == into ? partner : current;
  Curve* replaced = state.view == into ? current : partner;
  // Cloned before anything is removed, so a failure leaves the pair intact. The replaced id is
  // passed on, so the pair can still be found in the keys.
  CurvePtr clone = CloneCurve(*model, true, false, replaced->id, state.nextCurveId);
  if (!clone) return;
  Curve* made = clone.get();
  Drop(state, w[into].Take(replaced));
  w[into].PushFront(std::move(clone));
  // Drop has just cleared the current curve if it was the replaced one; the new curve takes over
  // that role.
  if (state.view == into) state.current = made;
}

}  // namespace

// Follows the link from the far side: it looks for the curve that names this one as partner and
// does not read curve.partnerId.
Curve* FindPartner(CurveList& list, const Curve& curve) {
  for (Curve& c : list) {
    if (c.partnerId == curve.id) return &c;
  }
  return nullptr;
}

const Curve* FindPartner(const CurveList& list, const Curve& curve) {
  for (const Curve& c : list) {
    if (c.partnerId == curve.id) return &c;
  }
  return nullptr;
}

// ---- Keys ----

void FreeKeyLists(ShapeState& state, int i) {
  if (i < 0 || i > kMaxKey) return;
  state.keys[i].source.Clear();
  state.keys[i].dest.Clear();
  // The current curve lives in the working set and would dangle.
  if (i == 0) state.current = nullptr;
}

bool CopyKeyLists(ShapeState& state, int from, int to) {
  if (from < 0 || from > kMaxKey || to < 0 || to > kMaxKey) return false;
  if (from == to) return true;
  CurveSets& target = state.keys[to];
  // Does not overwrite: a caller has to free the target first.
  if (!target.source.empty() || !target.dest.empty()) return false;
  return CopySets(state.keys[from], target);
}

bool SaveKey(ShapeState& state, int i) {
  if (!InRange(i)) return false;
  CurveSets copy;
  // Copies before the old key is freed, so a failure keeps the old contents. Unpaired curves are
  // not saved; a working set without pairs therefore leaves the key empty.
  if (!CopySets(state.working(), copy, true)) return false;
  FreeKeyLists(state, i);
  swap(state.keys[i].source, copy.source);
  swap(state.keys[i].dest, copy.dest);
  state.keys.highest = std::max(state.keys.highest, i);
  return true;
}

// The highest key number is not lowered, so it is an upper bound, and loops up to it must skip
// keys that do not exist.
bool DeleteKey(ShapeState& state, int i) {
  if (!InRange(i)) return false;
  FreeKeyLists(state, i);
  return true;
}

// The search includes i itself, and 0 means none. With keys 1 and 4, key 2 gives 4 forward and 1
// backward. A start above the highest key gives 0 in both directions, so backward callers clamp it
// first.
int FindKey(const ShapeState& state, int i, bool forward) {
  if (!InRange(i) || i > state.keys.highest) return 0;
  if (forward) {
    for (int k = i; k <= state.keys.highest; ++k) {
      if (state.keys.Exists(k)) return k;
    }
  } else {
    for (int k = i; k >= 1; --k) {
      if (state.keys.Exists(k)) return k;
    }
  }
  return 0;
}

bool GoToKey(ShapeState& state, int i) {
  if (!InRange(i)) return false;
  state.keys.current = i;
  InterpolateKeys(state, i);
  // Without this flag a call with a null curve would do nothing; with it, the snapshot is taken
  // anew from the shapes just installed.
  state.undo.needed = true;
  TakeUndoSnapshot(state, nullptr);
  return true;
}

bool InterpolateKeys(ShapeState& state, int i) {
  if (!InRange(i)) return false;
  const int count = state.keys.Count();
  // Without keys the working set is simply kept, and that counts as success.
  if (count == 0) return true;
  if (count == 1) {
    const int only = FindKey(state, 1, true);
    return only != 0 && CopyKeyToWorking(state, only);
  }
  // n is the nearest key at or before i, m the nearest after it. With keys 1 and 4 and i = 2, x =
  // 1/3. On key 1 itself x is 0, so the blend gives its positions but may have more points, when a
  // curve in key 4 is longer.
  const int n = FindKey(state, std::min(i, state.keys.highest), false);
  const int m = i < kMaxKey ? FindKey(state, i + 1, true) : 0;
  if (n != 0 && m != 0) {
    float x = static_cast<float>(i - n) / static_cast<float>(m - n);
    // Eases in and out while keeping 0, 1/2 and 1 fixed; 1/3 becomes 7/27, about 0.26.
    if (state.timeFair) x = x * x * (3.0f - 2.0f * x);
    return BlendKeys(state, n, m, x);
  }
  // Before the first key or after the last there is nothing to blend, so the nearest key is held.
  if (n != 0) return CopyKeyToWorking(state, n);
  if (m != 0) return CopyKeyToWorking(state, m);
  return false;
}

bool BlendKeys(ShapeState& state, int n, int m, float x) {
  if (!InRange(n) || !InRange(m)) return false;
  CurveSets blended;
  for (int set : {kSourceSet, kDestSet}) {
    for (const Curve& a : state.keys[n][set]) {
      const Curve* b = FindCurveById(state.keys[m][set], a.id);
      // Curves are matched by id. One that key m lacks ends the blend with the working set
      // untouched; one that only m has is left out.
      if (!b) return false;
      CurvePtr c = BlendCurve(a, *b, x);
      if (!c) return false;
      blended[set].PushBack(std::move(c));
    }
  }
  InstallWorking(state, blended);
  return true;
}

int StepKey(ShapeState& state, bool forward) {
  // Starts one past the current number, so that the current key is not found again. With keys 1
  // and 4 and current 9, stepping back starts at min(8, 4) and finds 4. A result of 0 means
  // nothing moved.
  const int current = state.keys.current;
  const int d = forward ? FindKey(state, current + 1, true)
                        : FindKey(state, std::min(current - 1, state.keys.highest), false);
  if (d != 0) GoToKey(state, d);
  return d;
}

// ---- Pair commands ----

Curve* NewCurve(ShapeState& state) {
  CurvePtr c = NewCurveRecord(state.currentGroup, state.nextCurveId);
  if (!c) return nullptr;
  Curve* made = c.get();
  // Goes into the viewed side alone; the partner comes later, through PairCurve.
  state.viewed().PushFront(std::move(c));
  state.current = made;
  return made;
}

bool PairCurve(ShapeState& state, Curve& drawn, int set) {
  CurveList& other = state.working()[1 - set];
  // False therefore means either that a partner is already there or that memory ran out; in both
  // cases nothing has changed.
  if (FindPartner(other, drawn)) return false;
  // Cloning links the drawn curve to its new partner, so the old link is kept for the way back.
  const int oldPartner = drawn.partnerId;
  CurvePtr clone = CloneCurve(drawn, true, true, -1, state.nextCurveId);
  if (!clone) return false;
  Curve* partner = clone.get();
  other.PushFront(std::move(clone));
  const Curve& source = set == kSourceSet ? drawn : *partner;
  const Curve& dest = set == kSourceSet ? *partner : drawn;
  if (!AddPairToKeys(state, source, dest)) {
    // Takes the partner out again, which frees it, so that the working set does not hold a pair
    // that the keys lack.
    other.Take(partner);
    drawn.partnerId = oldPartner;
    return false;
  }
  state.undo.needed = true;
  return true;
}

bool PairNewCurve(ShapeState& state) {
  // Relies on NewCurve putting the latest curve at the front of the viewed list.
  Curve* drawn = state.viewed().front();
  return drawn && PairCurve(state, *drawn, state.view);
}

void DeleteCurvePair(ShapeState& state) {
  Curve* current = state.current;
  if (!current || !state.viewed().Contains(current)) return;
  Curve* partner = FindPartner(state.other(), *current);
  // The ids are read now because both curves are freed before the keys are searched; -1 stands for
  // a missing partner.
  const int currentId = current->id;
  const int partnerId = partner ? partner->id : -1;
  Drop(state, state.other().Take(partner));
  Drop(state, state.viewed().Take(current));
  state.current = nullptr;
  if (state.view == kSourceSet) {
    RemovePairFromKeys(state, currentId, partnerId);
  } else {
    RemovePairFromKeys(state, partnerId, currentId);
  }
}

void DeletePairInKey(ShapeState& state, int i, int id, int set) {
  if (i < 0 || i > kMaxKey || i > state.keys.highest) return;
  CurveSets& key = state.keys[i];
  Curve* c = FindCurveById(key[set], id);
  if (!c) return;
  // Both halves have to be present in the key, otherwise neither is removed. Slot 0 is allowed
  // here, which is how SplitCurvePair uses it.
  Curve* partner = FindCurveById(key[1 - set], c->partnerId);
  if (!partner) return;
  Drop(state, key[1 - set].Take(partner));
  Drop(state, key[set].Take(c));
  SettleKey(state, i);
}

bool AddPairToKeys(ShapeState& state, const Curve& source, const Curve& dest) {
  // All copies are made first, so that a failure leaves every key as it was.
  CurveList sources;
  CurveList dests;
  for (int i = 1; i <= state.keys.highest; ++i) {
    if (!state.keys.Exists(i)) continue;
    CurvePtr s = CopyCurve(source);
    CurvePtr d = CopyCurve(dest);
    if (!s || !d) return false;
    sources.PushBack(std::move(s));
    dests.PushBack(std::move(d));
  }
  // Visits the same keys in the same order as the first loop, so there is one prepared copy for
  // each. Pushing a curve into an existing key does not change which keys exist.
  for (int i = 1; i <= state.keys.highest; ++i) {
    if (!state.keys.Exists(i)) continue;
    state.keys[i].source.PushFront(sources.Take(sources.front()));
    state.keys[i].dest.PushFront(dests.Take(dests.front()));
  }
  return true;
}

void RemovePairFromKeys(ShapeState& state, int sourceId, int destId) {
  for (int i = 1; i <= state.keys.highest; ++i) {
    CurveSets& key = state.keys[i];
    // The curve taken out is not stored, so it is freed right here. The loop starts at 1 and
    // leaves the working set to the caller.
    key.source.Take(FindCurveById(key.source, sourceId));
    key.dest.Take(FindCurveById(key.dest, destId));
    SettleKey(state, i);
  }
}

void CopyThrough(ShapeState& state, const Curve& curve, int set) {
  for (int i = 1; i <= state.keys.highest; ++i) {
    if (!state.keys.Exists(i)) continue;
    CurveList& list = state.keys[i][set];
    Curve* copy = FindCurveById(list, curve.id);
    if (!copy) continue;
    if (copy->count() == curve.count()) {
      // With equal counts only the points are overwritten, so the key's copy keeps its own group
      // and link. With a different count the whole record is replaced, and if that copy fails the
      // key keeps its old curve.
      std::copy(curve.points.begin(), curve.points.end(), copy->points.begin());
    } else if (CurvePtr replacement = CopyCurve(curve)) {
      list.Replace(copy, std::move(replacement));
    }
  }
}

void CopyAllThrough(ShapeState& state, int set) {
  for (const Curve& c : state.working()[set]) CopyThrough(state, c, set);
}

void MakeDestLikeSource(ShapeState& state) { MakeLike(state, kDestSet); }

void MakeSourceLikeDest(ShapeState& state) { MakeLike(state, kSourceSet); }

void PickedToGroup(ShapeState& state) {
  Curve* current = state.current;
  if (!current || !state.viewed().Contains(current)) return;
  Curve* partner = FindPartner(state.other(), *current);
  const int group = state.currentGroup;
  const auto regroup = [group](Curve* c) {
    if (c) c->group = group;
  };
  regroup(current);
  regroup(partner);
  for (int i = 1; i <= state.keys.highest; ++i) {
    if (!state.keys.Exists(i)) continue;
    // Each half is found by its own id on its own side, so the copies in the keys change group
    // together with the working pair.
    regroup(FindCurveById(state.keys[i][state.view], current->id));
    if (partner) regroup(FindCurveById(state.keys[i][1 - state.view], partner->id));
  }
}

bool SplitCurvePair(ShapeState& state) {
  Curve* c = state.current;
  if (!c || !state.viewed().Contains(c)) return false;
  Curve* p = FindPartner(state.other(), *c);
  if (!p || c->pickedPoint < 0) return false;
  // A picked handle splits at its anchor.
  const int at = (c->pickedPoint + 1) / 3 * 3;
  const int count = c->count();
  // At an end anchor one piece would have no segment. Of a curve with 7 points only anchor 3 can
  // be split.
  if (at <= 0 || at >= count - 1) return false;

  float before = 0.0f;
  for (int s = 0; s < at; s += 3) before += SegmentLength(*c, s);
  const float total = CurveLength(*c);
  // The length before the cut as a share of the whole: segments of length 1 and 3 give 0.25. A
  // curve without length gives 0 instead of a division by zero.
  const float x = total > 0.0f ? before / total : 0.0f;
  // Every curve of the pair, here and in the keys, is cut at the point when
  // it has the current curve's point count, else at the length fraction.
  const auto cut = [&](const Curve& k) { return SplitCurveAt(k, x, true, count, at); };

  const Curve& source = state.view == kSourceSet ? *c : *p;
  const Curve& dest = state.view == kSourceSet ? *p : *c;
  // The second loop below frees both curves, so their ids must be copied and the references not
  // used there.
  const int sourceId = source.id;
  const int destId = dest.id;

  struct Split {
    int key;
    CurvePieces source;
    CurvePieces dest;
  };
  std::vector<Split> splits;
  // Cutting and growing the vector can throw, but up to here nothing has been changed, so
  // returning is enough.
  try {
    splits.push_back({0, cut(source), cut(dest)});
    for (int i = 1; i <= state.keys.highest; ++i) {
      if (!state.keys.Exists(i)) continue;
      const Curve* ks = FindCurveById(state.keys[i].source, sourceId);
      const Curve* kd = FindCurveById(state.keys[i].dest, destId);
      if (!ks || !kd) break;
      splits.push_back({i, cut(*ks), cut(*kd)});
    }
  } catch (const std::exception&) {
    return false;
  }
  for (const Split& s : splits) {
    if (!s.source.first || !s.dest.first) return false;
  }

  // The same four ids serve every key, so the new pairs match across keys. If the next id is 10,
  // the source pieces are 10 and 11 and the destination pieces 12 and 13, with 10 linked to 12 and
  // 11 to 13.
  const int ids[4] = {state.nextCurveId, state.nextCurveId + 1, state.nextCurveId + 2, state.nextCurveId + 3};
  state.nextCurveId += 4;
  Curve* firstViewed = nullptr;
  for (Split& s : splits) {
    s.source.first->id = ids[0];
    s.source.second->id = ids[1];
    s.dest.first->id = ids[2];
    s.dest.second->id = ids[3];
    s.source.first->partnerId = ids[2];
    s.source.second->partnerId = ids[3];
    s.dest.first->partnerId = ids[0];
    s.dest.second->partnerId = ids[1];
    // Read before the piece is moved into its list; moving the owner does not move the curve, so
    // the pointer stays good.
    if (s.key == 0) firstViewed = state.view == kSourceSet ? s.source.first.get() : s.dest.first.get();
    DeletePairInKey(state, s.key, sourceId, kSourceSet);
    CurveSets& key = state.keys[s.key];
    // The second piece is pushed before the first, so the first ends up in front.
    key.source.PushFront(std::move(s.source.second));
    key.source.PushFront(std::move(s.source.first));
    key.dest.PushFront(std::move(s.dest.second));
    key.dest.PushFront(std::move(s.dest.first));
  }
  // Set at the end, because removing the old pair from slot 0 cleared the current curve.
  state.current = firstViewed;
  return true;
}

// ---- Undo ----

void TakeUndoSnapshot(ShapeState& state, const Curve* curve) {
  UndoSnapshot& undo = state.undo;
  // Works in two steps: a full copy of the working set when one is due, then, if a curve is given,
  // an update of that one curve inside the snapshot.
  if (undo.needed) {
    CurveSets snapshot;
    const bool copied = CopySets(state.working(), snapshot);
    swap(undo.lists.source, snapshot.source);
    swap(undo.lists.dest, snapshot.dest);
    // The cached curve pointed into the old lists, which are freed when this block ends.
    undo.copy = nullptr;
    undo.copyId = -1;
    // On failure the snapshot stays empty (nothing to undo) and is due again.
    if (!copied) return;
    undo.needed = false;
  }
  if (!curve) return;
  // Repeated calls for the same curve reuse the cached pointer and skip the search by id.
  if (!undo.copy || curve->id != undo.copyId) {
    undo.copy = FindCurveById(undo.lists.source, curve->id);
    if (!undo.copy) undo.copy = FindCurveById(undo.lists.dest, curve->id);
    if (!undo.copy) return;
    undo.copyId = curve->id;
  }
  try {
    undo.copy->points = curve->points;
  } catch (const std::exception&) {
    return;
  }
  // Only ever grows, so a shorter curve does not lower it.
  undo.copy->capacity = std::max(undo.copy->capacity, curve->capacity);
}

void UndoShapes(ShapeState& state) {
  UndoSnapshot& undo = state.undo;
  if (undo.lists.source.empty() || undo.lists.dest.empty()) return;
  // This can change the working set, for example by dropping an empty curve being drawn, so it
  // comes before the keys are compared.
  SelectPickTool(state);

  // The keys follow the restored pairs by id. Copies of the pairs that a key
  // lacks are made first, so that a failure leaves everything as it was.
  const CurveSets& restored = undo.lists;
  struct Additions {
    int key;
    CurveSets pairs;
  };
  std::vector<Additions> additions;
  try {
    for (int i = 1; i <= state.keys.highest; ++i) {
      if (!state.keys.Exists(i)) continue;
      const CurveSets& key = state.keys[i];
      // Each existing key gets an entry even if it lacks nothing, since the last loop also removes
      // curves and restores groups through it.
      Additions& add = additions.emplace_back(Additions{i, {}});
      for (const Curve& s : restored.source) {
        const Curve* d = FindPartner(restored.dest, s);
        // If just one half is missing, the pair is copied whole; the half still in the key is
        // removed later as stale.
        if (!d || (FindCurveById(key.source, s.id) && FindCurveById(key.dest, d->id))) continue;
        CurvePtr cs = CopyCurve(s);
        CurvePtr cd = CopyCurve(*d);
        if (!cs || !cd) return;
        add.pairs.source.PushBack(std::move(cs));
        add.pairs.dest.PushBack(std::move(cd));
      }
    }
  } catch (const std::exception&) {
    return;
  }

  // After the swaps the undo lists, and so the name restored, hold the shapes that were undone.
  // The new snapshot below replaces them with a copy of the restored state, so a second undo does
  // not bring the undone shapes back.
  swap(state.working().source, undo.lists.source);
  swap(state.working().dest, undo.lists.dest);
  // The current curve belonged to the lists just swapped out, which the new snapshot frees.
  state.current = nullptr;
  undo.needed = true;
  TakeUndoSnapshot(state, nullptr);

  const CurveSets& w = state.working();
  for (Additions& add : additions) {
    CurveSets& key = state.keys[add.key];
    for (int set : {kSourceSet, kDestSet}) {
      // A curve goes when the working set has no such pair, or when a fresh
      // copy of its pair comes in.
      const auto stale = [&](const Curve& k) {
        // The second test prevents two curves with the same id in one key.
        return !HoldsPairedCurve(w, set, k.id) || FindCurveById(add.pairs[set], k.id);
      };
      while (Curve* k = FindFirst(key[set], stale)) key[set].Take(k);
      // The lookup cannot be null here: curves that the working set lacks were removed by the loop
      // above. Surviving curves keep the key's own points and take just the restored group.
      for (Curve& k : key[set]) k.group = FindCurveById(w[set], k.id)->group;
      while (!add.pairs[set].empty()) key[set].PushFront(add.pairs[set].Take(add.pairs[set].front()));
    }
    SettleKey(state, add.key);
  }
}

}  // namespace meshwarp
