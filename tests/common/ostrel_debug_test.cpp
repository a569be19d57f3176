/*
 * Follows text from Utility's Print into the label of an OstrelDebug panel, and checks that the
 * Log methods write nowhere. The current panel is static state that outlives a test, so the
 * fixture resets it before and after each one. Adding a panel makes it the current one, so the
 * order in which a test adds panels decides which label receives the text.
 */
#include "common/ostrel_debug.h"

#include <gtest/gtest.h>

#include "common/component_extensions.h"
#include "common/utility.h"
#include "engine/log.h"
#include "engine/trace.h"
#include "support/test_player.h"

namespace tavelo {
namespace {

class OstrelDebugTest : public ::testing::Test {
protected:
    void SetUp() override { OstrelDebug::Reset(); }
    void TearDown() override { OstrelDebug::Reset(); }

    // A panel whose label starts with "log".
    engine::UILabel& AddPanel() {
        // The scene object owns the label, so the returned reference is good only until that
        // object is destroyed.
        engine::SceneObject& object = test.player().CreateObject("debug");
        auto& label = object.AddComponent<engine::UILabel>();
        label.text = "log";
        object.AddComponent<OstrelDebug>().log = &label;
        return label;
    }

    // TearDown runs before the fixture's members are destroyed, so the panel is reset while the
    // player still exists.
    testing::TestPlayer test;
};

TEST_F(OstrelDebugTest, PrintJoinsTheTextFormsOnOneLine) {
    engine::UILabel& label = AddPanel();
    qx::Utility::Print(1, "a", true);
    qx::Utility::Print(2.5, std::string("b"), false, 'c');
    qx::Utility::Print();
    // The line break goes in front of each print, not after it: "log" stays on its own line, and
    // the empty Print adds a bare line break at the end.
    EXPECT_EQ(label.text, "log\n1, a, True\n2.5, b, False, c\n");
}

// A launch that records its trace marks each printed line at its moment.
TEST_F(OstrelDebugTest, APrintedLineIsMarkedInTheTrace) {
    AddPanel();
    engine::TraceRecorder trace;
    engine::TraceRecorder::Install(&trace);
    qx::Utility::Print("dealt", 7);
    // The recorder is a local object, so it is uninstalled before it goes out of scope.
    engine::TraceRecorder::Install(nullptr);
    qx::Utility::Print("untraced");
    const auto events = trace.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "print: dealt, 7");
    EXPECT_EQ(events[0].durationUs, 0);
}

TEST_F(OstrelDebugTest, TheLatestLivePanelReceivesAndNoPanelMeansNothing) {
    qx::Utility::Print("dropped");  // no panel yet: nothing happens
    engine::UILabel& first = AddPanel();
    engine::UILabel& second = AddPanel();
    qx::Utility::Print("x");
    EXPECT_EQ(first.text, "log");
    EXPECT_EQ(second.text, "log\nx");

    // Destroying the current panel leaves none in its place: the older panel is still alive but
    // does not take over.
    test.player().Destroy(second.sceneObject());
    EXPECT_EQ(OstrelDebug::Instance(), nullptr);
    EXPECT_NO_THROW(qx::Utility::Print("after"));
    EXPECT_EQ(first.text, "log");
}

TEST_F(OstrelDebugTest, NullValuesAndAMissingLabelRaise) {
    engine::UILabel& label = AddPanel();
    const char* none = nullptr;
    EXPECT_THROW(qx::Utility::Print("a", none), std::invalid_argument);
    // The null is found before anything is written, so even the valid "a" in front of it does not
    // appear.
    EXPECT_EQ(label.text, "log") << "nothing printed before the error";

    // This panel becomes the current one with its label unset, so the next Print raises instead of
    // using the older panel.
    test.player().CreateObject("bare").AddComponent<OstrelDebug>();
    EXPECT_THROW(qx::Utility::Print("x"), std::logic_error);
}

TEST_F(OstrelDebugTest, TheLogFamilyIsSilent) {
    engine::UILabel& label = AddPanel();
    // Captures the engine's log, so silence is checked there as well as on the panel.
    engine::ScopedMemoryLog log;
    qx::Utility::Log("x");
    qx::Utility::DebugLog(1);
    qx::Utility::LogWarning(std::string("w"));
    qx::Utility::DebugLogWarning(2.5);
    qx::Utility::LogError(true);
    qx::Utility::DebugLogError('e');
    EXPECT_EQ(label.text, "log");
    EXPECT_TRUE(log->Lines().empty());
}

TEST_F(OstrelDebugTest, SetActiveShowsAndHidesTheComponentsObject) {
    engine::UILabel& label = AddPanel();
    ComponentExtensions::SetActive(label, false);
    EXPECT_FALSE(label.sceneObject().activeSelf());
    ComponentExtensions::SetActive(label, true);
    EXPECT_TRUE(label.sceneObject().activeSelf());
}

}  // namespace
}  // namespace tavelo
