// The nesting limit on outside JSON text.
#include "engine/json_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tavelo::engine {
namespace {

// Nested(2) is [[]], so the depth is the number of brackets opened before the first one closes.
std::string Nested(int depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonText, TextNestedPastTheLimitReadsLikeTextThatIsNotJson) {
    struct Case {
        const char* name;
        std::string text;
        bool usable;
    };
    // The mixed case opens kMaxJsonDepth arrays and one object inside them, which is one level too
    // many. In the string case the real depth is 1; taking the escaped quote for the end of the
    // string would turn the second run of brackets into nesting.
    const Case cases[] = {
        {"arrays at the limit", Nested(kMaxJsonDepth), true},
        {"arrays past the limit", Nested(kMaxJsonDepth + 1), false},
        {"60,000 deep", Nested(60000), false},
        {"objects and arrays mixed past the limit",
         std::string(kMaxJsonDepth, '[') + R"({"a":1})" + std::string(kMaxJsonDepth, ']'), false},
        // Brackets inside strings, escaped quotes included, are no nesting.
        {"brackets in a string", "[\"" + Nested(1000) + "\\\"" + Nested(1000) + "\"]", true},
        {"not JSON", "<html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!ParseJson<nlohmann::ordered_json>(c.text).is_discarded(), c.usable);
    }
}

TEST(JsonText, TheThrowingFormSaysWhyTheTextCannotBeUsed) {
    // The two failures have unrelated exception types: a handler for std::invalid_argument does
    // not catch a parse_error.
    EXPECT_THROW(ParseJsonOrThrow(Nested(kMaxJsonDepth + 1)), std::invalid_argument);
    EXPECT_THROW(ParseJsonOrThrow("{"), nlohmann::json::parse_error);
    EXPECT_EQ(ParseJsonOrThrow(R"({"a":[1]})")["a"][0], 1);
}

}  // namespace
}  // namespace tavelo::engine
