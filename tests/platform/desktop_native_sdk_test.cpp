/*
 * Drives the NUVA facade against the desktop's native SDK and checks what comes back to the game.
 * A call on the facade goes through the bridge to the SDK, which answers from a fake account
 * server or the gallery folder, or only writes a log line. Answers reach the facade's callbacks in
 * a later frame, so a test calls, steps the player and then reads the recorded answers, outcomes
 * or log. DesktopSdk builds the bridge, server and facade; two fixtures derived from it add
 * sharing and quitting.
 */
#include "platform/standins/desktop_native_sdk.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "common/utility.h"
#include "common/values.h"
#include "device/native_tools.h"
#include "engine/log.h"
#include "platform/standins/desktop_bridge.h"
#include "sdk/nuva.h"
#include "sdk/nuva_fixture.h"
#include "sdk/nuva_http.h"
#include "sdk/tolvar_libary.h"
#include "support/fakes.h"
#include "support/statics.h"
#include "support/temp_dir.h"
#include "support/test_player.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using qx::sdk::JsonObject;
using qx::sdk::NUVA;
using qx::sdk::NUVAHttp;
using qx::sdk::ShareSaveCallbackResult;
using testing::FakeHttpClient;

// The digest the facade sends for a password: lower-case hex.
std::string PasswordHash(const std::string& password) {
    std::string hash = qx::Utility::MD5Str(password);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char may hold.
    std::transform(hash.begin(), hash.end(), hash.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hash;
}

// The facade on a desktop host: the desktop bridge with its native SDK, and a fake account
// server behind the in-process entry.
class DesktopSdk : public ::testing::Test {
protected:
    // Where the account requests arrive: "plat" under the inprocess_url that the constructor sets.
    // The two have to change together, or the fake server no longer recognises the requests.
    static inline const std::string kPlat = "http://inproc.tavelo.test/plat";

    // The body runs after the members below are built, so the statics are cleared with the player
    // already in place, and before DomainNameMgr and the facade are added to it. The SDK is
    // installed on the bridge before the facade exists.
    DesktopSdk() {
        tavelo::testing::ResetStatics();
        test.config().sdk.inprocess_url = "http://inproc.tavelo.test/";
        DesktopNativeSdk::Install(bridge);
        test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();
        facade = &test.player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>();
        // Login, logout and initialisation share one recorder, so answers holds them in order of
        // arrival. They are kept as text, which makes the comparisons cover the order of the
        // fields as well as their values.
        facade->OnLogin = [this](const JsonObject& json) { answers.push_back(json.dump()); };
        facade->OnLogout = facade->OnLogin;
        facade->OnInitialized = facade->OnLogin;
    }
    ~DesktopSdk() override { tavelo::testing::ResetStatics(); }

    // The account server answers every in-process request with `answer`, enciphered.
    void Serve(const std::string& answer) {
        const NUVAHttp cipher(test.config().sdk);
        JsonObject reply;
        reply["c"] = qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(answer), 4242));
        // The key number travels beside the enciphered text, so it has to be the same number that
        // Encrypt was given above.
        reply["ek"] = "4242";
        http.On(kPlat, FakeHttpClient::Ok(reply.dump()));
    }

    // What the account server received, deciphered.
    std::vector<std::string> Received() {
        const NUVAHttp cipher(test.config().sdk);
        std::vector<std::string> texts;
        for (const auto& sent : http.SentTo(kPlat)) {
            // Encrypt also deciphers: run with the same key number over enciphered text, it gives
            // the plain text back. Field 0 of the form is the text and field 1 the key number;
            // at() throws if a request came without them.
            texts.push_back(qx::Utf16ToUtf8(cipher.Encrypt(
                qx::Utf8ToUtf16(sent.fields.at(0).second), std::stoi(sent.fields.at(1).second))));
        }
        return texts;
    }

    // The player holds the addresses of the server and the bridge, so both are declared before it
    // and destroyed after it. The log comes first to catch what the others write while they are
    // built and taken down.
    engine::ScopedMemoryLog log;
    FakeHttpClient http;
    engine::java::DesktopBridge bridge;
    // The player is given the bridge's own clipboard, so text put there by either side is seen by
    // both.
    testing::TestPlayer test{{.http = &http, .java = &bridge, .clipboard = &bridge.clipboard()}};
    NUVA* facade = nullptr;
    std::vector<std::string> answers;
};

