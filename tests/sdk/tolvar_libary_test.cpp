/*
 * Sends JSON requests to TolvarLibary in front of a fake account server and checks both ends: the
 * deciphered text that was posted and the answer that came back. Serve, or a route set by hand,
 * prepares the reply and must come before Run, because the fake client picks its reply when a
 * request starts. Answers are read from the AnswerRecorder on the facade's scene object or from
 * the facade's OnLogin and OnRegister slots. The checks follow Run directly, so the whole exchange
 * has to finish inside that call.
 */
#include "sdk/tolvar_libary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utility.h"
#include "nuva_fixture.h"

namespace qx::sdk {
namespace {

using tavelo::testing::FakeHttpClient;

// The expected texts are compared whole, key order included: JsonObject dumps its keys in the
// order they were put in, so a reordered answer fails as surely as a wrong value.
class InProcessSdk : public NUVATest {
protected:
    InProcessSdk() {
        // Set in the constructor, before a test's first Run, because the library's instance keeps
        // the configuration it was made with. With "plat" appended it has to equal kPlat, or
        // neither the routes nor Received would match.
        test.config().sdk.inprocess_url = "http://inproc.tavelo.test/sdk/";
        // The recorder shares the scene object with the facade, so an answer sent to that object
        // reaches both: the recorder keeps the text while the facade raises its own slots.
        recorder = &facade->sceneObject().AddComponent<AnswerRecorder>();
    }

    // The account server answers `answer` (a JSON text), enciphered as it does.
    void Serve(const std::string& answer) {
        // Built from the same sdk settings as the library uses, so that the two sides agree on the
        // cipher.
        const NUVAHttp cipher(test.config().sdk);
        JsonObject reply;
        // The cipher works on UTF-16 while JSON and HTTP bodies are UTF-8, hence a conversion on
        // either side. The number given to Encrypt goes out as decimal text in "ek".
        reply["c"] = Utf16ToUtf8(cipher.Encrypt(Utf8ToUtf16(answer), 8675309));
        reply["ek"] = "8675309";
        http.On(kPlat, FakeHttpClient::Ok(reply.dump()));
    }

    // The requests that the server received, deciphered.
    std::vector<std::string> Received() {
        const NUVAHttp cipher(test.config().sdk);
        std::vector<std::string> texts;
        // A post has two form fields, the enciphered text and then its number in decimal. Encrypt
        // undoes itself when called again with the same number, so no separate decipher step is
        // needed. If a field is missing, at() throws after the count check has reported it.
        for (const auto& sent : http.SentTo(kPlat)) {
            EXPECT_EQ(sent.fields.size(), 2u);
            texts.push_back(Utf16ToUtf8(cipher.Encrypt(Utf8ToUtf16(sent.fields.at(0).second),
                                                       std::stoi(sent.fields.at(1).second))));
        }
        return texts;
    }

    // Takes the request as text for readable cases and gives back the library's direct return
    // value, which is separate from the answer that arrives through the facade.
    std::string Run(const std::string& request) {
        return TolvarLibary::Obj().NUVAPlatformRequest(JsonObject::parse(request));
    }

