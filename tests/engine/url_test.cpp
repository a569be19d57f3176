/*
 * Checks three text builders for web requests: percent escaping, form encoding and filling
 * numbered placeholders. Each is compared with exact output, and patterns that cannot be filled
 * must throw.
 */
#include "engine/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::engine {
namespace {

using ::testing::HasSubstr;

TEST(Url, EscapeDataStringKeepsOnlyTheUnreservedSet) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"x y", "x%20y"},
        {"a+b/c=?&#%", "a%2Bb%2Fc%3D%3F%26%23%25"},
        {"\xE4\xBD\xA0\xC3\xA9", "%E4%BD%A0%C3%A9"},  // UTF-8 bytes, upper-case hex
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeDataString(c.text), c.escaped) << c.text;
    }
}

TEST(Url, FormEncodeJoinsFieldsInOrder) {
    EXPECT_EQ(FormEncode({}), "");
    EXPECT_EQ(FormEncode({{"uri", "a.test_4_"}, {"code", "77"}}), "uri=a.test_4_&code=77");
    // Form encoding differs from EscapeDataString: a space becomes +, * stays and ~ is escaped. An
    // empty name and value still yield "=".
    EXPECT_EQ(FormEncode({{"c", "x y+z*~"}, {"", ""}, {"k&=", "\xC3\xA9"}}),
              "c=x+y%2Bz*%7E&=&k%26%3D=%C3%A9");
}

TEST(Url, FormatCompositeFillsPositionalPlaceholders) {
    EXPECT_EQ(FormatComposite("v?channel={0}&version={1}", {"android_quiver", "77"}),
              "v?channel=android_quiver&version=77");
    EXPECT_EQ(FormatComposite("/{1}/{0}/{1}", {"a", "b"}), "/b/a/b");
    // Doubled braces stand for literal ones and consume no argument.
    EXPECT_EQ(FormatComposite("{{0}} is {0}", {"x"}), "{0} is x");
    EXPECT_EQ(FormatComposite("no placeholders", {}), "no placeholders");
}

TEST(Url, FormatCompositeRefusesWhatItCannotFill) {
    // With two arguments the highest index is 1, so {2} is refused. {0:0.#} has a valid index but
    // is refused for its format part.
    for (const std::string pattern : {"{2}", "{", "a}b", "{x}", "{}", "{-1}", "{0:0.#}"}) {
        SCOPED_TRACE(pattern);
        try {
            FormatComposite(pattern, {"a", "b"});
            ADD_FAILURE() << "filled";
        } catch (const CompositeFormatError& e) {
            // The message must quote the pattern so that a failure can be traced to its text.
            EXPECT_THAT(e.what(), HasSubstr(pattern));
        }
    }
}

}  // namespace
}  // namespace tavelo::engine
