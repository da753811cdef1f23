// Curve pairs, key frames and the one-level undo of the warp operator.
//
// A pair is a source curve s and a destination curve d that name each other
// as partners. The key table keeps, per key index, copies of the working
// pairs: every existing key holds the same ids, partner ids and groups as the
// working pairs (the shape file and the blend rely on it). Every command here
// keeps that so; one whose allocations fail changes nothing. Two commands
// keep it by copying more or less than the working lists hold:
// - saving a key copies only the working curves that have their partner, so
//   a curve still being drawn stays out of the keys until it is paired;
// - "Undo" brings every key in line with the restored pairs: it adds the
//   pairs a key lacks, drops the curves of pairs no longer restored, and gives
//   the key's curves the groups of the working curves, so that a regrouping
//   undone is undone in the keys as well.
#pragma once

#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

// The curve of `list` whose partner id is the curve's id.
Curve* FindPartner(CurveList& list, const Curve& curve);
const Curve* FindPartner(const CurveList& list, const Curve& curve);

// Key index i belongs to the time (i - 1) / 2.
constexpr double KeyTime(int i) { return (i - 1) * 0.5; }

// ---- Keys (index 0 stands for the working set; false means failure) ----

void FreeKeyLists(ShapeState& state, int i);
// Copies key `from` into the empty key `to`.
bool CopyKeyLists(ShapeState& state, int from, int to);
// Key i := copies of the working pairs, the unpaired curves left out (no key
// when there are no pairs).
bool SaveKey(ShapeState& state, int i);
bool DeleteKey(ShapeState& state, int i);
// The nearest existing key from i on (forward) or back to 1; 0 when none, or
// when i lies outside 1 .. highest.
int FindKey(const ShapeState& state, int i, bool forward);
// Goes to key i: the working set becomes the key's shapes or the blend of the
// keys around it, and the undo snapshot is retaken.
bool GoToKey(ShapeState& state, int i);
bool InterpolateKeys(ShapeState& state, int i);
// Working set := key n + x (key m - key n), point by point; unchanged when a
// curve of key n has no match in key m.
bool BlendKeys(ShapeState& state, int n, int m, float x);
// "][<< Last Key" and "Next Key >>][": goes to the neighbouring key and returns
// its index, 0 when there is none.
int StepKey(ShapeState& state, bool forward);

// ---- Pair commands ----

// A new empty curve at the front of the viewed list, made current; none when
// it cannot be allocated.
Curve* NewCurve(ShapeState& state);
// Gives the curve of working set `set`, just drawn, a partner in the other
// set and the pair to every key; false (nothing changed) when it has a
// partner already or memory ran out.
bool PairCurve(ShapeState& state, Curve& drawn, int set);
// PairCurve of the curve at the front of the viewed list.
bool PairNewCurve(ShapeState& state);
// Deletes the current curve, its partner, and the pair in every key.
void DeleteCurvePair(ShapeState& state);
// In key i (0: the working set), deletes the curve with that id in `set` and
// its partner.
void DeletePairInKey(ShapeState& state, int i, int id, int set);
bool AddPairToKeys(ShapeState& state, const Curve& source, const Curve& dest);
void RemovePairFromKeys(ShapeState& state, int sourceId, int destId);
// Overwrites the curve's copy in every key of its set with the curve.
void CopyThrough(ShapeState& state, const Curve& curve, int set);
// "Copy All Through S" (set 0) and "Copy All Through D" (set 1).
void CopyAllThrough(ShapeState& state, int set);
void MakeDestLikeSource(ShapeState& state);
void MakeSourceLikeDest(ShapeState& state);
void PickedToGroup(ShapeState& state);
// Splits the current pair at the picked point of the current curve, in the
// working set and in every key; the first piece of the viewed set becomes
// current.
bool SplitCurvePair(ShapeState& state);

// ---- Undo ----

// Clones the working set into the snapshot when it is due, and keeps the
// curve (when given) as it is before the edit that follows.
void TakeUndoSnapshot(ShapeState& state, const Curve* curve);
// "Undo": the working set and the snapshot change places, and the keys follow
// the restored pairs, their ids and their groups.
void UndoShapes(ShapeState& state);

}  // namespace meshwarp
