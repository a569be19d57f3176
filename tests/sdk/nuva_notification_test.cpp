#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nuva_fixture.h"

namespace qx::sdk {
namespace {

using tavelo::NativeHost;
using tavelo::engine::LogLevel;
namespace java = tavelo::engine::java;

// Any address that is not empty would do: its presence is what lets the guarded operations
// through.
const std::string kService = "https://push.tavelo.test/notify";

// A call's arguments as text: texts as they are, booleans and ints in their decimal form,
// objects by their class.
std::string Args(const std::vector<java::Value>& args) {
    std::string text;
    for (const auto& arg : args) {
        text += text.empty() ? "" : ",";
        if (const auto* s = std::get_if<std::string>(&arg)) {
            text += *s;
        } else if (const auto* b = std::get_if<bool>(&arg)) {
            text += *b ? "true" : "false";
        } else if (const auto* o = std::get_if<java::ObjectRef>(&arg)) {
            // The reference is tested first, because a null one has no class to ask for.
            text += *o ? (*o)->className() : "null";
        } else {
            text += "?";
        }
    }
    return text;
}

class NUVANotifications : public NUVATest {
protected:
    NUVANotifications() {
        Values::token = "tk";
        facade->GetLanguageCode = [] { return "zh"; };
        facade->GetLocalizationFilePath = [] { return "/loc/zh.txt"; };
        // The key is put in front of the fallback, so the expected "init" arguments show which
        // text was looked up and which default was offered with it.
        facade->Localize = [](int key, const std::string& fallback) {
            return std::to_string(key) + ":" + fallback;
        };
    }

    // The calls on the notification adapter so far, as "method(args)".
    std::vector<std::string> AdapterCalls() {
        std::vector<std::string> calls;
        for (const auto& call : test.java().calls()) {
            // Class lookups and calls on other classes are recorded as well; they are left out so
            // that a test sees the adapter's own calls in order.
            if (call.kind == "CallStatic" && call.className == NativeHost::kNotifyClass) {
                calls.push_back(call.member + "(" + Args(call.args) + ")");
            }
        }
        return calls;
    }

    struct Operation {
        std::string name;
        std::function<void(NUVA&)> run;
        std::vector<std::string> calls;  // with the service address set
        // True when the operation asks the domain manager for the service address first. Such an
        // operation does nothing without an address and throws without a manager.
        bool guarded;
    };
    // The expected calls assume that no background setting is stored, which is why the login's
    // second call passes false. The login reports the token before it sets the background switch.
    // The two entries marked false belong to that switch.
    std::vector<Operation> Operations() {
        return {
            {"NotificationInitialize",
             [](NUVA& f) { f.NotificationInitialize(); },
             {"init(zh,/loc/zh.txt,50070017:Tavelo,10010002:Tavelo通知," + kService + "," +
              kActivity + ")"},
             true},
            {"ChangeNotificationLanguage",
             [](NUVA& f) { f.ChangeNotificationLanguage(); },
             {"updateLanguage(zh,/loc/zh.txt)"},
             true},
            {"OpenNotificationSetting",
             [](NUVA& f) { f.OpenNotificationSetting(); },
             {"openNotificationSettings(" + kActivity + ")"},
             true},
            {"HasNotificationPerssimions",
             [](NUVA& f) { f.HasNotificationPerssimions(); },
             {"hasNotifyPermission(" + kActivity + ")"},
             true},
            {"RequestPushPermissions",
             [](NUVA& f) { f.RequestPushPermissions(); },
             {"requestPermissions(" + kActivity + ")"},
             true},
            {"NotificationLogin",
             [](NUVA& f) { f.NotificationLogin(); },
             {"loginSuccess(tk)", "backSet(false," + kActivity + ")"},
             true},
            {"SetRuningEnabled",
             [](NUVA& f) { f.SetRuningEnabled(true); },
             {"backSet(true," + kActivity + ")"},
             false},
            {"IsRuningEnabled",
             [](NUVA& f) { f.IsRuningEnabled(); },
             {"isOpenBackSet(" + kActivity + ")"},
             false},
            {"NotificationLogout", [](NUVA& f) { f.NotificationLogout(); }, {"logout()"}, true},
        };
    }

