/*
 * Checks widget bounds over a small object tree, and the list of debug lines.
 */
#include "engine/ui.h"

#include <gtest/gtest.h>

#include "support/test_player.h"

namespace tavelo::engine {
namespace {}  // namespace

// Kept outside the unnamed namespace so that argument-dependent lookup finds it from inside
// EXPECT_EQ. Exact comparison works because the tests use small whole numbers.
bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

namespace {

TEST(UI, WidgetBoundsAreRelativeToTheRootAcrossTransforms) {
    testing::TestPlayer test;
    SceneObject& box = test.player().CreateObject("MessageBox");
    box.localPosition = {500, 500, 0};
    EXPECT_EQ(RelativeWidgetBounds(box), Rect{});  // no widget yet

    box.AddComponent<UITexture>().rect = {-100, -50, 200, 100};
    SceneObject& buttons = test.player().CreateObject("Buttons", &box);
    buttons.localPosition = {0, -60, 0};
    SceneObject& ok = test.player().CreateObject("Ok", &buttons);
    ok.localPosition = {80, 0, 0};
    ok.AddComponent<UILabel>().rect = {0, -20, 60, 20};
    test.player().CreateObject("Plain", &box).localPosition = {9999, 9999, 0};  // not a widget

    // From x -100 to 80 + 60, from y -60 - 20 to 50.
    EXPECT_EQ(RelativeWidgetBounds(box), (Rect{-100, -80, 240, 130}));
    // Measured from the label itself, so its own offset of 80 and its parent's -60 drop out.
    EXPECT_EQ(RelativeWidgetBounds(ok), (Rect{0, -20, 60, 20}));
}

TEST(UI, DebugLinesAreKeptUntilCleared) {
    // The list is reached through free functions and is not tied to a test, so it is emptied
    // before and after use.
    ClearDebugLines();
    DrawDebugLine({0, 0, 0}, {1, 1, 0});
    DrawDebugLine({1, 1, 0}, {2, 0, 0});
    // Must stop the test on failure, since the next line reads index 1.
    ASSERT_EQ(DebugLines().size(), 2u);
    EXPECT_EQ(DebugLines()[1].to, (Vector3{2, 0, 0}));
    ClearDebugLines();
    EXPECT_TRUE(DebugLines().empty());
}

}  // namespace
}  // namespace tavelo::engine
