#include <gtest/gtest.h>
TEST(Tv, Placeholder) {}
