/*
 * Checks the kit's small helpers: typed reads from JSON, merging of dictionaries, text output,
 * conversion of ticks to Unix seconds and reading of the command line. Most are plain functions of
 * their arguments and are tested without a player. The command line is different, because it comes
 * from the running player and the parsed table is kept between calls, so those tests use the kit's
 * fixture.
 */
#include "requestkit/duvo_utilities.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "request_kit_fixture.h"

namespace duvosdk::Plexa {
namespace {

TEST(DuvoUtilities, TryGetValueMatchesOnlyTheTypeTheReaderGave) {
    const JsonObject d = JsonObject::parse(R"({"int": 5, "neg": -5, "double": 5.0, "text": "5",
        "flag": true, "null": null, "list": [1], "object": {"a": 1},
        "huge": 18446744073709551615})");
    std::int64_t i = -1;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "int", i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "neg", i));
    EXPECT_EQ(i, -5);
    // None of these is a signed 64-bit integer; "huge" is 2^64 - 1, beyond that range. The value
    // is set to -1 before each read, so the 0 shows that a failed read clears it.
    for (const char* key : {"double", "text", "flag", "null", "missing", "huge"}) {
        i = -1;
        EXPECT_FALSE(DuvoUtilities::TryGetValue(d, key, i)) << key;
        EXPECT_EQ(i, 0) << key;
    }
    double x = 0;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "double", x));
    EXPECT_EQ(x, 5.0);
    // Nothing is converted in either direction: 5 is not read as a double, nor 5.0 as an integer.
    EXPECT_FALSE(DuvoUtilities::TryGetValue(d, "int", x));
    std::string text;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "text", text));
    EXPECT_EQ(text, "5");
    EXPECT_FALSE(DuvoUtilities::TryGetValue(d, "int", text));
    bool flag = false;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "flag", flag));
    EXPECT_TRUE(flag);
    JsonObject::array_t list;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "list", list));
    EXPECT_EQ(list.size(), 1u);
    JsonObject::object_t object;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "object", object));
    EXPECT_FALSE(DuvoUtilities::TryGetValue(d, "list", object));
    JsonObject any;
    EXPECT_TRUE(DuvoUtilities::TryGetValue(d, "list", any));
    // A JSON null counts as no value, even when the target can hold any JSON.
    EXPECT_FALSE(DuvoUtilities::TryGetValue(d, "null", any));

    EXPECT_EQ(DuvoUtilities::GetValueOrDefault<std::int64_t>(d, "int", true), 5);
    EXPECT_EQ(DuvoUtilities::GetValueOrDefault<std::int64_t>(d, "double", true), 0);
    EXPECT_EQ(DuvoUtilities::GetValueOrDefault<std::string>(d, "missing", false), "");
}

TEST(DuvoUtilities, AddAllKvpFromOverwritesInTheSourcesOrder) {
    StringDictionary dest{{"a", "1"}, {"b", "2"}};
    // A key present in both takes the source's value, so "a" goes from 1 to 4. Keys missing from
    // the source stay.
    DuvoUtilities::AddAllKVPFrom(dest, StringDictionary{{"c", "3"}, {"a", "4"}});
    EXPECT_EQ(dest, (StringDictionary{{"a", "4"}, {"b", "2"}, {"c", "3"}}));
}

