// The main of every test program. New images are filled with kPoisonByte,
// so that the tests find the pixels an operator leaves unwritten; a normal
// render leaves them as allocated.
#include <gtest/gtest.h>

#include "host/operator.h"

int main(int argc, char** argv) {
  host::testing::SetNewImageFill(kPoisonByte);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
