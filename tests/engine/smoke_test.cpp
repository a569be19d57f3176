/*
 * Steps a fresh test player once and expects frame count 1.
 */
#include <gtest/gtest.h>
#include "support/test_player.h"
TEST(Smoke, Builds) { tavelo::testing::TestPlayer p; p.Step(); EXPECT_EQ(p.player().frameCount(), 1); }
