// The shape text of the warp operator, and its place in the operator's saved
// record.
//
// The text is decimal, with a point as the separator whatever the locale,
// and every line ends with a single line feed:
//   "S D\n"   the working source and destination curve counts (always equal)
//   "K\n"     the number of keys that follow
//   per key, in ascending index: "I\n" (1..9999), then S source curves, then
//             D destination curves
//   the S working source curves, then the D working destination curves.
// A curve is "id partner group\n", "count\n", then "x y\n" per point, with six
// decimals ("%f" as the C locale prints it). Point kinds, the picked point
// and the current control point are not stored.
//
// In the saved record the text stands where other operators write their
// zero word, before the "EndC" trailer: a word N, then exactly N bytes of
// text (N = 0: no shapes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/archive.h"
#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

// The longest shape text that is written or read (N is a 32-bit int).
constexpr std::size_t kMaxShapeTextBytes = 0x7FFFFFFF;

// The shape text of the state; empty when it could not be made (memory, or
// longer than kMaxShapeTextBytes). Only the working curves that form pairs
// are written, and every key as copies of exactly those pairs, matched by id
// (a pair that a key lacks is written with its working curve; without pairs
// no key is written), so that the text always reads back whole. A curve is written as the reader accepts it:
// complete segments only, its group within 0..6, a coordinate that is not a
// finite number as 0.
std::string ShapeText(const ShapeState& state);

// Replaces the state's curves and keys with those of the text, keeping the
// view settings (KillAllShapes). Every curve read goes to the front of its
// list, so every list comes back in the reverse of its written order. True
// when everything the text announces was read; otherwise reading stopped at
// the first item missing or out of range (counts that differ, a negative
// count, a point count other than 0 or 3k + 1, a key index outside 1..9999 or
// given twice, a group outside 0..6, a coordinate that is not a finite
// number, a number that does not fit), and what was read before it stays.
// Either way the next curve id is above every id and partner id read.
bool ReadShapes(ShapeState& state, std::string_view text);

// For the operator's Save: finishes a curve being drawn (the pick tool
// becomes current, as a notification does), then writes N and the N bytes of
// the shape text. N is 0, with no bytes, without a state or when the text
// could not be made.
void WriteShapeRecord(CArchive& archive, ShapeState* state);

// For the operator's constructor when loading: reads N and the N bytes,
// and reads the text into the state, or only passes over it without one
// (the trailer that follows is the caller's). The bytes are read in pieces,
// so a damaged N costs no more memory than the archive holds; an archive
// shorter than N fails. True when shapes were read whole.
bool ReadShapeRecord(CArchive& archive, ShapeState* state);

}  // namespace meshwarp