// The desktop's gallery, share and install, with the outcomes their callbacks receive as
// "code message".
class DesktopSaveAndShare : public DesktopSdk {
protected:
    // An empty message leaves the space behind the code, so a plain success is recorded as "0 "
    // and not as "0".
    NUVA::ShareSaveCallback Record() {
        return [this](const ShareSaveCallbackResult& result) {
            outcomes.push_back(std::to_string(result.code) + " " + result.message);
        };
    }
    std::string Gallery(const std::string& name) const {
        return test.dataDir() + "/Gallery/" + name;
    }

    // The source pictures live outside the player's data folder, so a file found in the gallery
    // can only have been put there by a save.
    testing::TempDir pictures;
    std::vector<std::string> outcomes;
};

TEST_F(DesktopSdk, AnswersComeInALaterFrame) {
    facade->NUVAInitialize(true);
    EXPECT_TRUE(answers.empty());
    // The call alone does not count as initialised; the flag turns with the answer in the next
    // frame.
    EXPECT_FALSE(facade->bInited());
    test.Step();
    EXPECT_EQ(answers,
              std::vector<std::string>{R"({"uri":"sInitCall","r":"200","msg":"pc_init"})"});
    EXPECT_TRUE(facade->bInited());
}

TEST_F(DesktopSdk, LoginsAreServedByTheInProcessSdkWithTheirFieldsMapped) {
    const std::string ok =
        R"({"rs":"20001","uid":"1001","token":"tk","sid":"1","ip":"h","port":"6666","email":""})";
    struct Case {
        std::function<void(NUVA&)> call;
        std::string request;  // what the account server receives
        std::string type;     // the answer's "type"
    };
    // The phone login takes the number and password from these statics, as its own argument is
    // empty here. The visitor login takes its id from the argument instead.
    qx::Values::userId = "13800000001";
    qx::Values::userPassword = "secret";
    const std::string hash = PasswordHash("secret");
    const std::vector<Case> cases = {
        {[](NUVA& f) { f.NUVAStartLogin(""); },
         R"({"fnName":"loginByMobileNums","mobileNum":"13800000001","password":")" + hash + R"("})",
         "login"},
        {[](NUVA& f) { f.NUVAStartVisLogin("visitor-7"); },
         R"({"fnName":"visitorLogin","td":"visitor-7"})", "vlogin"},
    };
    for (const Case& c : cases) {
        // The server's record grows over the cases, so the count before the call is the index of
        // this case's request: 0 for the phone login and 1 for the visitor login.
        const std::size_t before = http.SentTo(kPlat).size();
        answers.clear();
        Serve(ok);
        c.call(*facade);
        test.Step();
        EXPECT_EQ(Received().at(before), c.request);
        ASSERT_EQ(answers.size(), 1u) << c.request;
        // The server's "rs" of 20001 becomes "r" 200 with the message "succ", and "type" is added
        // by the kind of login. The other values pass through unchanged, though the order of the
        // fields differs from the server's.
        EXPECT_EQ(answers[0], R"({"uri":"sLoginCall","r":"200","uid":"1001","token":"tk",)"
                              R"("msg":"succ","sid":"1","ip":"h","port":"6666","type":")" +
                                  c.type + R"(","email":""})");
    }
    // Neither the password's digest nor the login token may reach the log, whichever component
    // writes the line.
    for (const auto& line : log->Lines()) {
        EXPECT_EQ(line.text.find(hash), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("\"tk\""), std::string::npos) << line.text;
    }
}

TEST_F(DesktopSdk, LogoutAnswersWithoutTheServer) {
    facade->NUVALogout();
    test.Step();
    // No answer was set up with Serve, and the server's record stays empty: the SDK makes this
    // answer by itself.
    EXPECT_EQ(answers, std::vector<std::string>{R"({"uri":"sLogoutCall","r":"1"})"});
    EXPECT_TRUE(http.sent().empty());
}

// The desktop host has no notification module: the quit's logout finds none and says nothing.
// A module that an embedder defines on the bridge is logged out at quit as on a phone.
class DesktopQuit : public DesktopSdk {
protected:
    static inline const std::string kAdapter = "com.tolvar.notify.PlexaAdapter";

    // Logs in with a notification service configured; the game logic logs the notification
    // module in once the account's answer came.
    void LogIn() {
        auto* domains = test.player().Find("DomainNameMgr")->GetComponent<DomainNameMgr>();
        // The address is enciphered with the key from this player's own config, so that it can be
        // read back with the same key.
        const nlohmann::ordered_json settings = {
            {"push_server_url", qx::Utility::EncryptServerValue("https://push.tavelo.test/n",
                                                                test.config().keys.server_values)}};
        domains->SetDomains(&settings);
        facade->GetLanguageCode = [] { return "en"; };
        facade->GetLocalizationFilePath = [] { return "/loc/en.txt"; };
        facade->Localize = [](int, const std::string& fallback) { return fallback; };
        // This replaces the fixture's recorder, so the login's answer is not in answers here. The
        // callback runs during the step below, which is why the notification module is logged in
        // by the time LogIn returns.
        facade->OnLogin = [this](const JsonObject&) { facade->NotificationLogin(); };
        Serve(R"({"rs":"20001","uid":"1001","token":"tk","sid":"1","ip":"h","port":"6666"})");
        facade->NUVAStartLogin("");
        test.Step();
    }
    // Quits and ends the player as the host does.
    void Quit() {
        test.player().Quit(0);
        test.Step();
        test.End();
    }
};