    // Delivers the text the way the native side does, as a message to the facade's scene object.
    void Notice(const std::string& text) {
        test.player().SendMessageNow(NUVA::SceneObjectName, "OnMessage", text);
    }
};

TEST_F(NUVANotifications, WithAServiceEveryOperationCallsTheAdapter) {
    AddDomains(kService);
    test.java().Answer(NativeHost::kNotifyClass, "hasNotifyPermission", true);
    test.java().Answer(NativeHost::kNotifyClass, "isOpenBackSet", true);
    // Each pass clears the recording, so the lookups have to be added up inside the loop. The sum
    // over the whole table must be 1.
    std::size_t lookups = 0;
    for (const Operation& op : Operations()) {
        test.java().ClearCalls();
        op.run(*facade);
        EXPECT_EQ(AdapterCalls(), op.calls) << op.name;
        for (const auto& call : test.java().calls()) {
            lookups += call.kind == "FindClass" && call.className == NativeHost::kNotifyClass;
        }
    }
    EXPECT_EQ(lookups, 1u) << "the adapter's handle is made once and kept";
    EXPECT_TRUE(facade->HasNotificationPerssimions());
    EXPECT_TRUE(facade->IsRuningEnabled());
}

TEST_F(NUVANotifications, WithoutAServiceOnlyTheBackgroundSwitchCallsTheAdapter) {
    AddDomains();
    // Both queries would be answered with true by the adapter, so a false from the permission
    // query below can only come from the guard.
    test.java().Answer(NativeHost::kNotifyClass, "isOpenBackSet", true);
    test.java().Answer(NativeHost::kNotifyClass, "hasNotifyPermission", true);
    for (const Operation& op : Operations()) {
        test.java().ClearCalls();
        op.run(*facade);
        EXPECT_EQ(AdapterCalls(), op.guarded ? std::vector<std::string>{} : op.calls) << op.name;
    }
    EXPECT_FALSE(facade->HasNotificationPerssimions());
    EXPECT_TRUE(facade->IsRuningEnabled());
}

TEST_F(NUVANotifications, TheGuardNeedsTheDomainManager) {
    for (const Operation& op : Operations()) {
        if (op.guarded) {
            // No test code has made a domain manager here. The missing object is reported as an
            // error, unlike an empty address, which quietly turns the operation off.
            EXPECT_THROW(op.run(*facade), std::logic_error) << op.name;
        }
    }
    EXPECT_NO_THROW(facade->SetRuningEnabled(true));
}

TEST_F(NUVANotifications, InitialisationHappensOnceAndIsRetriedAfterAnError) {
    AddDomains(kService);
    // Without this slot the initialisation fails before it reaches the adapter. The error is
    // logged, not thrown, and the module still counts as uninitialised.
    facade->Localize = nullptr;
    facade->NotificationInitialize();
    EXPECT_TRUE(log->Contains(LogLevel::Info, "PlexaNotification->False"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "Notification:Localize is not set"));
    EXPECT_TRUE(AdapterCalls().empty());

    test.java().Answer(NativeHost::kNotifyClass, "init", false);  // what it answers is ignored
    facade->Localize = [](int, const std::string& fallback) { return fallback; };
    facade->NotificationInitialize();
    EXPECT_EQ(AdapterCalls().size(), 1u);
    // The log is cleared so that the line with True must come from the third call, the one that
    // finds the module initialised.
    log->Clear();
    test.java().ClearCalls();
    facade->NotificationInitialize();
    EXPECT_TRUE(log->Contains(LogLevel::Info, "PlexaNotification->True"));
    // The check is on the whole recording, so the repeated call must not even look up a class.
    EXPECT_TRUE(test.java().calls().empty());
}

TEST_F(NUVANotifications, AJavaErrorOfTheInitialisationIsLoggedAndTriedAgain) {
    AddDomains(kService);
    test.java().Throw(NativeHost::kNotifyClass, "init", "java.lang.RuntimeException: no module");
    facade->NotificationInitialize();
    facade->NotificationInitialize();
    // The bridge also records a call that throws, so two entries mean that the second attempt got
    // as far as the first.
    EXPECT_EQ(AdapterCalls().size(), 2u);
    EXPECT_TRUE(
        log->Contains(LogLevel::Error, "Notification:java.lang.RuntimeException: no module"));
    EXPECT_FALSE(log->Contains(LogLevel::Info, "PlexaNotification->True"));
}

TEST_F(NUVANotifications, JavaErrorsAreCaughtAndTheQueriesAnswerFalse) {
    AddDomains(kService);
    // "init" is not in this list because its failure is logged as an error, which would spoil the
    // count of zero at the end.
    for (const std::string method :
         {"updateLanguage", "openNotificationSettings", "hasNotifyPermission", "requestPermissions",
          "loginSuccess", "backSet", "isOpenBackSet", "logout"}) {
        test.java().Throw(NativeHost::kNotifyClass, method, "java.lang.Error: " + method);
    }
    for (const Operation& op : Operations()) {
        // The two queries are checked after the loop, where their result matters as well as the
        // absence of an exception.
        if (op.name == "HasNotificationPerssimions" || op.name == "IsRuningEnabled") {
            continue;
        }
        EXPECT_NO_THROW(op.run(*facade)) << op.name;
    }
    EXPECT_FALSE(facade->HasNotificationPerssimions());
    EXPECT_FALSE(facade->IsRuningEnabled());
    EXPECT_EQ(log->Count(LogLevel::Error), 0u);
}

TEST_F(NUVANotifications, LoginEnablesBackgroundRunningOnlyForTheStoredOne) {
    AddDomains(kService);
    // The setting persists from one pass to the next, so the case with nothing stored has to come
    // first. Only 1 enables background running; 2 and 0 count as off.
    for (const auto& [stored, enabled] : std::vector<std::pair<std::optional<int>, std::string>>{
             {std::nullopt, "false"}, {1, "true"}, {2, "false"}, {0, "false"}}) {
        if (stored) {
            test.settings().SetInt("XJ_NOTIFICATION_RUNING_ENABLED", *stored);
        }
        test.java().ClearCalls();
        facade->NotificationLogin();
        // The login makes two calls, and the switch is the last of them.
        EXPECT_EQ(AdapterCalls().back(), "backSet(" + enabled + "," + kActivity + ")");
    }
    EXPECT_TRUE(log->Contains(LogLevel::Info, "PlexaNotification->Login"));
}

TEST_F(NUVANotifications, AtQuitTheModuleIsLoggedOutOnlyThroughAnExistingHandle) {
    struct Case {
        std::string service;  // "-": no domain manager
        bool handleMade;
        bool loggedOut;
    };
    // A logout needs both a service address and a handle that was made earlier. Without a handle
    // none is created just for quitting, and without an address or a manager the handle goes
    // unused.
    for (const Case& c : {Case{kService, true, true}, Case{kService, false, false},
                          Case{"", true, false}, Case{"-", true, false}}) {
        // The manager of the previous pass is removed, so that each pass has exactly the one its
        // case asks for, or none.
        if (auto* domains = test.player().Find("DomainNameMgr")) {
            test.player().Destroy(*domains);
        }
        // The handle is kept by the facade that made it, so each pass needs a new facade to start
        // without one.
        NUVA& quitting = test.player().CreateObject("Quitting").AddComponent<NUVA>();
        if (c.service != "-") {
            AddDomains(c.service);
        }
        if (c.handleMade) {
            // This operation is not guarded, so it can make the handle even when there is no
            // domain manager.
            quitting.SetRuningEnabled(false);
        }
        test.java().ClearCalls();
        // Quitting must not throw when the manager is gone, although a direct logout does.
        EXPECT_NO_THROW(quitting.OnApplicationQuit());
        EXPECT_EQ(AdapterCalls(),
                  c.loggedOut ? std::vector<std::string>{"logout()"} : std::vector<std::string>{})
            << c.service << " " << c.handleMade;
        test.player().Destroy(quitting.sceneObject());
    }
}

TEST_F(NUVANotifications, NoticesOlderThanTenMinutesByTheServerClockAreDropped) {
    const int now = 1'800'000'000;
    tavelo::ServerTime::Instance().SyncTime(now, 8);
    std::vector<std::string> shown;
    facade->AddCommonNotice = [&](const std::string& text) { shown.push_back(text); };
    const auto notice = [](const std::string& content, std::int64_t time) {
        return R"({"content":")" + content + R"(","time":)" + std::to_string(time) + "}";
    };
    Notice(notice("at 600", (now - 600) * 1000LL));
    Notice(notice("at 601", (now - 601) * 1000LL));
    Notice(notice("just past 601", (now - 600) * 1000LL - 1));
    Notice(notice("ahead", (now + 30) * 1000LL));
    // A member written in another form is read as the record mapper reads it: a missing
    // content is "", a missing time 0 (so the notice is old), and a time written as a number
    // with a fraction or as a quoted integer is that number of milliseconds.
    const std::string recent = std::to_string(now * 1000LL);
    for (const std::string& other : std::vector<std::string>{
             R"({"content":"no time"})",
             R"({"time":)" + recent + "}",
             R"({"content":"quoted time","time":")" + recent + R"("})",
             R"({"content":"fraction","time":)" + recent + ".75}",
             R"({"content":"exponent","time":)" + std::to_string(now) + "e3}",
             R"({"content":"null time","time":null})",
             R"({"content":5,"time":)" + recent + "}",
             R"({"content":"words","time":"soon"})",
             R"({"content":"too far","time":1e300})",
             R"([{"content":"list","time":1800000000000}])",
             "not json",
             "",
         }) {
        Notice(other);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"at 600", "ahead", "", "quoted time", "fraction",
                                               "exponent"}));
    EXPECT_TRUE(log->Contains(
        LogLevel::Info, "PlexaNotification->OnMessage:" + notice("at 601", (now - 601) * 1000LL)));
}

