/*
 * Checks the facade's traffic with the native side and what follows from it. Requests leave as
 * JSON text through the current activity, and answers come in at NUVAPlatformCallBack, where the
 * uri field selects one callback slot. The init answer also marks the facade as initialised and
 * starts an HTTP query for the client address, so tests call Settle() before looking at its
 * result. Initialising picks the service address that this query uses and creates the push
 * identity, which a later client id message needs. Further tests cover port lookups, Java errors
 * and the lifetime of the static instance.
 */
#include "sdk/nuva.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/service_ports.h"
#include "nuva_fixture.h"
#include "support/launcher_harness.h"

namespace qx::sdk {
namespace {

using tavelo::engine::LogLevel;
using tavelo::testing::FakeHttpClient;

class NUVAFacade : public NUVATest {
protected:
    // Fills every answer slot with a recorder of (slot name, answer text).
    void RecordSlots() {
        const std::map<std::string, NUVA::JsonCallback*> slots = {
            {"OnNetworkError", &facade->OnNetworkError},
            {"OnInitialized", &facade->OnInitialized},
            {"OnGetNewToken", &facade->OnGetNewToken},
            {"OnLogin", &facade->OnLogin},
            {"OnGetClubCaptcha", &facade->OnGetClubCaptcha},
            {"OnRegister", &facade->OnRegister},
            {"OnModifyPassword", &facade->OnModifyPassword},
            {"OnLogout", &facade->OnLogout},
            {"OnBindAccount", &facade->OnBindAccount},
            {"OnShowNotice", &facade->OnShowNotice},
            {"OnPayCompleted", &facade->OnPayCompleted},
        };
        // The name is copied into each recorder because the map is gone once this helper returns,
        // while the slots keep their recorders. Copying it by an init capture also avoids
        // capturing a structured binding directly, which C++17 does not allow.
        for (const auto& [name, slot] : slots) {
            *slot = [this, name = name](const JsonObject& json) {
                raised.push_back(name + " " + json.dump());
            };
        }
    }