TEST(DuvoUtilities, TextForms) {
    // The first name stands on its own line, the second is followed by a colon, and each property
    // gets an indented line. With everything empty, only the line break and the colon remain.
    EXPECT_EQ(DuvoUtilities::FormatToString("B", "C", {{"a", "1"}, {"b", std::nullopt}}),
              "B\nC:\n\ta: 1\n\tb: null");
    EXPECT_EQ(DuvoUtilities::FormatToString("", "", {}), "\n:");
    EXPECT_EQ(DuvoUtilities::ToStringNullOk(std::optional<std::string>()), "null");
    EXPECT_EQ(DuvoUtilities::ToStringNullOk(std::optional<std::string>("x")), "x");
    EXPECT_EQ(DuvoUtilities::ToStringNullOk(std::optional<bool>(true)), "True");
    EXPECT_EQ(DuvoUtilities::ToStringNullOk(std::optional<std::int64_t>(-7)), "-7");

    const std::vector<std::optional<std::string>> ab = {"a", "b"};
    const std::vector<std::optional<std::string>> gap = {"a", std::nullopt, "", "d"};
    EXPECT_EQ(DuvoUtilities::ToCommaSeparateList({}), "");
    EXPECT_EQ(DuvoUtilities::ToCommaSeparateList(ab), "a,b");
    // A missing entry and an empty one look the same in the list: four entries always give three
    // commas.
    EXPECT_EQ(DuvoUtilities::ToCommaSeparateList(gap), "a,,,d");

    EXPECT_EQ(DuvoUtilities::AbsoluteUrlOrEmptyString(std::nullopt), "");
    EXPECT_EQ(DuvoUtilities::AbsoluteUrlOrEmptyString(tavelo::engine::Uri("http://a.test/x y")),
              "http://a.test/x%20y");
    EXPECT_EQ(DuvoUtilities::GetUserAgent("Tavelo", "1.14.222"), "Tavelo/1.14.222");
    EXPECT_EQ(DuvoUtilities::ToJson(JsonObject::parse(R"({"b": [1, "\u00e9"], "a": null})")),
              "{\"b\":[1,\"\xC3\xA9\"],\"a\":null}");
    // The byte 0xff is not valid UTF-8. It is written as the replacement character U+FFFD instead
    // of making the call fail.
    EXPECT_EQ(DuvoUtilities::ToJson(JsonObject{{"bad", "\xff"}}), "{\"bad\":\"\xEF\xBF\xBD\"}");
}

TEST(DuvoUtilities, TotalSecondsTruncatesTowardZero) {
    using tavelo::engine::kTicksPerSecond;
    using tavelo::engine::kUnixEpochTicks;
    EXPECT_EQ(DuvoUtilities::TotalSeconds(kUnixEpochTicks + kTicksPerSecond), 1);
    // One tick short of two seconds still counts as 1.
    EXPECT_EQ(DuvoUtilities::TotalSeconds(kUnixEpochTicks + 2 * kTicksPerSecond - 1), 1);
    // Half a second before the epoch gives 0, where rounding down would give -1.
    EXPECT_EQ(DuvoUtilities::TotalSeconds(kUnixEpochTicks - kTicksPerSecond / 2), 0);
    // Tick 0 is the start of year 1, which lies 719,162 days of 86,400 seconds before the Unix
    // epoch.
    EXPECT_EQ(DuvoUtilities::TotalSeconds(0), -62'135'596'800);
}

using CommandLineTest = RequestKitTest;

TEST_F(CommandLineTest, SwitchesTakeTheArgumentAfterThemAndTheTableIsKept) {
    // The program name is skipped. "-a" takes "-b" as its value although that is a switch itself,
    // and "-b" still gets its own entry with "x". "-d" comes last and has no value.
    test.player().SetCommandLineArgs({"p", "-a", "-b", "x", "/c", "plain", "-d"});
    const NullableStringDictionary expected{
        {"-a", "-b"}, {"-b", "x"}, {"/c", "plain"}, {"-d", std::nullopt}};
    EXPECT_EQ(DuvoUtilities::CommandLineArguments(), expected);
    // The table was built by the first read, so new arguments no longer change it.
    test.player().SetCommandLineArgs({"p", "-other"});
    EXPECT_EQ(DuvoUtilities::CommandLineArguments(), expected);
}

TEST_F(CommandLineTest, ARepeatedSwitchFailsAndTheNextReadTriesAgain) {
    test.player().SetCommandLineArgs({"p", "-a", "1", "-a", "2"});
    // A failed read keeps no partial table, which is why the corrected arguments are picked up
    // below.
    EXPECT_THROW(DuvoUtilities::CommandLineArguments(), std::invalid_argument);
    test.player().SetCommandLineArgs({"p", "-a", "1"});
    EXPECT_EQ(DuvoUtilities::CommandLineArguments(), (NullableStringDictionary{{"-a", "1"}}));
}

}  // namespace
}  // namespace duvosdk::Plexa
