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
#include "device/native_tools.h"
#include "domains/domain_name_mgr.h"
#include "jni/jni_fixture.h"
#include "requestkit/app_config.h"
#include "requestkit/component_factory.h"
#include "sdk/nuva.h"
#include "sdk/sdk_const_value.h"
#include "sdk/tolvar_libary.h"

namespace tavelo::testing {
namespace {

using engine::LogLevel;
using engine::java::JavaError;
using ::testing::HasSubstr;
using NUVA = qx::sdk::NUVA;
using Metrics = qx::Utility::DisplayMetricsAndroid;

const std::string kPushService = "http://push.jni.test/notify";
const std::string kActivityArg = std::string("<") + kHostActivity + ">";

class NativeCalls : public JniTest {
protected:
    void SetUp() override {
        JniTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ResetStatics();
        auto& domains = test->player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();
        const nlohmann::json settings = {
            {"push_server_url",
             qx::Utility::EncryptServerValue(kPushService, test->config().keys.server_values)}};
        domains.SetDomains(&settings);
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
    static void ResetStatics() {
        NUVA::Reset();
        qx::sdk::TolvarLibary::Reset();
        duvosdk::Plexa::ComponentFactory::Reset();
        duvosdk::Plexa::AppConfig::Reset();
        SDKConstValue::Reset();
        qx::Values::Reset();
        ServerTime::Reset();
        NativeTools::Reset();
        Metrics::Reset();
    }

    NUVA* nuva = nullptr;
};

struct CallCase {
    const char* name;
    std::string member;  // scripted to answer `answer`, when not empty
    std::string answer;
    std::function<std::string(NUVA&)> run;  // the result, as text
    std::string calls;                      // what Java received, one call per line
    std::string result;
};

std::string Text(bool value) { return value ? "true" : "false"; }

const std::string kTools = "com.p.NativeTools.";
const std::string kAdapter = "com.tolvar.notify.PlexaAdapter.";
const std::string kActivity = std::string(kHostActivity) + ".";

std::vector<CallCase> Cases() {
    const std::string init = kTools + "<init>()\n";
    return {
        // The host activity (the account platform's native SDK).
        {"NUVAPlatformRequest", kActivity + "NUVAPlatformRequest", R"({"r":"200","n":7})",
         [](NUVA& n) { return n.Request(R"({"uri":"sPing"})", true).value().dump(); },
         kActivity + R"(NUVAPlatformRequest("{\"uri\":\"sPing\"}"))", R"({"r":"200","n":7})"},
        {"NUVAPlatformGetPort", "", "",
         [](NUVA& n) { return n.GetTestUrlByPort(enTestServerPort::GAME_TEST); },
         kActivity + "NUVAPlatformGetPort(7008)", "http://127.0.0.1:7008"},
        {"NUVAPlatformGetIp", kActivity + "NUVAPlatformGetIp", "198.51.100.4",
         [](NUVA& n) { return n.GetLoaclIp(); }, kActivity + "NUVAPlatformGetIp()", "198.51.100.4"},
        // The notification module.
        {"init", "", "",
         [](NUVA& n) {
             n.NotificationInitialize();
             return std::string();
         },
         kAdapter + R"(init("pt", "/loc/pt.txt", "Tavelo \u{1f0a1}", "Tavelo\u{901a}\u{77e5}", ")" +
             kPushService + "\", " + kActivityArg + ")",
         ""},
        {"updateLanguage", "", "",
         [](NUVA& n) {
             n.ChangeNotificationLanguage();
             return std::string();
         },
         kAdapter + R"(updateLanguage("pt", "/loc/pt.txt"))", ""},
        {"openNotificationSettings", "", "",
         [](NUVA& n) {
             n.OpenNotificationSetting();
             return std::string();
         },
         kAdapter + "openNotificationSettings(" + kActivityArg + ")", ""},
        {"hasNotifyPermission", kAdapter + "hasNotifyPermission", "true",
         [](NUVA& n) { return Text(n.HasNotificationPerssimions()); },
         kAdapter + "hasNotifyPermission(" + kActivityArg + ")", "true"},
        {"requestPermissions", "", "",
         [](NUVA& n) {
             n.RequestPushPermissions();
             return std::string();
         },
         kAdapter + "requestPermissions(" + kActivityArg + ")", ""},
        {"loginSuccess, then backSet from the stored setting", "", "",
         [](NUVA& n) {
             n.NotificationLogin();
             return std::string();
         },
         kAdapter + R"(loginSuccess("token-7"))" + "\n" + kAdapter + "backSet(false, " +
             kActivityArg + ")",
         ""},
        {"backSet and isOpenBackSet", "", "",
         [](NUVA& n) {
             n.SetRuningEnabled(true);
             return Text(n.IsRuningEnabled());
         },
         kAdapter + "backSet(true, " + kActivityArg + ")\n" + kAdapter + "isOpenBackSet(" +
             kActivityArg + ")",
         "true"},
        {"logout on the adapter handle made earlier", "", "",
         [](NUVA& n) {
             n.OpenNotificationSetting();
             n.NotificationLogout();
             return std::string();
         },
         kAdapter + "openNotificationSettings(" + kActivityArg + ")\n" + kAdapter + "logout()", ""},
        // The native tools.
        {"copyTextToClipboard beyond the BMP, getTextFromClipboard", "", "",
         [](NUVA&) {
             NativeTools::GetTools().CopyTextToClipboard("\xF0\x9F\x82\xA1 \xE2\x99\xA0");
             return NativeTools::GetTools().GetTextFromClipboard("unused");
         },
         init + kTools + R"(copyTextToClipboard("\u{1f0a1} \u{2660}"))" + "\n" + kTools +
             "getTextFromClipboard()",
         "\xF0\x9F\x82\xA1 \xE2\x99\xA0"},
        {"getLanguageEnv", kTools + "getLanguageEnv", "\xF0\x9D\x84\x9E",
         [](NUVA&) { return NativeTools::GetTools().GetLanguageEnv(); },
         init + kTools + "getLanguageEnv()", "\xF0\x9D\x84\x9E"},
        {"getLocalAreaName", "", "",
         [](NUVA&) { return NativeTools::GetTools().GetLocalAreaName(); },
         init + kTools + "getLocalAreaName()", "US"},
        {"nativeGetPicture", "", "",
         [](NUVA&) {
             NativeTools::GetTools().GetPicture(640, 480, [](const std::string&) {});
             return std::string();
         },
         init + kTools + R"(nativeGetPicture("640:480"))", ""},
        {"nativeOpenPowerListener", "", "",
         [](NUVA&) {
             NativeTools::GetTools().OpenPowerListener([](int, int) {});
             return std::string();
         },
         init + kTools + "nativeOpenPowerListener()", ""},
        {"openSemaphoreListener", "", "",
         [](NUVA&) {
             NativeTools::GetTools().OpenSemaphoreListener([](const std::string&, int) {});
             return std::string();
         },
         init + kTools + "openSemaphoreListener()", ""},
        // The display metrics.
        {"display metrics", "android.view.Display.getMetrics", "1.5 240 1920 1200 1.75 160.5 161",
         [](NUVA&) {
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
        ResetStatics();
        CallScript("reset", {}, engine::java::Type::Void);
        if (!c.member.empty()) {
            Answer(c.member, c.answer);
        }
        MakeFacade();  // each row on a facade of its own
        EXPECT_EQ(c.run(*nuva), c.result);
        EXPECT_EQ(TakeCalls(), c.calls);
    }
}

TEST_F(NativeCalls, JavaExceptionsReachEachOperationAsItHandlesThem) {
    // Raised to the caller of the facade's host queries and of the native tools.
    Fail(kActivity + "NUVAPlatformGetIp", "no network");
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
    nuva->NotificationInitialize();
    EXPECT_TRUE(
        log->Contains(LogLevel::Error, "Notification:java.lang.IllegalStateException: denied"));
    Fail(kAdapter + "hasNotifyPermission", "denied");
    EXPECT_FALSE(nuva->HasNotificationPerssimions());
    TakeCalls();
    nuva->NotificationInitialize();
    EXPECT_THAT(TakeCalls(), HasSubstr(kAdapter + "init("));

    // The display metrics raise their failure to every reader, and Java is asked once.
    Fail("android.view.WindowManager.getDefaultDisplay", "no display");
    EXPECT_THROW(Metrics::WidthPixels(), JavaError);
    EXPECT_THROW(Metrics::Density(), JavaError);
    EXPECT_EQ(TakeCalls(),
              "android.util.DisplayMetrics.<init>()\nandroid.app.Activity.getWindowManager()\n"
              "android.view.WindowManager.getDefaultDisplay()");
}

}  // namespace
}  // namespace tavelo::testing