    // One entry per callback, as the slot name followed by the answer. A second slot raised by
    // mistake would therefore show up as an extra entry.
    std::vector<std::string> raised;
};

TEST_F(NUVAFacade, EachAnswerRaisesItsSlotOnceWithTheWholeAnswer) {
    RecordSlots();
    const std::vector<std::pair<std::string, std::string>> table = {
        {"sInitCall", "OnInitialized"},
        {"sLoginCall", "OnLogin"},
        {"sPayCall", "OnPayCompleted"},
        {"sRregisterByMobileNumsCall", "OnRegister"},
        {"sUpdateMimaCall", "OnModifyPassword"},
        {"sLogoutCall", "OnLogout"},
        {"sVisAccountCall", "OnBindAccount"},
        {"sShowNotMessage", "OnShowNotice"},
        {"sGetNewTokenCall", "OnGetNewToken"},
        {"sNonetwork", "OnNetworkError"},
        {"sGetExitClubVaildNumCall", "OnGetClubCaptcha"},
    };
    for (const auto& [answer, slot] : table) {
        raised.clear();
        // The uri stands between two unrelated fields, so the comparison shows that the slot gets
        // the full object in its original field order, not just the part that chose it.
        const std::string text = R"({"r":"200","uri":")" + answer + R"(","uid":7})";
        test.player().SendMessageNow(NUVA::SceneObjectName, "NUVAPlatformCallBack", text);
        EXPECT_EQ(raised, (std::vector<std::string>{slot + " " + text})) << answer;
    }
    // sInitCall is the first row, and the flag it sets must survive the answers after it,
    // including the logout.
    EXPECT_TRUE(facade->bInited());
}

TEST_F(NUVAFacade, AnswersWithoutAHandlerAreDropped) {
    RecordSlots();
    // The uri must be a string that matches a known answer exactly: a trailing space is enough to
    // drop it. Text that is not a JSON object, such as an array, a cut-off object or blanks, is
    // dropped without an exception, since one would fail the test here.
    for (const std::string text : {
             R"({"uri":123,"r":"200"})",
             R"({"r":"200"})",
             R"({"uri":null,"r":"200"})",
             R"({"uri":"","r":"200"})",
             R"({"uri":"sGetVaildNumCall","rs":"20001"})",
             R"({"uri":"sVaildNumCall","rs":"20001"})",
             R"({"uri":"sLoginCall ","r":"200"})",
             R"(["sLoginCall"])",
             R"("sLoginCall")",
             R"({"uri":"sLoginCall")",
             "   \n",
             "",
         }) {
        facade->NUVAPlatformCallBack(text);
        EXPECT_TRUE(raised.empty()) << text;
    }
    EXPECT_FALSE(facade->bInited());
}

TEST_F(NUVAFacade, AnAnswerForAnEmptySlotDoesNothing) {
    // No slot is filled in this test, so each must be checked before it is called. The init answer
    // still sets its flag, as that does not depend on OnInitialized.
    for (const std::string answer : {"sLoginCall", "sPayCall", "sNonetwork", "sInitCall"}) {
        EXPECT_NO_THROW(facade->NUVAPlatformCallBack(R"({"uri":")" + answer + "\"}"));
    }
    EXPECT_TRUE(facade->bInited());
}

TEST_F(NUVAFacade, ASecondInitAnswerRaisesAgainAndAsksForTheAddressAgain) {
    int initialized = 0;
    facade->OnInitialized = [&](const JsonObject&) { ++initialized; };
    facade->NUVAPlatformCallBack(R"({"uri":"sInitCall"})");
    facade->NUVAPlatformCallBack(R"({"uri":"sInitCall"})");
    // Lets the started address queries finish, so that both can be counted.
    Settle();
    EXPECT_EQ(initialized, 2);
    const auto asked = http.SentTo("http://nuva-test.tavelo.example/get_ip");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "POST");
    EXPECT_TRUE(asked[0].fields.empty());
    EXPECT_TRUE(asked[0].body.empty());
}

TEST_F(NUVAFacade, TheBaseParamsAreTheFieldsThenUriAndIsLimit) {
    EXPECT_EQ(facade->GetBaseParamString("sLogout", JsonObject::object()),
              R"({"uri":"sLogout","isLimit":true})");
    // Changed between the two calls to show that the flag is read afresh for each set of params.
    Values::isLimit = false;
    // Keys of those names are overwritten where they stand.
    EXPECT_EQ(facade->GetBaseParamString(
                  "sPay", JsonObject::parse(R"({"isLimit":"x","b":1,"uri":"old","a":[2]})")),
              R"({"isLimit":false,"b":1,"uri":"sPay","a":[2]})");
}

TEST_F(NUVAFacade, RequestHandsTheTextOverAndReadsTheAnswerOnlyWhenAsked) {
    struct Case {
        std::string native;
        bool needResult;
        std::optional<std::string> result;
    };
    // Without needResult even a valid object is ignored. With it, blank text, an array and broken
    // JSON give no result instead of an exception, so a caller can't tell these cases apart.
    for (const Case& c : {
             Case{R"({"a":1,"b":"x"})", true, R"({"a":1,"b":"x"})"},
             Case{R"({"a":1})", false, std::nullopt},
             Case{"   ", true, std::nullopt},
             Case{"", true, std::nullopt},
             Case{"[1]", true, std::nullopt},
             Case{"{nope", true, std::nullopt},
         }) {
        test.java().Answer(kActivity, "NUVAPlatformRequest", c.native);
        const auto result = facade->Request(R"({"uri":"mine"})", c.needResult);
        EXPECT_EQ(result ? std::optional(result->dump()) : std::nullopt, c.result) << c.native;
    }
    // Each of the six cases sends its text unchanged. Request() adds neither uri nor isLimit, so
    // callers that need them build the text with GetBaseParamString() first.
    EXPECT_EQ(Envelopes(), std::vector<std::string>(6, R"({"uri":"mine"})"));
}

