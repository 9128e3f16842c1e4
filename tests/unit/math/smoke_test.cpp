/*
 * Checks that the vector header builds and normalises: 3 / 5 = 0.6.
 */
#include <gtest/gtest.h>
#include "math/vec3.h"
TEST(Smoke, Normalize) { EXPECT_FLOAT_EQ(Normalize({3, 4, 0}).x, 0.6f); }
