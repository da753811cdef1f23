#include <gtest/gtest.h>
TEST(VortexStub, Nothing) {}