TEST_F(NUVAFacade, InitialisingInDebugUsesTheTestAddress) {
    // Needs no domain manager, because debug mode takes the fixed test address. The debug field is
    // then "2", against "1" for production.
    facade->NUVAInitialize(true);
    EXPECT_EQ(Envelopes(),
              (std::vector<std::string>{
                  R"({"channel":"android_quiver","code":77,"version":"1.14.222",)"
                  R"("domain":"http://nuva-test.tavelo.example","debug":"2","buseport":false,)"
                  R"("uri":"sInit","isLimit":true})"}));
    ASSERT_NE(facade->PushObject(), nullptr);
}

TEST_F(NUVAFacade, InitialisingForProductionUsesTheDomainInUse) {
    // Has to come before initialising for production, which throws when there is no domain
    // manager.
    AddDomains();
    Values::BundleVersion = "1.15.3";
    Values::BundleVersionCode = 80;
    facade->NUVAInitialize(false);
    EXPECT_EQ(Envelopes(),
              (std::vector<std::string>{
                  R"({"channel":"android_quiver","code":80,"version":"1.15.3",)"
                  R"("domain":"http://nuva.tavelo-a.example","debug":"1","buseport":false,)"
                  R"("uri":"sInit","isLimit":true})"}));
    // The address query of the init answer goes to that address.
    facade->NUVAPlatformCallBack(R"({"uri":"sInitCall"})");
    Settle();
    // The address chosen while initialising is kept for later queries; without AddDomains() and a
    // production start, the query would go to the test address.
    EXPECT_EQ(http.SentTo("http://nuva.tavelo-a.example/get_ip").size(), 1u);

    // Each call makes another push identity and sends again.
    facade->NUVAInitialize(false);
    EXPECT_EQ(Envelopes().size(), 2u);
    const auto* host = test.player().Find(duvosdk::Plexa::ComponentFactory::SceneObjectName);
    ASSERT_NE(host, nullptr);
    int pushes = 0;
    for (const auto& component : host->components()) {
        // The cast gives null for other components on the object, so just the push identities add
        // 1. A total of 2 means that initialising again leaves the earlier one in place.
        pushes += dynamic_cast<duvosdk::Plexa::DuvoPush*>(component.get()) != nullptr;
    }
    EXPECT_EQ(pushes, 2);
}

TEST_F(NUVAFacade, InitialisingForProductionWithoutADomainManagerIsAnError) {
    EXPECT_THROW(facade->NUVAInitialize(false), std::logic_error);
    // The error comes before anything is sent or created, so a failed start leaves no envelope and
    // no push identity behind.
    EXPECT_TRUE(Envelopes().empty());
    EXPECT_EQ(facade->PushObject(), nullptr);
}

