/*
 * Pins down which lines of a manifest text become entries, which are passed over silently and
 * which cost one logged error each. Each row of the table gives a text, the names that must
 * survive and the number of errors. Two further checks cover the log line of a huge name and the
 * fields of a single entry.
 */
#include "launcher/asset_bundle_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/log.h"

namespace qx {
namespace {

using tavelo::engine::LogLevel;

// Reduces the entries to their names in order, so a row can state which lines were kept without
// repeating their other fields.
std::vector<std::string> Names(const std::vector<AssetBundleInfo>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

TEST(ManifestTextTest, ReadsTheHeaderAndOneEntryPerLine) {
    // The header mark counts even with a character in front of it. After it come three fields
    // parted by "|"; the rows with two or four of them yield no entries.
    const std::string header = "xJWGame Version = 1.14.223|android|7\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
        // A wrong header or too few fields is no error. A line with enough fields but a bad or
        // repeated value logs one.
        int errors;
    };
    const Case cases[] = {
        {"one line of five fields", header + "0:ui:5:AB:12\n", {"ui"}, 0},
        {"two header fields", "JWGame Version = 1|android\n0:ui:5:AB:12\n", {}, 0},
        {"four header fields", "JWGame Version = 1|android|7|x\n0:ui:5:AB:12\n", {}, 0},
        {"no header mark", "Version = 1|android|7\n0:ui:5:AB:12\n", {}, 0},
        {"four fields skipped, six read", header + "0:a:5:AB\n0:b:5:AB:12:extra\n", {"b"}, 0},
        {"an empty line ends the list", header + "0:a:5:AB:1\n\n0:b:5:AB:2\n", {"a"}, 0},
        {"line breaks of either kind", header + "0:a:5:AB:1\r\n0:b:5:AB:2", {"a", "b"}, 0},
        {"names that are not plain file names",
         header + "0:../up:5:AB:1\n0:a/b:5:AB:1\n0:.hidden:5:AB:1\n0:ok:5:AB:1\n",
         {"ok"},
         3},
        {"a version or size that is not a number",
         header + "0:a:five:AB:1\n0:b:5:AB:1k\n0:c:+-5:AB:1\n0:d:5:AB:\n",
         {},
         4},
        {"white space and a sign around a version or size",
         header + "0:a: +5\t:AB: 12 \n",
         {"a"},
         0},
        {"a negative version or size",
         header + "0:a:-1:AB:1\n0:b:5:AB:-2147483648\n0:c:0:AB:0\n",
         {"c"},
         2},
        {"a name listed twice: its first line counts",
         header + "0:a:5:AB:1\n0:b:5:AB:1\n0:a:6:CD:2\n0:a:7:EF:3\n",
         {"a", "b"},
         2},
        {"a name of the manifest's own file",
         header + "0:assetinfo:5:AB:1\n0:ok:5:AB:1\n",
         {"ok"},
         1},
        {"names of 128 bytes at most",
         header + "0:" + std::string(128, 'n') + ":5:AB:1\n0:" + std::string(129, 'l') +
             ":5:AB:1\n",
         {std::string(128, 'n')},
         1},
        {"empty text", "", {}, 0},
    };
    for (const Case& c : cases) {
        // A new log for each row, so the counts do not add up.
        tavelo::engine::ScopedMemoryLog log;
        EXPECT_EQ(Names(ParseManifestText(c.text)), c.entries) << c.name;
        EXPECT_EQ(log->Count(LogLevel::Error), static_cast<std::size_t>(c.errors)) << c.name;
    }
    // A name of megabytes costs its line and one short log line, nothing more.
    {
        tavelo::engine::ScopedMemoryLog log;
        // 10 << 20 is 10,485,760 bytes.
        const std::string huge(10 << 20, 'x');
        EXPECT_EQ(Names(ParseManifestText(header + "0:" + huge + ":5:AB:1\n0:ok:5:AB:1\n")),
                  std::vector<std::string>{"ok"});
        const auto lines = log->Lines();
        ASSERT_EQ(lines.size(), 1u);
        // A limit this low holds only if the name is not quoted in full.
        EXPECT_LT(lines[0].text.size(), 200u);
    }
    // at() throws when the line was refused, which fails the test instead of reading past an empty
    // list. The spaces and the plus sign around 5 must not change the number.
    const auto entry = ParseManifestText(header + "0:ui: +5 :0123ABCD:4096\n").at(0);
    EXPECT_EQ(entry.version, 5);
    EXPECT_EQ(entry.md5, "0123ABCD");
    EXPECT_EQ(entry.size, 4096);
}

}  // namespace
}  // namespace qx