    static inline const std::string kPlat = "http://inproc.tavelo.test/sdk/plat";
    AnswerRecorder* recorder = nullptr;
};

// Init answers with r "200" and logout with r "1", both as texts. The direct return value of the
// init request is empty, since the answer takes the other way.
TEST_F(InProcessSdk, InitAndLogoutAnswerWithoutTheServer) {
    EXPECT_EQ(Run(R"({"uri":"sInit","isLimit":true})"), "");
    Run(R"({"uri":"sLogout","isLimit":true})");
    EXPECT_EQ(recorder->answers,
              (std::vector<std::string>{R"({"uri":"sInitCall","r":"200","msg":"pc_init"})",
                                        R"({"uri":"sLogoutCall","r":"1"})"}));
    EXPECT_TRUE(http.sent().empty());
    EXPECT_TRUE(facade->bInited());  // the answer went through the facade's table
}

// A login's answer is built from a fixed list of keys, not passed through. The reply in `ok`
// starts with email and carries an extra key, yet the answer puts email last and drops the extra
// one; the status "20001" becomes r "200".
TEST_F(InProcessSdk, LoginAsksTheServerAndAnswersInTheFixedKeyOrder) {
    const std::string ok =
        R"({"email":"e@x","rs":"20001","uid":"u1","token":"t1","sid":"s1","ip":"203.0.113.9",)"
        R"("port":"8080","extra":1})";
    // One login: the request data, the server's reply, the exact text that should be posted and
    // the exact answer that OnLogin should get.
    struct Case {
        std::string data;
        std::optional<std::string> reply;  // none: the server is unreachable
        std::string request;
        std::string answer;
    };
    // The type picks the call: "2" posts mobileNum and, as "password", the mima; "1" posts a
    // visitor login, with mobileNum as "td" if there is one. On a failure status, uid and token
    // stay empty even when the reply has them, and email alone is still copied. The status itself
    // keeps its JSON type, so -40009 stays a number and "-40008" a text. When there is no usable
    // status, r is the number -3.
    for (const Case& c : {
             Case{R"({"mobileNum":"138","mima":"h","deviceId":"d","type":"2","uri":"sLogin"})", ok,
                  R"({"fnName":"loginByMobileNums","mobileNum":"138","password":"h"})",
                  R"({"uri":"sLoginCall","r":"200","uid":"u1","token":"t1","msg":"succ",)"
                  R"("sid":"s1","ip":"203.0.113.9","port":"8080","type":"login","email":"e@x"})"},
             // A failure status as the server typed it, here a number.
             Case{R"({"uri":"sLogin","type":2,"mobileNum":"138","mima":"bad"})",
                  R"({"rs":-40009,"uid":"u1","email":"e@x"})",
                  R"({"fnName":"loginByMobileNums","mobileNum":"138","password":"bad"})",
                  R"({"uri":"sLoginCall","r":-40009,"uid":"","token":"","msg":"","sid":"",)"
                  R"("ip":"","port":"","type":"login","email":"e@x"})"},
             Case{R"({"uri":"sLogin","type":"2","mobileNum":"138","mima":"h"})",
                  R"({"rs":"-40008"})",
                  R"({"fnName":"loginByMobileNums","mobileNum":"138","password":"h"})",
                  R"({"uri":"sLoginCall","r":"-40008","uid":"","token":"","msg":"","sid":"",)"
                  R"("ip":"","port":"","type":"login","email":""})"},
             // A success that leaves fields out: they copy as empty texts.
             Case{R"({"uri":"sLogin","type":"1"})", R"({"rs":20001,"uid":"v1","token":"vt"})",
                  R"({"fnName":"visitorLogin"})",
                  R"({"uri":"sLoginCall","r":"200","uid":"v1","token":"vt","msg":"succ",)"
                  R"("sid":"","ip":"","port":"","type":"vlogin","email":""})"},
             Case{R"({"uri":"sLogin","type":"1","mobileNum":"dev-9"})", ok,
                  R"({"fnName":"visitorLogin","td":"dev-9"})",
                  R"({"uri":"sLoginCall","r":"200","uid":"u1","token":"t1","msg":"succ",)"
                  R"("sid":"s1","ip":"203.0.113.9","port":"8080","type":"vlogin","email":"e@x"})"},
             // Another type posts nothing of its own and answers with the type as it came.
             Case{R"({"uri":"sLogin","type":3,"mobileNum":"138"})", R"({"rs":"-40007"})", "{}",
                  R"({"uri":"sLoginCall","r":"-40007","uid":"","token":"","msg":"","sid":"",)"
                  R"("ip":"","port":"","type":3,"email":""})"},
             Case{R"({"uri":"sLogin","type":"2","mobileNum":"138","mima":"h"})", std::nullopt,
                  R"({"fnName":"loginByMobileNums","mobileNum":"138","password":"h"})",
                  R"({"uri":"sLoginCall","r":-3,"uid":"","token":"","msg":"","sid":"",)"
                  R"("ip":"","port":"","type":"login","email":""})"},
             // A reply without a status tells nothing: as no reply.
             Case{R"({"uri":"sLogin","type":"2","mobileNum":"138","mima":"h"})",
                  R"({"uid":"u1","email":"e@x"})",
                  R"({"fnName":"loginByMobileNums","mobileNum":"138","password":"h"})",
                  R"({"uri":"sLoginCall","r":-3,"uid":"","token":"","msg":"","sid":"",)"
                  R"("ip":"","port":"","type":"login","email":"e@x"})"},
         }) {
        // The route is set again in each round, so that a case doesn't inherit the reply of the
        // one before.
        c.reply ? Serve(*c.reply) : http.On(kPlat, FakeHttpClient::Unreachable());
        std::vector<std::string> logins;
        // The slot refers to this round's list, so the two are set up together before Run.
        facade->OnLogin = [&](const JsonObject& json) { logins.push_back(json.dump()); };
        // Received covers the whole test, so the count is taken first and has to grow by exactly
        // one.
        const auto before = Received().size();
        Run(c.data);
        // Stops the test if nothing was posted; otherwise back() below would show an earlier
        // case's request, or be called on an empty list.
        ASSERT_EQ(Received().size(), before + 1) << c.data;
        EXPECT_EQ(Received().back(), c.request) << c.data;
        EXPECT_EQ(logins, std::vector<std::string>{c.answer}) << c.data;
    }
}

// The outcome decides the slot. A status of "20001" raises OnLogin with a login answer of type
// "register"; anything else raises OnRegister with the submitted fields.
TEST_F(InProcessSdk, ARegistrationThatSucceedsIsALogin) {
    const std::string data = R"({"uri":"sRregisterByMobileNums","mobileNum":"139","vnum":"123456",)"
                             R"("password":"p-hash","email":"","deviceId":"d"})";
    // What should be posted: fnName takes the place of uri, the deviceId is left out, and the
    // empty email is still sent.
    const std::string request =
        R"({"fnName":"registerByMobileNums","mobileNum":"139","vnum":"123456",)"
        R"("password":"p-hash","email":""})";
    struct Case {
        std::optional<std::string> reply;
        std::string slot;
        std::string answer;
    };
    // A refused registration and a reply without a status give the same answer, with no "rs" in
    // it. An unreachable server differs by the number -3 under "rs" at the end, which is how a
    // receiver can tell the two apart.
    for (const Case& c : {
             Case{R"({"rs":"20001","uid":"u2","token":"t2","sid":"1","ip":"a","port":"9",)"
                  R"("email":"m@x"})",
                  "OnLogin",
                  R"({"uri":"sLoginCall","r":"200","uid":"u2","token":"t2","msg":"succ",)"
                  R"("sid":"1","ip":"a","port":"9","type":"register","email":"m@x"})"},
             // A failure hands back what was submitted, without a status.
             Case{R"({"rs":"-40001"})", "OnRegister",
                  R"({"fnName":"registerByMobileNums","mobileNum":"139","vnum":"123456",)"
                  R"("password":"p-hash","email":"","uri":"sRregisterByMobileNumsCall"})"},
             Case{R"({"msg":"?"})", "OnRegister",
                  R"({"fnName":"registerByMobileNums","mobileNum":"139","vnum":"123456",)"
                  R"("password":"p-hash","email":"","uri":"sRregisterByMobileNumsCall"})"},
             Case{std::nullopt, "OnRegister",
                  R"({"fnName":"registerByMobileNums","mobileNum":"139","vnum":"123456",)"
                  R"("password":"p-hash","email":"","uri":"sRregisterByMobileNumsCall","rs":-3})"},
         }) {
        c.reply ? Serve(*c.reply) : http.On(kPlat, FakeHttpClient::Unreachable());
        std::vector<std::string> raised;
        // Both slots write to one list with their names in front, so a single comparison shows
        // which slot was raised, with what, and that the other stayed silent.
        facade->OnLogin = [&](const JsonObject& json) {
            raised.push_back("OnLogin " + json.dump());
        };
        facade->OnRegister = [&](const JsonObject& json) {
            raised.push_back("OnRegister " + json.dump());
        };
        Run(data);
        EXPECT_EQ(Received().back(), request);
        EXPECT_EQ(raised, std::vector<std::string>{c.slot + " " + c.answer});
    }
}

// Here the server's reply is passed on with its own keys, and "uri" is set to the request's name
// plus "Call". Without a reply, the posted fields come back instead, followed by that uri and an
// "rs" of -3.
TEST_F(InProcessSdk, CodesAndPasswordChangesAnswerWithTheServersReply) {
    struct Case {
        std::string data;
        std::optional<std::string> reply;
        std::string request;
        std::string answer;
    };
    // The fake clock's local time: Unix second 1,700,000,000 in ticks since 0001-01-01.
    const std::string ticks = "638355968000000000";
    // In the first case the server sent a uri of its own: the value is replaced but the key keeps
    // its second place, whereas a reply without one gets it at the end. The type is copied as it
    // came, 1 as a number and "2" as a text. Of the three requests, sUpdateMima alone is posted
    // under its own name.
    for (const Case& c : {
             Case{R"({"uri":"sGetVaildNum","mobileNum":"139","type":1})",
                  R"({"rs":"-40031","uri":"theirs","left":2})",
                  R"({"fnName":"sendVaildNum","mobileNum":"139","itype":1,"time":)" + ticks + "}",
                  R"({"rs":"-40031","uri":"sGetVaildNumCall","left":2})"},
             Case{R"({"uri":"sGetVaildNum","mobileNum":"139","type":"2"})", std::nullopt,
                  R"({"fnName":"sendVaildNum","mobileNum":"139","itype":"2","time":)" + ticks + "}",
                  R"({"fnName":"sendVaildNum","mobileNum":"139","itype":"2","time":)" + ticks +
                      R"(,"uri":"sGetVaildNumCall","rs":-3})"},
             Case{R"({"uri":"sVaildNum","mobileNum":"139","vnum":"123456"})", R"({"rs":"-40033"})",
                  R"({"fnName":"vaildNums","mobileNum":"139","vnum":"123456"})",
                  R"({"rs":"-40033","uri":"sVaildNumCall"})"},
             Case{R"({"uri":"sVaildNum","mobileNum":"139","vnum":"1"})", std::nullopt,
                  R"({"fnName":"vaildNums","mobileNum":"139","vnum":"1"})",
                  R"({"fnName":"vaildNums","mobileNum":"139","vnum":"1","uri":"sVaildNumCall",)"
                  R"("rs":-3})"},
             Case{R"({"uri":"sUpdateMima","mobileNum":"139","vnum":"1","password":"h2"})",
                  R"({"rs":20001})",
                  R"({"fnName":"sUpdateMima","mobileNum":"139","vnum":"1","password":"h2"})",
                  R"({"rs":20001,"uri":"sUpdateMimaCall"})"},
             Case{R"({"uri":"sUpdateMima","mobileNum":"139","vnum":"1","password":"h2"})",
                  std::nullopt,
                  R"({"fnName":"sUpdateMima","mobileNum":"139","vnum":"1","password":"h2"})",
                  R"({"fnName":"sUpdateMima","mobileNum":"139","vnum":"1","password":"h2",)"
                  R"("uri":"sUpdateMimaCall","rs":-3})"},
         }) {
        c.reply ? Serve(*c.reply) : http.On(kPlat, FakeHttpClient::Unreachable());
        // The recorder collects for the whole test, so it is emptied to leave this case's answer
        // as the single entry.
        recorder->answers.clear();
        Run(c.data);
        EXPECT_EQ(Received().back(), c.request);
        EXPECT_EQ(recorder->answers, std::vector<std::string>{c.answer});
    }
}

// Values are copied from the request before anything is posted, so a missing one ends the call
// with std::out_of_range. The message has to name the key and must not repeat the request's
// values, for which "hunter2" stands in several cases.
TEST_F(InProcessSdk, ARequestWithoutAFieldItCopiesFailsNamingTheKey) {
    // With a good reply ready, a request that got through by mistake would leave both a post and
    // an answer, and the two checks at the end would catch it.
    Serve(R"({"rs":"20001"})");
    struct Case {
        std::string data;
        std::string key;
    };
    // An empty email is accepted elsewhere, but an absent one is an error here. The last case is
    // an array instead of an object, which is reported as a missing "uri".
    for (const Case& c : {
             Case{R"({"type":"2","mima":"hunter2"})", "uri"},
             Case{R"({"uri":"sLogin","mobileNum":"138","mima":"hunter2"})", "type"},
             Case{R"({"uri":"sLogin","type":"2","mobileNum":"138","password":"hunter2"})", "mima"},
             Case{R"({"uri":"sLogin","type":"2","mima":"hunter2"})", "mobileNum"},
             Case{R"({"uri":"sGetVaildNum","mobileNum":"138"})", "type"},
             Case{R"({"uri":"sVaildNum","mobileNum":"138"})", "vnum"},
             Case{R"({"uri":"sUpdateMima","mobileNum":"138","vnum":"1"})", "password"},
             Case{R"({"uri":"sRregisterByMobileNums","mobileNum":"1","vnum":"1",)"
                  R"("password":"hunter2"})",
                  "email"},
             Case{R"(["sInit"])", "uri"},
         }) {
        // Another type of exception isn't caught here and so fails the test as well.
        try {
            Run(c.data);
            ADD_FAILURE() << "no error for " << c.data;
        } catch (const std::out_of_range& error) {
            // The key is looked up with its quotes, so that "type" isn't found inside some longer
            // word.
            EXPECT_NE(std::string(error.what()).find('"' + c.key + '"'), std::string::npos)
                << error.what();
            EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
        }
    }
    EXPECT_TRUE(http.sent().empty());
    EXPECT_TRUE(recorder->answers.empty());
}

// A name the library doesn't know yields an empty return value, with no post, no answer and no
// exception, even when other fields such as amount come with it.
TEST_F(InProcessSdk, OtherNamesAreIgnored) {
    EXPECT_EQ(Run(R"({"uri":"sPay","amount":1})"), "");
    Run(R"({"uri":"sFacebookLogin"})");
    EXPECT_TRUE(http.sent().empty());
    EXPECT_TRUE(recorder->answers.empty());
}

// An init request needs no server and has its one required field, so what fails here is the
// delivery of the answer, once the scene object that carried the facade is gone.
TEST_F(InProcessSdk, AnAnswerThatNoFacadeTakesIsAnError) {
    test.player().Destroy(facade->sceneObject());
    EXPECT_THROW(Run(R"({"uri":"sInit"})"), std::logic_error);
}

// Two equal requests go out with the address changed in between. Both have to arrive at the old
// one, so a change of the configuration after the first request has no effect on that instance.
TEST_F(InProcessSdk, TheInstanceKeepsTheConfigurationItWasMadeWith) {
    Serve(R"({"rs":"20001"})");
    Run(R"({"uri":"sVaildNum","mobileNum":"1","vnum":"2"})");
    test.config().sdk.inprocess_url = "http://elsewhere.test/";
    Run(R"({"uri":"sVaildNum","mobileNum":"1","vnum":"2"})");
    EXPECT_EQ(http.SentTo(kPlat).size(), 2u);
    EXPECT_TRUE(http.SentTo("http://elsewhere.test/plat").empty());
}

}  // namespace
}  // namespace qx::sdk