TEST_F(NUVAFacade, TheAddressQueryReportsWhatTheServerSaw) {
    const std::string url = "http://nuva-test.tavelo.example/get_ip";
    struct Case {
        FakeHttpClient::Response response;
        bool withCallback;
        std::optional<std::string> called;  // what the callback got, when it was called
        std::string ip;                     // the facade's address afterwards
        bool logged;                        // "NUVA.IPOK:" with that address
    };
    // There are three kinds of result. Code 20001, as text or number, with an ip passes that ip
    // on. Another object, even one with the right code but no ip, calls back with an empty string.
    // An empty body, a non-object or an unreachable server does not call back at all, so a caller
    // can't rely on getting an answer.
    for (const Case& c : {
             Case{FakeHttpClient::Ok(R"({"rs":"20001","ip":"198.51.100.4"})"), true, "198.51.100.4",
                  "198.51.100.4", true},
             Case{FakeHttpClient::Ok(R"({"ip":"198.51.100.5","rs":20001})"), true, "198.51.100.5",
                  "198.51.100.5", true},
             Case{FakeHttpClient::Ok(R"({"rs":"20001","ip":"198.51.100.6"})"), false, std::nullopt,
                  "before", true},
             Case{FakeHttpClient::Ok(R"({"rs":"-40099","ip":"198.51.100.7"})"), true, "", "before",
                  false},
             Case{FakeHttpClient::Ok(R"({"rs":"20001"})"), true, "", "before", false},
             Case{FakeHttpClient::Ok(R"({})"), true, "", "before", false},
             Case{FakeHttpClient::Ok(""), true, std::nullopt, "before", false},
             Case{FakeHttpClient::Ok("[1,2]"), true, std::nullopt, "before", false},
             Case{FakeHttpClient::Ok("<html>"), true, std::nullopt, "before", false},
             Case{FakeHttpClient::Unreachable(), true, std::nullopt, "before", false},
         }) {
        log->Clear();
        // A marker that shows whether the query stored anything. It stays when the query fails,
        // and also when it succeeds without a callback.
        facade->set_ip("before");
        http.On(url, c.response);
        std::optional<std::string> called;
        facade->GetIP(c.withCallback ? std::function<void(const std::string&)>(
                                           [&](const std::string& ip) { called = ip; })
                                     : nullptr);
        Settle();
        EXPECT_EQ(called, c.called) << c.response.body;
        EXPECT_EQ(facade->ip(), c.ip) << c.response.body;
        // The line shows the facade's address, whether this query stored it or not.
        EXPECT_EQ(log->Contains(LogLevel::Info, "NUVA.IPOK:"), c.logged) << c.response.body;
        EXPECT_EQ(log->Contains(LogLevel::Info, "NUVA.IPOK:" + c.ip), c.logged) << c.response.body;
    }
}

TEST_F(NUVAFacade, ServiceAddressesComeFromTheNativeSideByPortNumber) {
    test.java().Answer(kActivity, "NUVAPlatformGetPort", std::string("http://svc:1"));
    test.java().Answer(kActivity, "NUVAPlatformGetIp", std::string("192.0.2.8"));
    EXPECT_EQ(facade->GetPlatformPort("90"), "http://svc:1");
    EXPECT_EQ(facade->GetUrlByPort(tavelo::enServerPort::GAME), "http://svc:1");
    facade->GetTestUrlByPort(tavelo::enTestServerPort::GAME_TEST);
    facade->GetDebugUrlByPort(tavelo::enDebugServerPort::NUVA_PAY_DEBUG);
    facade->GetPreUrlByPort(tavelo::enPreServerPort::BOSS_PRE);
    // Trailing letters, empty text, words and a number too large for an int are all refused, not
    // cut down to a usable part.
    for (const std::string bad : {"9x", "", "ninety", "99999999999"}) {
        EXPECT_THROW(facade->GetPlatformPort(bad), FormatError) << bad;
    }
    std::vector<int> ports;
    for (const auto& call : test.java().CallsOf(kActivity, "NUVAPlatformGetPort")) {
        ports.push_back(std::get<int>(call.args.at(0)));
    }
    // Five entries for five valid lookups: the refused texts never reached the Java side. The four
    // enum calls pass their numeric values as the port.
    EXPECT_EQ(ports, (std::vector<int>{90, 6666, 7008, 6091, 7097}));

    EXPECT_EQ(facade->GetLoaclIp(), "192.0.2.8");
    EXPECT_TRUE(test.java().CallsOf(kActivity, "NUVAPlatformGetIp").at(0).args.empty());
    // The player class is looked up once; the activity is read at every call.
    EXPECT_EQ(test.java().CallsOf(tavelo::engine::java::kPlayerClass, "").size(), 1u);
    // Five port lookups and one address lookup make six reads. Keeping the activity between calls
    // would lower this count.
    EXPECT_EQ(test.java().CallsOf(tavelo::engine::java::kPlayerClass, "currentActivity").size(),
              6u);
}

