// Every call of the system into the app's native side, made through the system's own operations
// on a real JVM against the Java stand-ins: the names, argument kinds and values that Java
// received, the results that came back, and Java exceptions where the operations meet them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/display_metrics_android.h"
#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "device/ime_plugin.h"
#include "device/native_tools.h"
#include "domains/domain_name_mgr.h"
#include "jni/jni_fixture.h"
#include "requestkit/app_config.h"
#include "requestkit/component_factory.h"
#include "sdk/nuva.h"
#include "sdk/sdk_const_value.h"
#include "sdk/tolvar_libary.h"
#include "support/statics.h"

namespace tavelo::testing {
namespace {

using engine::LogLevel;
using engine::java::JavaError;
using ::testing::HasSubstr;
using NUVA = qx::sdk::NUVA;
using Metrics = qx::Utility::DisplayMetricsAndroid;

// Goes into the domain settings encrypted and has to come out in clear text as an argument of the
// adapter's init.
const std::string kPushService = "http://push.jni.test/notify";
// The record shows an object argument as its class name in angle brackets; text stands in quotes,
// with numbers and booleans bare.
const std::string kActivityArg = std::string("<") + kHostActivity + ">";

class NativeCalls : public JniTest {
protected:
    void SetUp() override {
        JniTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        MakeScene(kPushService);
    }
    // The domain manager, with `pushService` as the notification service's address when it is
    // not empty, and the facade, on the statics of a fresh start.
    void MakeScene(const std::string& pushService) {
        ResetStatics();
        auto& domains = test->player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();
        if (!pushService.empty()) {
            const nlohmann::ordered_json settings = {
                {"push_server_url",
                 qx::Utility::EncryptServerValue(pushService, test->config().keys.server_values)}};
            domains.SetDomains(&settings);
        }
        MakeFacade();
    }
    // A new facade with the game logic's members filled in, and a login token.
    void MakeFacade() {
        nuva = &test->player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>();
        nuva->GetLanguageCode = [] { return "pt"; };
        nuva->GetLocalizationFilePath = [] { return "/loc/pt.txt"; };
        nuva->Localize = [](int key, const std::string& fallback) {
            return key == 50070017 ? std::string("Tavelo \xF0\x9F\x82\xA1") : fallback;
        };
        qx::Values::token = "token-7";
    }
    void TearDown() override {
        ResetStatics();
        JniTest::TearDown();
    }

