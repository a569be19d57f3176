#include "launcher/asset_bundle_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/log.h"

namespace qx {
namespace {

using tavelo::engine::LogLevel;

std::vector<std::string> Names(const std::vector<AssetBundleInfo>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

TEST(ManifestTextTest, ReadsTheHeaderAndOneEntryPerLine) {
    const std::string header = "xJWGame Version = 1.14.223|android|7\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
        int errors;
    };
    const Case cases[] = {
        {"one line of five fields", header + "0:ui:5:AB:12\n", {"ui"}, 0},
        {"two header fields", "JWGame Version = 1|android\n0:ui:5:AB:12\n", {}, 0},
        {"no header mark", "Version = 1|android|7\n0:ui:5:AB:12\n", {}, 0},
        {"four fields skipped, six read", header + "0:a:5:AB\n0:b:5:AB:12:extra\n", {"b"}, 0},
        {"an empty line ends the list", header + "0:a:5:AB:1\n\n0:b:5:AB:2\n", {"a"}, 0},
        {"line breaks of either kind", header + "0:a:5:AB:1\r\n0:b:5:AB:2", {"a", "b"}, 0},
        {"names that are not plain file names",
         header + "0:../up:5:AB:1\n0:a/b:5:AB:1\n0:.hidden:5:AB:1\n0:ok:5:AB:1\n",
         {"ok"},
         3},
        {"a version or size that is not a number", header + "0:a:five:AB:1\n0:b:5:AB:1k\n", {}, 2},
        {"empty text", "", {}, 0},
    };
    for (const Case& c : cases) {
        tavelo::engine::ScopedMemoryLog log;
        EXPECT_EQ(Names(ParseManifestText(c.text)), c.entries) << c.name;
        EXPECT_EQ(log->Count(LogLevel::Error), static_cast<std::size_t>(c.errors)) << c.name;
    }
    const auto entry = ParseManifestText(header + "0:ui:5:0123ABCD:4096\n").at(0);
    EXPECT_EQ(entry.version, 5);
    EXPECT_EQ(entry.md5, "0123ABCD");
    EXPECT_EQ(entry.size, 4096);
}

}  // namespace
}  // namespace qx
