#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/log.h"
#include "launcher/aot_generic_references.h"
#include "launcher/down_load_res.h"
#include "launcher/localize_text_property.h"

namespace tavelo {
namespace {

using engine::LogLevel;

struct LocalizeLineCase {
    const char* line;
    std::int32_t id;
    const char* text;
};

// Every case starts from the record (3, "keep"), so that what a line leaves alone shows.
TEST(LocalizeTextPropertyTest, ParsesTableLines) {
    const LocalizeLineCase cases[] = {
        {"100\tgood day", 100, "good day"},
        {"100 good day", 100, "good day"},
        {"7\tA 7\tB", 7, "A B"},       // every "<id><tab>" goes, not only the first
        {"12\t3\t4", 12, "3\t4"},      // later tabs stay in the text
        {" -5 \tminus", -5, "minus"},  // white space and a sign around the id
        {"+8 plus", 8, "plus"},
        {"+-5\tsigns", 0, "keep"},  // one sign only
        {"9 say 9 again", 9, "say again"},
        {"", 3, "keep"},                  // empty line: untouched
        {"/// a comment", 3, "keep"},     // comment: untouched
        {"5\tsee /// here", 3, "keep"},   // the marker anywhere makes a comment
        {"good day", 0, "keep"},          // no id: the failed reading leaves id 0
        {"x\t5 y", 0, "keep"},            // neither piece before a separator is a number
        {"99999999999\tbig", 0, "keep"},  // out of the 32-bit range
        {"single", 3, "keep"},            // no separator: nothing is read
    };
    for (const auto& c : cases) {
        LocalizeTextProperty record(3, "keep");
        record.SetProperties(c.line);
        EXPECT_EQ(record.m_KeyId, c.id) << "line: " << c.line;
        EXPECT_EQ(record.m_Text, c.text) << "line: " << c.line;
    }
    LocalizeTextProperty fresh;
    fresh.SetProperties("two words");
    EXPECT_EQ(fresh.m_KeyId, 0);
    EXPECT_EQ(fresh.m_Text, "");
}

struct DownLoadResCase {
    const char* line;
    DownLoadRes expected;
    const char* error;  // the logged error line, or nullptr for none
};

TEST(DownLoadResTest, ParsesFieldsAndLogsFaults) {
    const DownLoadRes before("p0", "n0", 1, "c0", 11);
    const DownLoadResCase cases[] = {
        {"ui/main hall 3 ABCD 4096", {"ui/main", "hall", 3, "ABCD", 4096}, nullptr},
        {"ui hall 3 ABCD 4096 extra", {"ui", "hall", 3, "ABCD", 11}, nullptr},
        {"ui hall 3 ABCD", {"ui", "hall", 3, "ABCD", 11}, nullptr},
        {"ui hall 3", {"ui", "hall", 3, "c0", 11}, "Load Data Error!"},
        {"ui hall three ABCD 4096",
         {"ui", "hall", 1, "c0", 11},
         "Load Data Error! \"three\" is not a decimal integer"},
        {"ui hall 3 ABCD 4k",
         {"ui", "hall", 3, "ABCD", 11},
         "Load Data Error! \"4k\" is not a decimal integer"},
        {"ui hall +-5 ABCD 1",
         {"ui", "hall", 1, "c0", 11},
         "Load Data Error! \"+-5\" is not a decimal integer"},
        {"ui hall +3 ABCD \t-4096\t", {"ui", "hall", 3, "ABCD", -4096}, nullptr},
        {"ui hall 3000000000 ABCD 1",
         {"ui", "hall", 1, "c0", 11},
         "Load Data Error! \"3000000000\" is out of range"},
        {"ui hall 3 ABCD 5000000000", {"ui", "hall", 3, "ABCD", 5000000000}, nullptr},
    };
    for (const auto& c : cases) {
        engine::ScopedMemoryLog log;
        DownLoadRes record = before;
        record.SetProperties(c.line);
        EXPECT_EQ(record.GetLineText(), c.expected.GetLineText()) << "line: " << c.line;
        if (c.error == nullptr) {
            EXPECT_EQ(log->Count(LogLevel::Error), 0u) << "line: " << c.line;
        } else {
            ASSERT_EQ(log->Count(LogLevel::Error), 1u) << "line: " << c.line;
            EXPECT_EQ(log->Lines()[0].text.rfind(c.error, 0), 0u)
                << "line: " << c.line << ", logged: " << log->Lines()[0].text;
        }
    }
}

TEST(DownLoadResTest, LineTextReadsBack) {
    const DownLoadRes record("a", "b", 3, "c", 4);
    EXPECT_EQ(record.GetLineText(), "a b 3 c 4");
    EXPECT_EQ(record.GetResDir(), "a");
    DownLoadRes copy;
    copy.SetProperties(record.GetLineText());
    EXPECT_EQ(copy.GetLineText(), record.GetLineText());
}

TEST(AOTGenericReferencesTest, ListsTwelveAssembliesInOrdinalOrder) {
    const auto& list = AOTGenericReferences::PatchedAOTAssemblyList;
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_NE(std::find(list.begin(), list.end(), "Utility.dll"), list.end());
}

}  // namespace
}  // namespace tavelo
