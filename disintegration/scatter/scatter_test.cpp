#include <gtest/gtest.h>

#include "host/testing/harness.h"

namespace {
TEST(ScatterSmoke, Renders) {
  fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
  auto input = fxtest::TestPicture(64, 48);
  scatter.Connect("Input", *input);
  EXPECT_TRUE(scatter.Run(fxtest::Bands(3)).image);
}
}  // namespace
