/*
 * Checks what the facade's account operations send out and what they do with the replies. Most
 * operations hand a JSON envelope to the recording Java bridge, and the tests compare its exact
 * text, field order included. The security questions go over HTTP instead, so those tests set a
 * response on the fake client, start the request, let frames pass with Settle and then look at
 * both the body sent and the callback's arguments. The stored user, password and token come from
 * the statics in Values, which some operations also change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nuva_fixture.h"

namespace qx::sdk {
namespace {

using tavelo::testing::FakeHttpClient;

// Lower-case hex MD5 digests, from python3 -c "import hashlib; print(hashlib.md5(
// 'TEXT'.encode()).hexdigest())".
const std::string kPa55 = "a40f2ce2dab5a02272023cdd0aa66d2b";
const std::string kS3cret = "33e1b232a4e6fa0028a6670753749a17";
const std::string kN3w = "0ef850b5604d6dc7d96a14c5d401e9fa";
const std::string kBlueZh = "9c9aabab3f7627ff4bb224b2738b26ea";  // 蓝色
const std::string kBlue = "48d6215903dff56238e52e8891380c8f";
const std::string kB1nd = "28aa6490dbe47856ce622236057a76dc";
const std::string kA1 = "8a8bb7cd343aa2ad99b7d762030857a2";

class NUVAAccounts : public NUVATest {
protected:
    // The base class has put the statics back to their load values by the time this body runs, so
    // these assignments are the state each test starts from.
    NUVAAccounts() {
        Values::userId = "13800138000";
        Values::userPassword = "pa55";
        Values::uid = "u9";
        Values::token = "tk";
        Values::areaCode = "86";
        test.player().SetDeviceUniqueIdentifier("dev-1");
    }
};

TEST_F(NUVAAccounts, EachOperationSendsItsEnvelope) {
    AddDomains();  // the login starts the notification module, which asks it
    struct Case {
        std::function<void(NUVA&)> call;
        std::string envelope;
        // Registration and account binding replace the stored user with the number they were
        // given; the other operations leave it alone.
        std::string userIdAfter;
    };
    // The arguments called "unsent" must not show up in an envelope: the login hashes the password
    // stored in Values, and the registration leaves out its third argument. Numbers travel as
    // texts, so question 3 becomes "3" and club 42 becomes "42".
    for (const Case& c : {
             Case{[](NUVA& f) { f.NUVAStartLogin("unsent"); },
                  R"({"mobileNum":"13800138000","mima":")" + kPa55 +
                      R"(","deviceId":"dev-1","uri":"sLogin","isLimit":true})",
                  "13800138000"},
             Case{[](NUVA& f) { f.NUVAStartVisLogin("v-77"); },
                  R"({"mobileNum":"v-77","uri":"visitorLogin","isLimit":true})", "13800138000"},
             Case{[](NUVA& f) { f.NUVAStartFacebookLogin(); },
                  R"({"uri":"sFacebookLogin","isLimit":true})", "13800138000"},
             Case{[](NUVA& f) { f.GetNewToken("old-tk"); },
                  R"({"oldtoken":"old-tk","uri":"getNewToken","isLimit":true})", "13800138000"},
             Case{[](NUVA& f) { f.NUVAStartRegister("13900000000", "s3cret", "unsent"); },
                  R"({"mobileNum":"13900000000","password":")" + kS3cret +
                      R"(","deviceId":"dev-1","uri":"sRregisterByMobileNums","isLimit":true})",
                  "13900000000"},
             Case{[](NUVA& f) { f.NUVAStartChangePassWord("someone", 3, "蓝色", "n3w"); },
                  R"({"username":"someone","question":"3","answer":")" + kBlueZh +
                      R"(","password":")" + kN3w + R"(","uri":"sUpdateMima","isLimit":true})",
                  "13800138000"},
             Case{[](NUVA& f) { f.NUVAGetExitClubVaildNum(2, "blue", 42); },
                  R"({"username":"13800138000","question":"2","answer":")" + kBlue +
                      R"(","clubid":"42","uri":"sGetExitClubVaildNum","isLimit":true})",
                  "13800138000"},
             Case{[](NUVA& f) { f.NUVAStartAccountbinding("13700000000", "b1nd", "5678"); },
                  R"({"code":"+86","mobileNum":"13700000000","vnum":"5678","password":")" + kB1nd +
                      R"(","uid":"u9","uri":"sVisAccount","isLimit":true})",
                  "13700000000"},
             Case{[](NUVA& f) { f.NUVALogout(); }, R"({"uri":"sLogout","isLimit":true})",
                  "13800138000"},
             Case{[](NUVA& f) {
                      // The two attributes are joined by a comma into one text. The next case
                      // shows that an empty list still sends an envelope, with empty "attrs".
                      EXPECT_EQ(f.NUVABindUserAttrs({{"a", "b"}}), std::nullopt);
                  },
                  R"({"attrs":"a,b","uri":"sBindUserAttrs","isLimit":true})", "13800138000"},
             Case{[](NUVA& f) { f.NUVABindUserAttrs(std::vector<std::string>{}); },
                  R"({"attrs":"","uri":"sBindUserAttrs","isLimit":true})", "13800138000"},
         }) {
        test.java().ClearCalls();
        // An earlier pass may have replaced the stored user, so it is restored before each
        // operation; otherwise the envelopes that contain it would depend on the order of the
        // cases.
        Values::userId = "13800138000";
        c.call(*facade);
        EXPECT_EQ(Envelopes(), std::vector<std::string>{c.envelope});
        EXPECT_EQ(Values::userId, c.userIdAfter) << c.envelope;
    }
    test.java().ClearCalls();
    // A missing list differs from an empty one: nothing is sent for it.
    EXPECT_EQ(facade->NUVABindUserAttrs(std::nullopt), std::nullopt);
    EXPECT_TRUE(Envelopes().empty());
}

TEST_F(NUVAAccounts, LoginStartsTheNotificationModuleAndNeedsTheDomainManagerForIt) {
    // No domain manager exists yet, and the notification module cannot do without one, so the
    // login throws after its envelope has gone out.
    EXPECT_THROW(facade->NUVAStartLogin(""), std::logic_error);
    EXPECT_EQ(Envelopes().size(), 1u);  // sent before the module is asked

    AddDomains("https://push.tavelo.test");
    // The module reads its language, file path and texts from these slots when it initialises.
    // With Localize unset, the initialisation would stop before the adapter's "init" is called.
    facade->GetLanguageCode = [] { return "zh"; };
    facade->GetLocalizationFilePath = [] { return "/data/loc.txt"; };
    facade->Localize = [](int, const std::string& fallback) { return fallback; };
    facade->NUVAStartLogin("");
    EXPECT_EQ(test.java().CallsOf(tavelo::NativeHost::kNotifyClass, "init").size(), 1u);
}

TEST_F(NUVAAccounts, SecurityQuestionsGoUpHashedAndTheSlotGetsTheResponse) {
    const std::string url = "http://nuva-test.tavelo.example/set_questions";
    for (const FakeHttpClient::Response& response :
         {FakeHttpClient::Ok(R"({"rs":"20001"})"), FakeHttpClient::Unreachable()}) {
        http.On(url, response);
        std::vector<std::string> seen;
        // `seen` lives for one pass and is captured by reference. The slot is overwritten in the
        // next pass and cleared after the loop, before another upload completes.
        facade->OnSetSecurityCompleted = [&](const tavelo::engine::HttpRequest& request) {
            seen.push_back(request.Text() + "|" + request.Error());
        };
        facade->NUVAStartSetQuestions({{"Q1", "a1"}, {"颜色", "蓝色"}});
        Settle();
        // The slot is called once for a reply and once for a failed connection. Joining body and
        // error with "|" compares both in one text.
        EXPECT_EQ(seen, std::vector<std::string>{response.body + "|" + response.error});
    }
    const auto sent = http.SentTo(url);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].contentType, "application/x-www-form-urlencoded");
    // The body is plain JSON in spite of its form content type. The questions stay readable, while
    // each answer is replaced by its MD5 digest.
    EXPECT_EQ(sent[0].body, R"({"token":"tk","questions":[{"question":"Q1","answer":")" + kA1 +
                                R"("},{"question":"颜色","answer":")" + kBlueZh + R"("}]})");

    // An empty list still uploads, and an empty slot takes nothing.
    facade->OnSetSecurityCompleted = nullptr;
    facade->NUVAStartSetQuestions({});
    Settle();
    EXPECT_EQ(http.SentTo(url).back().body, R"({"token":"tk","questions":[]})");
}

TEST_F(NUVAAccounts, StoredAnswersComeBackWithTheStatus) {
    const std::string url = "http://nuva-test.tavelo.example/get_answer";
    struct Case {
        FakeHttpClient::Response response;
        int code;
        std::optional<std::string> answers;
    };
    // "rs" is accepted as a number or as a text holding one; a missing or non-numeric one becomes
    // -1. The two results are independent: {"answers":[1]} yields -1 together with the list. A
    // null "answers", a body that is not an object and a failed request all yield no answers.
    for (const Case& c : {
             Case{FakeHttpClient::Ok(R"({"rs":"20001","answers":[{"question":"Q1"}]})"), 20001,
                  R"([{"question":"Q1"}])"},
             Case{FakeHttpClient::Ok(R"({"answers":{"q":1},"rs":-40009})"), -40009, R"({"q":1})"},
             Case{FakeHttpClient::Ok(R"({"answers":[1]})"), -1, "[1]"},
             Case{FakeHttpClient::Ok(R"({"rs":"twenty","answers":null})"), -1, std::nullopt},
             Case{FakeHttpClient::Ok(""), -1, std::nullopt},
             Case{FakeHttpClient::Ok("[1]"), -1, std::nullopt},
             Case{FakeHttpClient::Status(500, "<html>"), -1, std::nullopt},
             Case{FakeHttpClient::Unreachable(), -1, std::nullopt},
         }) {
        http.On(url, c.response);
        std::vector<std::pair<int, std::optional<std::string>>> got;
        facade->GetQuestions("not-sent", [&](int code, const std::optional<JsonObject>& answers) {
            got.emplace_back(code, answers ? std::optional(answers->dump()) : std::nullopt);
        });
        Settle();
        // Comparing with a list of one element also proves that the callback ran exactly once,
        // failures included.
        EXPECT_EQ(got,
                  (std::vector<std::pair<int, std::optional<std::string>>>{{c.code, c.answers}}))
            << c.response.body;
    }
    // The stored password goes up hashed; the argument is not used.
    EXPECT_EQ(http.SentTo(url).at(0).body, R"({"token":"tk","password":")" + kPa55 + R"("})");
    // Without a callback the answer is read and dropped.
    facade->GetQuestions("", nullptr);
    // The request is completed while frames are stepped, so a missing callback would first be
    // noticed here and not in the call above.
    EXPECT_NO_THROW(Settle());
}

}  // namespace
}  // namespace qx::sdk