TEST_F(DesktopQuit, WithoutANotificationModuleTheQuitEndsWithoutAWarningOrAnError) {
    LogIn();
    // Only lines written from here on are judged, so whatever the login logged about the missing
    // module does not count against the quit.
    const std::size_t before = log->Lines().size();
    Quit();
    const auto lines = log->Lines();
    for (std::size_t i = before; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, engine::LogLevel::Info) << lines[i].text;
    }
}

TEST_F(DesktopQuit, AModuleDefinedOnTheBridgeIsLoggedOutAtQuit) {
    std::vector<std::string> module;
    for (const std::string method : {"init", "loginSuccess", "backSet", "logout"}) {
        // The method name is captured by value, because the handler is called long after its loop
        // turn has ended. The list is captured by reference so that all four handlers add to one
        // sequence.
        bridge.Define(kAdapter, method, [&module, method](const std::vector<engine::java::Value>&) {
            module.push_back(method);
            // Only init has a result; Void converts to Value, which gives both branches one type.
            return method == "init" ? engine::java::Value(true) : engine::java::Void{};
        });
    }
    LogIn();
    // The login makes three calls in this order, and logout must not be among them until the
    // player quits.
    EXPECT_EQ(module, (std::vector<std::string>{"init", "loginSuccess", "backSet"}));
    Quit();
    EXPECT_EQ(module, (std::vector<std::string>{"init", "loginSuccess", "backSet", "logout"}));
}

TEST_F(DesktopSdk, OtherEnvelopesAreLoggedByTheirUriAndGetNoAnswer) {
    facade->NUVAStartRegister("13800000002", "hunter2", "123456");
    facade->NUVAStartFacebookLogin();
    // The answered calls need one step, so three leave room for an answer that would come late.
    for (int i = 0; i < 3; ++i) {
        test.Step();
    }
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(http.sent().empty());
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info,
                              "\"sRregisterByMobileNums\" has no native SDK on this desktop"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info,
                              "\"sFacebookLogin\" has no native SDK on this desktop"));
    const std::string hash = PasswordHash("hunter2");
    for (const auto& line : log->Lines()) {
        EXPECT_EQ(line.text.find(hash), std::string::npos) << line.text;
    }
}

TEST_F(DesktopSdk, ServiceAddressesAndTheLocalAddress) {
    // The config changes after the facade was created, so the addresses below show that it is read
    // at the time of the call.
    test.config().sdk.service_system = "svc.tavelo.test";
    EXPECT_EQ(facade->GetUrlByPort(enServerPort::NUVA), "http://svc.tavelo.test:90");
    EXPECT_EQ(facade->GetPlatformPort("6666"), "http://svc.tavelo.test:6666");

    const std::string address = facade->GetLoaclIp();
    EXPECT_EQ(address, FirstNonLoopbackAddress());
    // A machine with no interface but loopback has an empty address, and then there is no form to
    // check.
    if (!address.empty()) {
        // Sixteen bytes hold an IPv6 address, the larger of the two forms that inet_pton writes
        // here.
        unsigned char bytes[16];
        const bool v4 = inet_pton(AF_INET, address.c_str(), bytes) == 1;
        EXPECT_TRUE(v4 || inet_pton(AF_INET6, address.c_str(), bytes) == 1) << address;
        EXPECT_FALSE(address.starts_with("127.") || address == "::1") << address;
    }
}

