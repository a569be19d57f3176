// Decoding of form bodies as the development server and the account service read them.
#include "tools/serve/form_fields.h"

#include <gtest/gtest.h>

namespace tavelo::testing {
namespace {

using tools::FormField;
using tools::FormFields;

TEST(FormFieldsTest, DecodesPlusesAndEscapesAndLeavesMalformedEscapesAsTheyAre) {
    struct Case {
        std::string body;
        std::vector<FormField> fields;
    };
    const Case cases[] = {
        {"a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}},
        {"k%3D=%e7%89%8c%2B", {{"k=", "\xe7\x89\x8c+"}}},
        // Not hexadecimal, or cut short: kept byte for byte.
        {"v=%zz%g1%4", {{"v", "%zz%g1%4"}}},
        {"v=%%41", {{"v", "%A"}}},
        {"v=%a", {{"v", "%a"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormFields(c.body), c.fields) << c.body;
    }
}

}  // namespace
}  // namespace tavelo::testing
