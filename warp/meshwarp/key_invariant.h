// Test helper: whether every key holds copies of exactly the working pairs.
#pragma once

#include <gtest/gtest.h>

#include "warp/meshwarp/shape_state.h"

namespace meshwarp::testing {

// Every existing key holds, for each working pair, one copy of each of its
// curves with the same id, partner id and group, and nothing else; partners
// in the working set name each other; a key without source curves has no
// destination curves; the current curve is a working curve (of the viewed set
// unless the view changed since it was picked).
::testing::AssertionResult KeysHoldWorkingPairs(const ShapeState& state);

}  // namespace meshwarp::testing
