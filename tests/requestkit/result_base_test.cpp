/*
 * Checks how a service answer turns into a result object. The container keeps the raw text and, if
 * that text is a JSON object, its dictionary. The result base then reads its properties from the
 * dictionary while it is constructed. Text that isn't a JSON object is no error; it just leaves
 * the properties at their defaults. Only a "cancelled" text that can't be read as true or false
 * makes construction throw.
 */
#include "requestkit/result_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "requestkit/result_container.h"

namespace duvosdk::Plexa::testing {

// A concrete result, as the kit's users derive them.
class TestResult : public ResultBase {
public:
    // The error text is read from the container's dictionary, which may be absent. The lookup then
    // gives no value.
    explicit TestResult(const ResultContainer& container)
        : ResultBase(container), error(GetErrorValue(container.ResultDictionary())) {}
    std::optional<std::string> error;
};

namespace {

using ::testing::ElementsAre;

TEST(ResultContainer, HoldsTheTextAndTheJsonObjectItIs) {
    struct Case {
        std::string text;
        std::optional<std::string> dictionary;  // the object's JSON text; none for null
    };
    // Empty text counts as an empty object. Other JSON values and malformed text give no
    // dictionary, and neither makes the constructor throw.
    const std::vector<Case> cases = {
        {"", "{}"},
        {R"({"b": 1, "a": [2.5, null]})", R"({"b":1,"a":[2.5,null]})"},  // order kept
        {"[1, 2]", std::nullopt},
        {"7", std::nullopt},
        {R"("text")", std::nullopt},
        {"{not json", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        const ResultContainer container(c.text);
        EXPECT_EQ(container.RawResult(), c.text);
        // An assertion rather than an expectation, since the lines below dereference the optional.
        ASSERT_EQ(container.ResultDictionary().has_value(), c.dictionary.has_value()) << c.text;
        if (c.dictionary) {
            EXPECT_EQ(container.ResultDictionary()->dump(), *c.dictionary) << c.text;
        }
    }
    const JsonObject object = JsonObject::parse(R"({"z": "\u00e9", "a": 1})");
    const ResultContainer fromObject(object);
    EXPECT_EQ(fromObject.RawResult(), "{\"z\":\"\xC3\xA9\",\"a\":1}");
    EXPECT_EQ(fromObject.ResultDictionary(), object);
}

// The defaults tell a missing value from a real one only in part: the HTTP code starts at -1, but
// the code starts at 0, which an answer could also contain.
TEST(ResultBase, ReadsEachKeyOnlyWhenItHoldsItsExactType) {
    struct Case {
        std::string answer;
        std::int64_t code;
        std::optional<std::string> msg;
        bool cancelled;
        std::optional<std::string> callbackId;
        std::int64_t httpCode;
        bool httpError;
        std::optional<std::string> httpErrorMsg;
    };
    // Numbers must be integers that fit in 64 signed bits. 9223372036854775807 is the largest
    // accepted, and one more leaves the code at 0. Spaces around a "cancelled" text are ignored,
    // so " TRUE\t" cancels.
    const std::vector<Case> cases = {
        {"", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {"not json", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {"[]", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {R"({"code": 7, "msg": "ok", "callback_id": "c1", "http_code": 502, "http_error": true,
            "http_errmsg": "bad gateway"})",
         7, "ok", false, "c1", 502, true, "bad gateway"},
        // The cancel code cancels without a "cancelled" key.
        {R"({"code": 10000})", 10000, std::nullopt, true, std::nullopt, -1, false, std::nullopt},
        // A fraction, a text or a null leaves a property as it was.
        {R"({"code": 7.0, "msg": 5, "callback_id": 3, "http_code": "502", "http_error": 1,
            "http_errmsg": null})",
         0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {R"({"code": 10000.0})", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {R"({"code": -3, "http_code": 9223372036854775807})", -3, std::nullopt, false, std::nullopt,
         INT64_MAX, false, std::nullopt},
        {R"({"code": 9223372036854775808})", 0, std::nullopt, false, std::nullopt, -1, false,
         std::nullopt},
        // "cancelled": a flag, a text true or false in any case, or an integer other than 0.
        {R"({"cancelled": true})", 0, std::nullopt, true, std::nullopt, -1, false, std::nullopt},
        {R"({"cancelled": " TRUE\t"})", 0, std::nullopt, true, std::nullopt, -1, false,
         std::nullopt},
        {R"({"cancelled": "False", "code": 10000})", 10000, std::nullopt, true, std::nullopt, -1,
         false, std::nullopt},
        {R"({"cancelled": 1})", 0, std::nullopt, true, std::nullopt, -1, false, std::nullopt},
        {R"({"cancelled": -2})", 0, std::nullopt, true, std::nullopt, -1, false, std::nullopt},
        {R"({"cancelled": 0})", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {R"({"cancelled": 1.0})", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
        {R"({"cancelled": null})", 0, std::nullopt, false, std::nullopt, -1, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const TestResult result{ResultContainer(c.answer)};
        EXPECT_EQ(result.Code(), c.code) << c.answer;
        EXPECT_EQ(result.Msg(), c.msg) << c.answer;
        // Either source is enough to cancel: code 10000 wins over a "cancelled" of "False". A code
        // of 10000.0 is not read as an integer and so doesn't cancel.
        EXPECT_EQ(result.Cancelled(), c.cancelled) << c.answer;
        EXPECT_EQ(result.CallbackId(), c.callbackId) << c.answer;
        EXPECT_EQ(result.HttpCode(), c.httpCode) << c.answer;
        EXPECT_EQ(result.HttpError(), c.httpError) << c.answer;
        EXPECT_EQ(result.HttpErrorMsg(), c.httpErrorMsg) << c.answer;
        // The raw text stays exactly as received, even when none of it could be read.
        EXPECT_EQ(result.RawResult(), c.answer);
    }
}

// A value of the wrong type, such as null or 1.0, is ignored, but a text with other content is
// refused, the empty one included. The exception comes from the constructor, so no result object
// exists afterwards.
TEST(ResultBase, ACancelledTextOtherThanTrueOrFalseIsAFormatError) {
    for (const char* answer : {R"({"cancelled": "yes"})", R"({"cancelled": ""})"}) {
        // The text is wrapped in std::string because a container can also be built from a JSON
        // object, and a bare character pointer might convert to either.
        EXPECT_THROW(TestResult{ResultContainer(std::string(answer))}, FormatError) << answer;
    }
}

TEST(ResultBase, AConcreteResultReadsTheErrorText) {
    EXPECT_EQ(TestResult(ResultContainer(std::string(R"({"error": "denied"})"))).error, "denied");
    // A number under "error" is not turned into text, and an answer that is an array has no keys
    // to read.
    EXPECT_EQ(TestResult(ResultContainer(std::string(R"({"error": 4})"))).error, std::nullopt);
    EXPECT_EQ(TestResult(ResultContainer(std::string("[]"))).error, std::nullopt);
}

TEST(ResultBase, ToStringWritesTheClassAndThreeProperties) {
    const TestResult result{ResultContainer(std::string(R"({"msg": "no money"})"))};
    // The first line is the qualified class name, so moving TestResult to another namespace
    // changes the expected text. The "Error" line shows the "msg" value, not the error member of
    // the derived class.
    EXPECT_EQ(result.ToString(),
              "duvosdk::Plexa::testing::TestResult\n"
              "TestResult:\n"
              "\tError: no money\n"
              "\tRawResult: {\"msg\": \"no money\"}\n"
              "\tCancelled: False");
    const TestResult cancelled{ResultContainer(std::string(R"({"code": 10000})"))};
    // Without a "msg" key the line reads null. Only the end is compared here, as the class lines
    // are covered above.
    EXPECT_THAT(cancelled.ToString(), ::testing::EndsWith("\tError: null\n"
                                                          "\tRawResult: {\"code\": 10000}\n"
                                                          "\tCancelled: True"));
}

}  // namespace
}  // namespace duvosdk::Plexa::testing
