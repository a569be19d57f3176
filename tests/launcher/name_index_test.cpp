/*
 * Checks that a name index finds each name it was given, with its value, after growing far past
 * its first size, and that adding a name again keeps the first value.
 */
#include "launcher/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::launcher {
namespace {

TEST(NameIndexTest, FindsEveryNameItWasGivenThroughItsGrowth) {
    // Names that share their starts and lengths, more than the room asked for at first.
    std::vector<std::string> names;
    for (int i = 0; i < 5'000; ++i) {
        names.push_back("ui_lobby_" + std::to_string(i));
    }
    // Room for 10 is asked for and 5,000 names are added, so the index has to grow repeatedly.
    // Lookups start only after the last name, when early entries have been through all the growth.
    NameIndex<int> index(10);
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        const auto [value, added] = index.TryAdd(names[static_cast<std::size_t>(i)], i);
        ASSERT_TRUE(added) << names[static_cast<std::size_t>(i)];
        EXPECT_EQ(value, i);
    }
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        const int* value = index.Find(names[static_cast<std::size_t>(i)]);
        ASSERT_NE(value, nullptr) << names[static_cast<std::size_t>(i)];
        EXPECT_EQ(*value, i);
    }
    // Near misses: the empty name, the shared start, one number past the end, a leading zero and
    // another letter case.
    for (const char* absent : {"", "ui_lobby_", "ui_lobby_5000", "ui_lobby_01", "UI_LOBBY_1"}) {
        EXPECT_EQ(index.Find(absent), nullptr) << absent;
    }
}

TEST(NameIndexTest, ANameAddedAgainKeepsItsFirstValueWhichMayBeChanged) {
    NameIndex<int> index;
    index.TryAdd("ui", 4);
    auto [value, added] = index.TryAdd("ui", 7);
    EXPECT_FALSE(added);
    EXPECT_EQ(value, 4);
    // The value returned is a reference into the index, so this assignment changes what Find sees.
    value = 9;
    EXPECT_EQ(*index.Find("ui"), 9);
}

}  // namespace
}  // namespace tavelo::launcher
