/*
 * A default-constructed Settings must have an fps of 60.
 */
#include <gtest/gtest.h>
#include "settings/settings.hpp"
TEST(Smoke, Defaults) { EXPECT_EQ(tcm::Settings{}.fps, 60u); }
