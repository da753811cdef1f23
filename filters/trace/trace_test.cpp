#include <gtest/gtest.h>

#include "host/testing/harness.h"

namespace {

TEST(Trace, RendersAFlatImageToZero) {
  fxtest::OperatorHarness trace("TraceOp", "TracePlugIn");
  auto input = fxtest::MakeImage(3, 3, fxtest::Rgba{9, 9, 9, 9});
  trace.Connect("Input", *input);
  fxtest::RunResult result = trace.Run();
  ASSERT_TRUE(result.image) << result.error;
  EXPECT_EQ(fxtest::PixelAt(*result.image, 1, 1), (fxtest::Rgba{0, 0, 0, 0}));
}

}  // namespace
