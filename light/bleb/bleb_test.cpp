#include <gtest/gtest.h>
TEST(BlebStub, Nothing) {}