TEST_F(DesktopSaveAndShare, EachCallIsAnsweredInALaterFrame) {
    const std::string picture = pictures.Write("hand.png", "png bytes");
    const std::string text = "join club 4711 at http://club.tavelo.test/4711";
    struct Case {
        std::function<void(NUVA&, NUVA::ShareSaveCallback)> call;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {[&](NUVA& f, auto cb) { f.SavePictureToAlbum(picture, std::move(cb)); }, "0 "},
        {[&](NUVA& f, auto cb) { f.ShareTextToOther(text, std::move(cb)); }, "0 "},
        {[&](NUVA& f, auto cb) { f.SharePictureToOther(picture, std::move(cb)); }, "0 "},
        {[](NUVA& f, auto cb) { f.Install("/downloads/tavelo-1.15.apk", std::move(cb)); },
         "1 a desktop installs nothing: install \"tavelo-1.15.apk\" on a phone"},
    };
    // Each case clears the outcomes first and finds them still empty after the call, so the one
    // entry after the step belongs to this call.
    for (const Case& c : cases) {
        outcomes.clear();
        c.call(*facade, Record());
        EXPECT_TRUE(outcomes.empty()) << c.outcome;
        test.Step();
        EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
    }
    EXPECT_EQ(engine::Files::ReadAll(Gallery("hand.png")), "png bytes");
    // The log may tell the length of the shared text, 46 bytes here, but not its words; the loop
    // below looks for a piece of it.
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info, "a text of " + std::to_string(text.size()) +
                                                          " bytes would be shared"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Info, "the picture \"hand.png\" would be shared"));
    for (const auto& line : log->Lines()) {
        EXPECT_EQ(line.text.find("club 4711"), std::string::npos) << line.text;
    }
    // The shared text is on the clipboard that the native tools read.
    EXPECT_EQ(NativeTools::Instance().GetTextFromClipboard(""), text);
}

TEST_F(DesktopSaveAndShare, TheGalleryKeepsEveryPictureAndRefusesWhatCannotBeRead) {
    const std::string first = pictures.Write("a/shot.png", "first");
    const std::string second = pictures.Write("b/shot.png", "second");
    const std::string third = pictures.Write("c/shot.png", "third");
    const std::string plain = pictures.Write("notes", "no extension");
    // Three pictures named shot.png from different folders become shot.png, shot-2.png and
    // shot-3.png. Saving notes twice gives notes and notes-2, so the number goes before the
    // extension, or at the end when there is none.
    for (const std::string& picture : {first, second, third, plain, plain}) {
        facade->SavePictureToAlbum(picture, Record());
    }
    facade->SavePictureToAlbum(pictures.path() + "/gone.png", Record());
    // A folder is refused with the same message as a missing file. All seven calls are answered in
    // one step, in the order they were made.
    facade->SavePictureToAlbum(pictures.path() + "/a", Record());
    test.Step();
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"0 ", "0 ", "0 ", "0 ", "0 ",
                                        "1 the picture \"gone.png\" is missing or cannot be read",
                                        "1 the picture \"a\" is missing or cannot be read"}));
    EXPECT_EQ(engine::Files::ReadAll(Gallery("shot.png")), "first");
    EXPECT_EQ(engine::Files::ReadAll(Gallery("shot-2.png")), "second");
    EXPECT_EQ(engine::Files::ReadAll(Gallery("shot-3.png")), "third");
    EXPECT_EQ(engine::Files::ReadAll(Gallery("notes")), "no extension");
    EXPECT_EQ(engine::Files::ReadAll(Gallery("notes-2")), "no extension");
    EXPECT_FALSE(engine::Files::IsRegularFile(Gallery("gone.png")));
}

TEST_F(DesktopSaveAndShare, PurchasesAndSocialSharesAreLoggedByTheirUriOnlyAndGetNoAnswer) {
    // A picture whose Base64 text is long enough to be found in any line that carried it.
    const std::string picture(300, '\x7f');
    // The 300 equal bytes give 400 Base64 characters that repeat every four, so even a shortened
    // copy in a log line would contain these first 40.
    const std::string base64 = qx::Base64Encode(picture).substr(0, 40);
    // Purchase answers go to the same recorder, so the empty list below covers them too.
    facade->OnPayCompleted = facade->OnLogin;
    facade->NUVAStartPay(7, 12, 55);
    facade->NUVAStartPayAndroid(7, 12, 2, "chips", "CNY 6", "6.00", 55);
    facade->SendWXImage(picture, 1);
    facade->SendBitmapAndWordsToFriends("t", "s", "http://u", false, picture, true);
    facade->SharePicToFacebook(picture);
    for (int i = 0; i < 3; ++i) {
        test.Step();
    }
    EXPECT_TRUE(answers.empty());
    for (const char* uri : {"sPay", "sendWXImage", "sendBitmapAndWordsToFriends", "sendFBPhoto"}) {
        EXPECT_TRUE(log->Contains(engine::LogLevel::Info,
                                  "\"" + std::string(uri) + "\" has no native SDK on this desktop"))
            << uri;
    }
    for (const auto& line : log->Lines()) {
        EXPECT_EQ(line.text.find(base64), std::string::npos) << line.text;
    }
}

}  // namespace
}  // namespace tavelo