// Before the first SyncTime the server clock is the device clock, so a fresh notice is shown
// whether or not the game synchronised; afterwards the age is measured on the server's clock.
TEST_F(NUVANotifications, NoticesAreAgedOnTheServerClockBeforeAndAfterASync) {
    std::vector<std::string> shown;
    facade->AddCommonNotice = [&](const std::string& text) { shown.push_back(text); };
    const auto notice = [](const std::string& content, std::int64_t seconds) {
        return R"({"content":")" + content + R"(","time":)" + std::to_string(seconds * 1000) + "}";
    };
    const int device = tavelo::ServerTime::Instance().LocalCurrent();
    Notice(notice("fresh before sync", device));
    Notice(notice("600 before sync", device - 600));
    Notice(notice("601 before sync", device - 601));

    // After the sync, a notice stamped with the device's time is 86,400 seconds old on the
    // server's clock and is dropped, although it was accepted a moment before.
    const int server = device + 86'400;  // a server a day ahead of the device
    tavelo::ServerTime::Instance().SyncTime(server, 0);
    Notice(notice("fresh by the device after sync", device));
    Notice(notice("600 after sync", server - 600));
    Notice(notice("601 after sync", server - 601));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"fresh before sync", "600 before sync", "600 after sync"}));

    // The slot may run script code, so an exception from it must not escape into the message
    // delivery. The notice is current, which ensures that the slot is really reached.
    facade->AddCommonNotice = [](const std::string&) { throw std::runtime_error("lua error"); };
    EXPECT_NO_THROW(Notice(notice("thrown", server)));
    // An unset slot is allowed: the notice passes the checks and is then discarded.
    facade->AddCommonNotice = nullptr;
    EXPECT_NO_THROW(Notice(notice("no receiver", server)));
}

}  // namespace
}  // namespace qx::sdk
