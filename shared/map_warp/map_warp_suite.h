// Tests that every map-warp operator passes, compiled into each operator's
// test program and instantiated there with the operator's module:
//
//   INSTANTIATE_TEST_SUITE_P(Bleb, MapWarpSuite,
//                            ::testing::Values(fxtest::WarpOperator{"BlebOp", "BlebPlugIn", &Busy}),
//                            fxtest::WarpOperatorName);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/testing/harness.h"

namespace fxtest {

struct WarpOperator {
  const char* module;       // "BlebOp"
  const char* registry_id;  // "BlebPlugIn"
  // Settings that move the picture everywhere.
  void (*busy)(OperatorHarness& op);
};

std::string WarpOperatorName(const ::testing::TestParamInfo<WarpOperator>& info);

// The input resampled through a map as the operators resample (X, Y
// row-major, W x H each; the edge mode as the fill mode).
ImagePtr ResampleThrough(const Image& input, const float* x, const float* y, int fill_mode);

// The largest difference of any byte of two images of one size.
int LargestDifference(const Image& a, const Image& b);

class MapWarpSuite : public ::testing::TestWithParam<WarpOperator> {
 protected:
  OperatorHarness Make() const { return OperatorHarness(GetParam().module, GetParam().registry_id); }
  // Runs and expects a whole picture.
  static ImagePtr Render(OperatorHarness& op, const RunOptions& options);
};

}  // namespace fxtest