TEST_F(NUVAFacade, JavaErrorsReachTheCaller) {
    for (const std::string method :
         {"NUVAPlatformRequest", "NUVAPlatformGetPort", "NUVAPlatformGetIp"}) {
        test.java().Throw(kActivity, method, "java.lang.IllegalStateException: " + method);
    }
    // Debug mode is used so that the missing domain manager can't raise its own error before the
    // Java call. Unlike the save and share calls, which turn a Java error into an outcome for the
    // callback, these pass it on.
    EXPECT_THROW(facade->NUVAInitialize(true), tavelo::engine::java::JavaError);
    EXPECT_THROW(facade->Request("{}", true), tavelo::engine::java::JavaError);
    EXPECT_THROW(facade->GetPlatformPort("91"), tavelo::engine::java::JavaError);
    EXPECT_THROW(facade->GetLoaclIp(), tavelo::engine::java::JavaError);
}

TEST_F(NUVAFacade, APushClientIdReachesThePushIdentityOnceTheSdkIsInitialised) {
    // No push identity exists yet, so the id is dropped with a warning and not kept for later;
    // "early" must not appear in the saved fields.
    facade->NUVAPlatformCallBack(R"({"uri":"sGetPushClientId","cid":"early"})");
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "client id is dropped"));

    facade->NUVAInitialize(true);
    facade->NUVAPlatformCallBack(R"({"uri":"sGetPushClientId"})");
    // The numeric id is turned into text, as the form field "4711" below shows.
    facade->NUVAPlatformCallBack(R"({"uri":"sGetPushClientId","cid":4711})");
    facade->PushObject()->ReciveUid("u1");
    Settle();
    const auto saved = http.SentTo("http://nuva-card./push/save");
    // Just one save, and it carries the uid, so neither client id message sent one before
    // ReciveUid() supplied the user.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].fields, (tavelo::engine::HttpFields{{"uid", "u1"}, {"clientId", "4711"}}));
}

TEST_F(NUVAFacade, TheLatestFacadeIsTheInstance) {
    EXPECT_EQ(NUVA::Instance(), facade);
    auto& second = test.player().CreateObject("Other").AddComponent<NUVA>();
    EXPECT_EQ(NUVA::Instance(), &second);
    test.player().Destroy(second.sceneObject());
    // Destroying the newest facade clears the instance. It does not fall back to the first one,
    // although that still exists.
    EXPECT_EQ(NUVA::Instance(), nullptr);
}

TEST(NUVALauncherScene, TheLauncherSceneCarriesTheFacadeAcrossSceneChanges) {
    // This test does not use the fixture, so it resets the facade's static state itself, here and
    // at the end, to stay independent of the tests around it.
    NUVA::Reset();
    tavelo::testing::LauncherHarness harness;
    harness.Build();
    tavelo::engine::SceneObject* object = harness.player().Find(NUVA::SceneObjectName);
    ASSERT_NE(object, nullptr);
    NUVA* facade = object->GetComponent<NUVA>();
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(NUVA::Instance(), facade);
    harness.player().LoadScene();
    // The same pointer as before means that the object itself outlived the scene change and was
    // not replaced by a new one of the same name.
    EXPECT_EQ(harness.player().Find(NUVA::SceneObjectName), object);

    bool loggedIn = false;
    facade->OnLogin = [&](const JsonObject&) { loggedIn = true; };
    harness.player().SendMessage(NUVA::SceneObjectName, "NUVAPlatformCallBack",
                                 R"({"uri":"sLoginCall"})");
    // SendMessage is used here instead of SendMessageNow, so the player is stepped once to let the
    // message arrive before the check.
    harness.test().Step();
    EXPECT_TRUE(loggedIn);
    NUVA::Reset();
}

}  // namespace
}  // namespace qx::sdk
