/*
 * Sends recognisable passwords, answers and tokens through the facade and the in-process SDK, on
 * good, broken and failing paths, and then searches what was written down for them. Log lines come
 * from the fixture's log, exception texts are gathered on the way, and the trace comes from a
 * recorder that is installed before the first operation. The searches come last, after checks that
 * there is something to search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utility.h"
#include "engine/trace.h"
#include "nuva_fixture.h"

namespace qx::sdk {
namespace {

using tavelo::engine::LogLevel;
using tavelo::testing::FakeHttpClient;

// The digest in lower case, for use as a search text. The lambda takes unsigned char because
// std::tolower is undefined for a negative char value.
std::string LowerMd5(const std::string& text) {
    std::string digest = Utility::MD5Str(text);
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digest;
}

// One run through every path that handles a password, an answer, a token or an exchange's
// body, then a look at every log line and the trace.
TEST_F(NUVATest, NoSecretReachesALogLineATraceOrAnError) {
    tavelo::engine::TraceRecorder trace;
    // The recorder is a local object handed over by address, so it has to be uninstalled before
    // this test returns.
    tavelo::engine::TraceRecorder::Install(&trace);

    const std::string password = "Plain-Pw-7731";
    const std::string answer = "Answer-Secret-19";
    const std::string token = "Token-Secret-42";
    const std::string serverToken = "SrvToken-88";
    const std::string stored = "Stored-Answer-55";
    const std::string mima = "Mima-Hash-66";
    // The digests count as secrets too: a line that shows the hash in place of the password also
    // fails the test.
    const std::vector<std::string> secrets = {
        password, LowerMd5(password), answer, LowerMd5(answer), token, serverToken, stored, mima};
    Values::userPassword = password;
    Values::token = token;
    AddDomains("https://push.tavelo.test");
    facade->GetLanguageCode = [] { return "zh"; };
    facade->GetLocalizationFilePath = [] { return "/loc"; };
    facade->Localize = [](int, const std::string& fallback) { return fallback; };

    // The facade's own operations.
    facade->NUVAStartLogin("");
    facade->NotificationLogin();
    facade->NUVAStartChangePassWord("u", 1, answer, password);
    facade->NUVAStartRegister("139", password, "");
    facade->NUVAStartSetQuestions({{"Q", answer}});
    const std::string base = "http://nuva-test.tavelo.example";
    // The error body repeats the submitted answer, so a message that quoted the server's body
    // would give it away.
    http.On(base + "/set_questions", FakeHttpClient::Status(500, "echo " + answer));
    http.On(base + "/get_answer", FakeHttpClient::Ok(R"({"rs":"20001","answers":[")" + stored +
                                                     R"("],"token":")" + token + R"("})"));
    facade->GetQuestions(password, nullptr);
    Settle();
    // The body stops in the middle of the stored answer, so it can't be parsed, and a parser's
    // message that quotes the last text it read would contain the secret.
    http.On(base + "/get_answer", FakeHttpClient::Ok(R"({"answers":[")" + stored));
    facade->GetQuestions(password, nullptr);
    Settle();

    // Answers from the native side, whole and broken.
    facade->NUVAPlatformCallBack(R"({"uri":"sLoginCall","token":")" + serverToken + R"("})");
    // Ends in a comma with no closing brace; the next call is broken in another way, by a byte
    // that opens a two-byte UTF-8 character with no second byte after it.
    facade->NUVAPlatformCallBack(R"({"uri":"sLoginCall","token":")" + serverToken + "\",");
    facade->NUVAPlatformCallBack(R"({"uri":"sLoginCall","token":")" + serverToken + "\xC3\"}");

    // The in-process SDK: a login answered with a token, one unanswered, a failed
    // registration that hands the password back, and requests that lack a field.
    const NUVAHttp cipher(test.config().sdk);
    JsonObject reply;
    // Enciphered with the number 77, which travels beside the text as "ek" so that the receiver
    // can undo it.
    reply["c"] = Utf16ToUtf8(cipher.Encrypt(
        Utf8ToUtf16(R"({"rs":"20001","uid":"1","token":")" + serverToken + R"("})"), 77));
    reply["ek"] = "77";
    const std::string plat = test.config().sdk.inprocess_url + "plat";
    http.On(plat, FakeHttpClient::Ok(reply.dump()));
    const auto run = [](const std::string& request) {
        TolvarLibary::Obj().NUVAPlatformRequest(JsonObject::parse(request));
    };
    run(R"({"uri":"sLogin","type":"2","mobileNum":"139","mima":")" + mima + R"("})");
    http.On(plat, FakeHttpClient::Unreachable());
    run(R"({"uri":"sLogin","type":"2","mobileNum":"139","mima":")" + mima + R"("})");
    run(R"({"uri":"sRregisterByMobileNums","mobileNum":"139","vnum":"1","password":")" + mima +
        R"(","email":""})");
    std::vector<std::string> errors;
    // The first request has no vnum and the second no mima, while both carry the secret under
    // "password", where an error that printed the whole request would show it.
    for (const std::string& request : {
             R"({"uri":"sUpdateMima","mobileNum":"139","password":")" + mima + R"("})",
             R"({"uri":"sLogin","type":"2","password":")" + mima + R"("})",
         }) {
        try {
            run(request);
        } catch (const std::out_of_range& error) {
            errors.push_back(error.what());
        }
    }
    // Both must have thrown, or the search through the error texts would pass for want of texts.
    ASSERT_EQ(errors.size(), 2u);

    tavelo::engine::TraceRecorder::Install(nullptr);
    const auto lines = log->Lines();
    // A search for something absent also succeeds on an empty log, so two known lines are required
    // first.
    ASSERT_TRUE(log->Contains(LogLevel::Error, "GetJsonObject"));  // the run did log
    ASSERT_TRUE(log->Contains(LogLevel::Info, "PlexaNotification->Login"));
    for (const std::string& secret : secrets) {
        for (const auto& line : lines) {
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        }
        for (const std::string& error : errors) {
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
        }
        EXPECT_EQ(trace.ToJson().find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace qx::sdk