    NUVA* nuva = nullptr;
};

// Delivers what the native side sent from threads of its own: waits for them, then steps a frame.
using Settle = std::function<void()>;

// One operation and what it must do on both sides. `run` takes the facade as a parameter because
// the table is built before the facade that the row will use.
struct CallCase {
    const char* name;
    std::string member;  // scripted to answer `answer`, when not empty
    std::string answer;
    std::function<std::string(NUVA&, const Settle&)> run;  // the result, as text
    std::string calls;                                     // what Java received, one call per line
    std::string result;
};

std::string Text(bool value) { return value ? "true" : "false"; }

// Runs a gallery, share or install call of the facade and returns its outcome, "code:message".
std::string Outcome(NUVA& n, const Settle& settle,
                    void (NUVA::*call)(const std::string&, NUVA::ShareSaveCallback),
                    const std::string& argument) {
    // Stays "none" when no callback comes, which differs from every "code:message" and so fails
    // the row.
    std::string outcome = "none";
    (n.*call)(argument, [&](const qx::sdk::ShareSaveCallbackResult& r) {
        outcome = std::to_string(r.code) + ":" + r.message;
    });
    // The answer comes from another thread and is delivered in a frame, so the callback runs in
    // here, while `outcome` is still alive. Code 0 with no message reads "0:".
    settle();
    return outcome;
}

// These prefixes end in a dot so that a member name can follow directly. They serve both as script
// keys and as the start of recorded lines, so their spelling has to match the Java classes
// exactly.
const std::string kTools = "com.p.NativeTools.";
const std::string kAdapter = "com.tolvar.notify.PlexaAdapter.";
const std::string kActivity = std::string(kHostActivity) + ".";
const std::string kShare = "com.tolvar.util.SaveAndShare.";
const std::string kIme = "c.IMEPlguin.";

std::vector<CallCase> Cases() {
    // The statics are reset before each row, so the first use of the native tools makes their Java
    // object anew and its constructor opens the record of every row that uses them.
    const std::string init = kTools + "<init>()\n";
    return {
        // The host activity (the account platform's native SDK).
        {"NUVAPlatformRequest", kActivity + "NUVAPlatformRequest", R"({"r":"200","n":7})",
         [](NUVA& n, const Settle&) {
             // The answer is parsed and written out again, and "r" still stands before "n", so the
             // order of the keys is kept. In the record the quotes inside the request are escaped.
             return n.Request(R"({"uri":"sPing"})", true).value().dump();
         },
         kActivity + R"(NUVAPlatformRequest("{\"uri\":\"sPing\"}"))", R"({"r":"200","n":7})"},
        {"NUVAPlatformGetPort", "", "",
         [](NUVA& n, const Settle&) { return n.GetTestUrlByPort(enTestServerPort::GAME_TEST); },
         kActivity + "NUVAPlatformGetPort(7008)", "http://127.0.0.1:7008"},
        {"NUVAPlatformGetIp", kActivity + "NUVAPlatformGetIp", "198.51.100.4",
         [](NUVA& n, const Settle&) { return n.GetLoaclIp(); }, kActivity + "NUVAPlatformGetIp()",
         "198.51.100.4"},
        // The notification module.
        {"init", "", "",
         [](NUVA& n, const Settle&) {
             n.NotificationInitialize();
             return std::string();
         },
         kAdapter + R"(init("pt", "/loc/pt.txt", "Tavelo \u{1f0a1}", "Tavelo\u{901a}\u{77e5}", ")" +
             kPushService + "\", " + kActivityArg + ")",
         ""},
        {"updateLanguage", "", "",
         [](NUVA& n, const Settle&) {
             n.ChangeNotificationLanguage();
             return std::string();
         },
         kAdapter + R"(updateLanguage("pt", "/loc/pt.txt"))", ""},
        {"openNotificationSettings", "", "",
         [](NUVA& n, const Settle&) {
             n.OpenNotificationSetting();
             return std::string();
         },
         kAdapter + "openNotificationSettings(" + kActivityArg + ")", ""},
        {"hasNotifyPermission", kAdapter + "hasNotifyPermission", "true",
         [](NUVA& n, const Settle&) { return Text(n.HasNotificationPerssimions()); },
         kAdapter + "hasNotifyPermission(" + kActivityArg + ")", "true"},
        {"requestPermissions", "", "",
         [](NUVA& n, const Settle&) {
             n.RequestPushPermissions();
             return std::string();
         },
         kAdapter + "requestPermissions(" + kActivityArg + ")", ""},
        {"loginSuccess, then backSet from the stored setting", "", "",
         [](NUVA& n, const Settle&) {
             // One operation, two Java calls, and their order is compared as well: the token goes
             // first, then the setting.
             n.NotificationLogin();
             return std::string();
         },
         kAdapter + R"(loginSuccess("token-7"))" + "\n" + kAdapter + "backSet(false, " +
             kActivityArg + ")",
         ""},
        {"backSet and isOpenBackSet", "", "",
         [](NUVA& n, const Settle&) {
             // The setter and the getter both go to Java, so the record has two lines and the
             // result is what Java said, not a value remembered on this side.
             n.SetRuningEnabled(true);
             return Text(n.IsRuningEnabled());
         },
         kAdapter + "backSet(true, " + kActivityArg + ")\n" + kAdapter + "isOpenBackSet(" +
             kActivityArg + ")",
         "true"},
        {"logout on the adapter handle made earlier", "", "",
         [](NUVA& n, const Settle&) {
             // Each row starts with a new facade and reset statics, so an operation that makes the
             // adapter handle has to come before the logout. The logout itself passes no activity.
             n.OpenNotificationSetting();
             n.NotificationLogout();
             return std::string();
         },
         kAdapter + "openNotificationSettings(" + kActivityArg + ")\n" + kAdapter + "logout()", ""},
        // The native tools.
        {"copyTextToClipboard beyond the BMP, getTextFromClipboard", "", "",
         [](NUVA&, const Settle&) {
             // No answer is scripted, so the text that returns is the one just copied, and it has
             // crossed the bridge in both directions. The argument "unused" does not appear in the
             // record: Java's method is called without any.
             NativeTools::GetTools().CopyTextToClipboard("\xF0\x9F\x82\xA1 \xE2\x99\xA0");
             return NativeTools::GetTools().GetTextFromClipboard("unused");
         },
         init + kTools + R"(copyTextToClipboard("\u{1f0a1} \u{2660}"))" + "\n" + kTools +
             "getTextFromClipboard()",
         "\xF0\x9F\x82\xA1 \xE2\x99\xA0"},
        {"getLanguageEnv", kTools + "getLanguageEnv", "\xF0\x9D\x84\x9E",
         [](NUVA&, const Settle&) { return NativeTools::GetTools().GetLanguageEnv(); },
         init + kTools + "getLanguageEnv()", "\xF0\x9D\x84\x9E"},
        {"getLocalAreaName", "", "",
         [](NUVA&, const Settle&) { return NativeTools::GetTools().GetLocalAreaName(); },
         init + kTools + "getLocalAreaName()", "US"},
        {"nativeGetPicture", "", "",
         [](NUVA&, const Settle&) {
             // The two numbers travel as one string, "640:480". The callback is empty because the
             // row checks only the outgoing call.
             NativeTools::GetTools().GetPicture(640, 480, [](const std::string&) {});
             return std::string();
         },
         init + kTools + R"(nativeGetPicture("640:480"))", ""},
        {"nativeOpenPowerListener", "", "",
         [](NUVA&, const Settle&) {
             NativeTools::GetTools().OpenPowerListener([](int, int) {});
             return std::string();
         },
         init + kTools + "nativeOpenPowerListener()", ""},
        {"openSemaphoreListener", "", "",
         [](NUVA&, const Settle&) {
             NativeTools::GetTools().OpenSemaphoreListener([](const std::string&, int) {});
             return std::string();
         },
         init + kTools + "openSemaphoreListener()", ""},
        // The gallery, system share and install, answered from the native side's own thread.
        {"saveImage", "", "",
         [](NUVA& n, const Settle& settle) {
             // The space in the file name must reach Java as it is, with no escaping.
             return Outcome(n, settle, &NUVA::SavePictureToAlbum, "/sdcard/DCIM/hand 7.png");
         },
         kShare + "saveImage(" + kActivityArg + R"(, "/sdcard/DCIM/hand 7.png", 1))", "0:"},
        {"shareText", "", "",
         [](NUVA& n, const Settle& settle) {
             return Outcome(n, settle, &NUVA::ShareTextToOther, "\xF0\x9F\x82\xA1 a hand");
         },
         kShare + "shareText(" + kActivityArg + R"(, "\u{1f0a1} a hand", 1))", "0:"},
        {"shareImage", "", "",
         [](NUVA& n, const Settle& settle) {
             return Outcome(n, settle, &NUVA::SharePictureToOther, "/sdcard/hand.png");
         },
         kShare + "shareImage(" + kActivityArg + R"(, "/sdcard/hand.png", 1))", "0:"},
        {"install", "", "",
         [](NUVA& n, const Settle& settle) {
             return Outcome(n, settle, &NUVA::Install, "/sdcard/tavelo.apk");
         },
         kShare + "install(" + kActivityArg + R"(, "/sdcard/tavelo.apk", 1))", "0:"},
        // The soft keyboard.
        {"activePlguin, openIME, isActiveToShow, closeIME", "", "",
         [](NUVA&, const Settle&) {
             IMEPlugin& ime = IMEPlugin::Plugin();
             // Nothing in this row asks for the constructor or activePlguin; they head the record
             // because the first use of the plugin brings them along.
             ime.OpenIME();
             // Kept in a variable because it has to be read before CloseIME; the second query in
             // the return line then gives false.
             const bool shown = ime.IsActiveToShow();
             ime.CloseIME();
             return Text(shown) + " " + Text(ime.IsActiveToShow());
         },
         kIme + "<init>()\n" + kIme + "activePlguin()\n" + kIme + "openIME()\n" + kIme +
             "isActiveToShow()\n" + kIme + "closeIME()\n" + kIme + "isActiveToShow()",
         "true false"},
        // The display metrics.
        {"display metrics", "android.view.Display.getMetrics", "1.5 240 1920 1200 1.75 160.5 161",
         [](NUVA&, const Settle&) {
             // The script lists density, dpi, height, width, scaled density, xdpi and ydpi,
             // another order than the one read here. All seven values differ, so two fields taken
             // for each other would show. Seven reads leave a single getMetrics in the record, so
             // the values are fetched once and kept. std::to_string writes six decimals, hence
             // 1.500000.
             return std::to_string(Metrics::WidthPixels()) + " " +
                    std::to_string(Metrics::HeightPixels()) + " " +
                    std::to_string(Metrics::DensityDPI()) + " " +
                    std::to_string(Metrics::Density()) + " " +
                    std::to_string(Metrics::ScaledDensity()) + " " +
                    std::to_string(Metrics::XDPI()) + " " + std::to_string(Metrics::YDPI());
         },
         "android.util.DisplayMetrics.<init>()\nandroid.app.Activity.getWindowManager()\n"
         "android.view.WindowManager.getDefaultDisplay()\n"
         "android.view.Display.getMetrics(<android.util.DisplayMetrics>)",
         "1200 1920 240 1.500000 1.750000 160.500000 161.000000"},
    };
}

TEST_F(NativeCalls, EveryCallReachesJavaWithItsArgumentsAndAnswers) {
    for (const CallCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Drops handles and cached values of the row before; otherwise constructor lines would be
        // missing, or the display metrics would not be fetched.
        ResetStatics();
        // Has to come before Answer, since it would wipe the script just set. It also removes the
        // answer of the row before.
        CallScript("reset", {}, engine::java::Type::Void);
        if (!c.member.empty()) {
            Answer(c.member, c.answer);
        }
        // Uses the old pointer for the last time; MakeFacade replaces it in the next line.
        test->player().Destroy(nuva->sceneObject());
        MakeFacade();  // each row on a facade of its own, which the outcome messages reach
        EXPECT_EQ(c.run(*nuva,
                        [&] {
                            // Wait first, then step: a message sent after the step would stay
                            // queued until a later frame, and the row would read "none".
                            AwaitSenders();
                            test->Step();
                        }),
                  c.result);
        // Compares the whole record, so a call too many fails just like a missing one. That
        // includes calls made while the facade was built, because the record is not emptied before
        // the run.
        EXPECT_EQ(TakeCalls(), c.calls);
    }
}

// The app's quit ends the player, whose objects hear of it first: the facade logs the
// notification module out through the Java bridge, which the player still reaches then.
TEST_F(NativeCalls, QuittingAfterALoginLogsTheNotificationModuleOut) {
    // The game logic logs in, and the notification module with it once the account's answer came.
    const auto login = [this] {
        nuva->OnLogin = [this](const qx::sdk::JsonObject&) { nuva->NotificationLogin(); };
        nuva->NUVAStartLogin("");
        AwaitSenders();
        test->Step();
    };
    struct Case {
        const char* name;
        std::string pushService;
        std::function<void()> play;
        std::string atQuit;  // what Java receives as the player ends
    };
    for (const Case& c : {
             Case{"after a login", kPushService,
                  [&] {
                      login();
                      EXPECT_THAT(TakeCalls(), HasSubstr(kAdapter + R"(loginSuccess("token-7"))"));
                  },
                  kAdapter + "logout()"},
             Case{"no notification call before", kPushService, [] {}, ""},
             Case{"no notification service, background running set", "",
                  [&] {
                      login();
                      nuva->SetRuningEnabled(true);
                  },
                  ""},
         }) {
        SCOPED_TRACE(c.name);
        test.reset();
        test = std::make_unique<TestPlayer>(TestPlayerOptions{.http = &http, .java = bridge.get()});
        MakeScene(c.pushService);
        c.play();
        TakeCalls();
        test->player().Quit(0);
        test->Step();
        test.reset();  // the host ends the player after the frame in which the app quit
        EXPECT_EQ(TakeCalls(), c.atQuit);
    }
}

TEST_F(NativeCalls, JavaExceptionsReachEachOperationAsItHandlesThem) {
    // Raised to the caller of the facade's host queries and of the native tools.
    Fail(kActivity + "NUVAPlatformGetIp", "no network");
    // Written out rather than as EXPECT_THROW because the Java class and message are checked too.
    try {
        nuva->GetLoaclIp();
        ADD_FAILURE() << "GetLoaclIp did not raise";
    } catch (const JavaError& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.IllegalStateException");
        EXPECT_EQ(e.javaMessage(), "no network");
    }
    Fail(kTools + "getLanguageEnv", "no locale");
    EXPECT_THROW(NativeTools::GetTools().GetLanguageEnv(), JavaError);

    // Logged by the notification set-up, which tries again on the next call; a query answers
    // false.
    Fail(kAdapter + "init", "denied");
    // Must return normally: the exception ends up in the log, with its class and message after the
    // "Notification:" prefix.
    nuva->NotificationInitialize();
    EXPECT_TRUE(
        log->Contains(LogLevel::Error, "Notification:java.lang.IllegalStateException: denied"));
    Fail(kAdapter + "hasNotifyPermission", "denied");
    EXPECT_FALSE(nuva->HasNotificationPerssimions());
    // Empties the record, so an init found below can only come from the second attempt and not
    // from the one that failed.
    TakeCalls();
    nuva->NotificationInitialize();
    // Looks for the start of the call only; the full arguments are compared in the table test.
    EXPECT_THAT(TakeCalls(), HasSubstr(kAdapter + "init("));

    // A gallery save that fails on the native side is answered at once, with code 1.
    Fail(kShare + "saveImage", "no gallery");
    std::string outcome = "none";
    // Does not go through Outcome, which would wait and step a frame. With neither done here, the
    // callback must have run inside the call itself.
    nuva->SavePictureToAlbum("/sdcard/a.png", [&](const qx::sdk::ShareSaveCallbackResult& r) {
        outcome = std::to_string(r.code) + ":" + r.message;
    });
    EXPECT_EQ(outcome,
              "1:Failed to save image to gallery: java.lang.IllegalStateException: no gallery");

    // The comparison below is exact, so the failed saveImage has to leave the record first.
    TakeCalls();

    // The display metrics raise their failure to every reader, and Java is asked once.
    Fail("android.view.WindowManager.getDefaultDisplay", "no display");
    // The first read asks Java and fails at getDefaultDisplay; the second raises the same kind of
    // error without asking again. The record therefore holds the three calls once and no
    // getMetrics.
    EXPECT_THROW(Metrics::WidthPixels(), JavaError);
    EXPECT_THROW(Metrics::Density(), JavaError);
    EXPECT_EQ(TakeCalls(),
              "android.util.DisplayMetrics.<init>()\nandroid.app.Activity.getWindowManager()\n"
              "android.view.WindowManager.getDefaultDisplay()");
}

}  // namespace
}  // namespace tavelo::testing
