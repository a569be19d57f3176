/*
 * Checks the collector that looks up scene objects by key. Its entries are a plain list that may
 * hold a key twice, and lookups go through a dictionary built from that list, either by
 * OnAfterDeserialize or by the first lookup. Changes to the list after that stay unseen until the
 * dictionary is rebuilt, so tests fill the list first.
 */
#include "common/reference_collector.h"

#include <gtest/gtest.h>

#include "engine/ui.h"
#include "support/test_player.h"

namespace qx {
namespace {

using tavelo::engine::SceneObject;

class ReferenceCollectorTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the player must stay above the
    // references that are made from it.
    tavelo::testing::TestPlayer test;
    SceneObject& one = test.player().CreateObject("one");
    SceneObject& two = test.player().CreateObject("two");
    SceneObject& three = test.player().CreateObject("three");
    ReferenceCollector& collector =
        test.player().CreateObject("refs").AddComponent<ReferenceCollector>();
};

TEST_F(ReferenceCollectorTest, TheLastEntryOfAKeyWins) {
    collector.m_ReferenceObjects = {{"a", &one}, {"b", &two}, {"a", &three}};
    collector.OnAfterDeserialize();
    // Three entries give a count of 2, since the second "a" replaces the first.
    EXPECT_EQ(collector.Count(), 2);
    EXPECT_EQ(collector.GetSceneObject("a"), &three);
    EXPECT_EQ(collector.GetSceneObject("b"), &two);
    EXPECT_EQ(collector.GetSceneObject("c"), nullptr);
}

TEST_F(ReferenceCollectorTest, TheDictionaryIsBuiltByTheFirstLookupNotByCountOrHasKey) {
    collector.m_ReferenceObjects = {{"a", &one}, {"", &two}};
    // Count and HasKey read the dictionary as it is, so a filled list still looks empty to them.
    EXPECT_EQ(collector.Count(), 0);
    EXPECT_FALSE(collector.HasKey("a"));
    // An empty key is an ordinary key, and looking it up builds the dictionary for all entries.
    EXPECT_EQ(collector.GetSceneObject(""), &two);
    EXPECT_EQ(collector.Count(), 2);
    EXPECT_TRUE(collector.HasKey("a"));

    collector.m_ReferenceObjects.push_back({"late", &three});
    EXPECT_FALSE(collector.HasKey("late")) << "only a rebuild sees later entries";
}

TEST_F(ReferenceCollectorTest, ComponentsByKeyAndDestroyedObjects) {
    auto& label = one.AddComponent<tavelo::engine::UILabel>();
    collector.m_ReferenceObjects = {{"label", &one}, {"bare", &two}};
    EXPECT_EQ(collector.GetComponent<tavelo::engine::UILabel>("label"), &label);
    EXPECT_EQ(collector.GetComponent("label", typeid(tavelo::engine::UILabel)), &label);
    // A known key whose object lacks the component gives null, just like an unknown key.
    EXPECT_EQ(collector.GetComponent<tavelo::engine::UILabel>("bare"), nullptr);
    EXPECT_EQ(collector.GetComponent<tavelo::engine::UILabel>("none"), nullptr);
    // The dictionary still has the entry, but a destroyed object must come back as null and not as
    // a dangling pointer.
    test.player().Destroy(one);
    EXPECT_EQ(collector.GetSceneObject("label"), nullptr);
    EXPECT_EQ(collector.GetComponent<tavelo::engine::UILabel>("label"), nullptr);
}

TEST_F(ReferenceCollectorTest, SortIsOrdinalSoUpperCaseComesFirst) {
    collector.m_ReferenceObjects = {{"b", &one}, {"a", &two}, {"B", &three}};
    // Comparison is by character code: B is 66, a is 97 and b is 98.
    collector.SortObjects();
    ASSERT_EQ(collector.m_ReferenceObjects.size(), 3u);
    EXPECT_EQ(collector.m_ReferenceObjects[0].key, "B");
    EXPECT_EQ(collector.m_ReferenceObjects[1].key, "a");
    EXPECT_EQ(collector.m_ReferenceObjects[2].key, "b");
    EXPECT_EQ(&collector.CachedSceneObject(), &collector.sceneObject());
}

}  // namespace
}  // namespace qx
