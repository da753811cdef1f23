/*
 * Runs the size check over a table of image lists and compares both its answer and the output's
 * bytes, so a picture drawn or left out wrongly also fails.
 */
#include "frame/size_check.h"

#include <gtest/gtest.h>

#include "host/testing/harness.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

TEST(SizeCheck, AnyConnectedImageOfAnotherSizeGivesTheMismatchPicture) {
  auto main = fxtest::MakeImage(6, 4);
  auto same = fxtest::MakeImage(6, 4);
  auto narrower = fxtest::MakeImage(5, 4);
  auto taller = fxtest::MakeImage(6, 5);
  auto picture = fxtest::MakeImage(6, 4);
  fx::SizeMismatchPicture(*picture);
  struct Case {
    const char* name;
    // The pointer arrays behind these lists live as long as `cases`, which is initialised in
    // place; a list copied out would not keep them alive.
    std::initializer_list<const Image*> others;
    bool mismatch;
  };
  const Case cases[] = {
      {"same size", {same.get()}, false},
      {"unconnected", {nullptr}, false},
      {"same and unconnected", {same.get(), nullptr}, false},
      {"narrower", {narrower.get()}, true},
      {"taller after an unconnected one", {nullptr, taller.get()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = fxtest::MakeImage(6, 4, fxtest::Rgba{1, 2, 3, 4});
    const auto before = fxtest::Bytes(*output);
    EXPECT_EQ(fx::ShowSizeMismatch(*output, *main, c.others), c.mismatch);
    EXPECT_EQ(fxtest::Bytes(*output), c.mismatch ? fxtest::Bytes(*picture) : before);
  }
}

}  // namespace
