// The JNI bridge itself on a real JVM: text both ways, Java exceptions, threads that the JVM
// does not know, messages from Java threads, and references over many calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/ime_plugin.h"
#include "device/native_tools.h"
#include "jni/jni_fixture.h"

namespace tavelo::testing {
namespace {

using engine::java::JavaError;
using engine::java::ObjectRef;
using engine::java::Type;
using engine::java::Value;
using ::testing::HasSubstr;

class JniBridgeTest : public JniTest {};

// Both strings of a row spell the same text: utf8 as it crosses the bridge, codePoints as
// hexadecimal numbers parted by spaces. The second is plain ASCII, so it survives even a
// conversion that breaks the first.
struct TextCase {
    const char* name;
    std::string utf8;
    std::string codePoints;  // as Java sees the text
};

TEST_F(JniBridgeTest, TextCrossesAsUtf16BothWays) {
    // The last row needs the explicit length 3; without it the string would end at the NUL and the
    // row would test only "a".
    const TextCase cases[] = {
        {"ascii", "ace", "61 63 65"},
        {"bmp", "\xE2\x99\xA0 \xE9\x80\x9A", "2660 20 901a"},
        {"beyond the bmp", "\xF0\x9F\x82\xA1\xF0\x9D\x84\x9E", "1f0a1 1d11e"},
        {"nul inside", std::string("a\0b", 3), "61 0 62"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Java spells out what it received, so a wrong conversion on the way in shows as wrong
        // numbers and cannot be cancelled by the opposite mistake on the way back.
        EXPECT_EQ(std::get<std::string>(CallScript("codePoints", {c.utf8}, Type::String)),
                  c.codePoints);
        EXPECT_EQ(std::get<std::string>(CallScript("fromCodePoints", {c.codePoints}, Type::String)),
                  c.utf8);
    }
    // Malformed UTF-8 reaches Java as U+FFFD; a lone surrogate from Java reads as U+FFFD.
    EXPECT_EQ(std::get<std::string>(CallScript("codePoints", {std::string("a\xFF")}, Type::String)),
              "61 fffd");
    // d83c is a high surrogate and 61 is no low one, so the first becomes EF BF BD and the second
    // stays "a". The expected literal is split because "a" is a hexadecimal digit and would
    // otherwise be read into the \xBD escape.
    EXPECT_EQ(
        std::get<std::string>(CallScript("fromCodePoints", {std::string("d83c 61")}, Type::String)),
        "\xEF\xBF\xBD"
        "a");
}

TEST_F(JniBridgeTest, JavaExceptionsBecomeJavaErrorsAndAreCleared) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string javaClass;
        std::string message;
    };
    const Case cases[] = {
        {"thrown by the method",
         [&] {
             // The text beyond the BMP checks that an exception's message crosses with the same
             // conversion as ordinary results.
             Fail("com.p.NativeTools.getLanguageEnv", "no locale \xF0\x9F\x82\xA1");
             bridge->CallStatic(bridge->FindClass("com.p.NativeTools"), "getLanguageEnv", {},
                                Type::String);
         },
         "java.lang.IllegalStateException", "no locale \xF0\x9F\x82\xA1"},
        {"missing class", [&] { bridge->FindClass("com.p.NoSuchTools"); },
         "java.lang.ClassNotFoundException", "com.p.NoSuchTools"},
        {"missing method",
         [&] {
             // The method exists without parameters. The argument list decides which signature is
             // looked up, so one extra string is enough to miss it, and the message carries both
             // the readable and the JVM form of that signature.
             bridge->CallStatic(bridge->FindClass("com.p.NativeTools"), "getLanguageEnv",
                                {std::string("an argument it does not take")}, Type::String);
         },
         "java.lang.NoSuchMethodError",
         "com.p.NativeTools.getLanguageEnv(String) (Ljava/lang/String;)Ljava/lang/String;"},
        {"no method for the object argument",
         [&] {
             // Other callers pass this method an activity. A DisplayMetrics object fits no
             // overload, and the message names the class of the object that was passed.
             ObjectRef metrics =
                 bridge->NewObject(bridge->FindClass("android.util.DisplayMetrics"), {});
             bridge->CallStatic(bridge->FindClass("com.tolvar.notify.PlexaAdapter"),
                                "openNotificationSettings", {metrics}, Type::Void);
         },
         "java.lang.NoSuchMethodError",
         "com.tolvar.notify.PlexaAdapter.openNotificationSettings(android.util.DisplayMetrics)"},
        {"missing field",
         [&] { bridge->GetStaticField(bridge->FindClass(kHostActivity), "missing", Type::Object); },
         "java.lang.NoSuchFieldException", "missing"},
        {"null target", [&] { bridge->Call(nullptr, "getWindowManager", {}, Type::Object); },
         "java.lang.NullPointerException", "null target of getWindowManager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            // A row that raises nothing is recorded as a failure without ending the test, so the
            // check after the catch and the remaining rows still run.
            ADD_FAILURE() << "no JavaError";
        } catch (const JavaError& e) {
            EXPECT_EQ(e.javaClass(), c.javaClass);
            EXPECT_EQ(e.javaMessage(), c.message);
            EXPECT_EQ(std::string(e.what()), c.javaClass + ": " + c.message);
        }
        // Cleared on the Java side: the next call works (a pending exception would abort it
        // under -Xcheck:jni).
        EXPECT_EQ(std::get<std::string>(CallScript("codePoints", {std::string("a")}, Type::String)),
                  "61");
    }
}

TEST_F(JniBridgeTest, AThreadTheJvmDoesNotKnowIsAttachedForTheCallAndDetachedAfter) {
    JavaVM* vm = SharedJvm(nullptr);
    std::string answer;
    // Both start as JNI_OK, the value that would fail the test, so only an actual JNI_EDETACHED
    // from GetEnv can pass.
    jint before = JNI_OK;
    jint after = JNI_OK;
    std::thread thread([&] {
        void* env = nullptr;
        // GetEnv only asks whether the thread is attached and does not attach it, so these two
        // probes leave alone the state they measure.
        before = vm->GetEnv(&env, JNI_VERSION_1_6);
        ObjectRef tools = bridge->FindClass("com.p.NativeTools");
        answer =
            std::get<std::string>(bridge->CallStatic(tools, "getLocalAreaName", {}, Type::String));
        // The reset has to come before the second probe: left to the destructor, the release of
        // the reference would run after `after` was taken and its effect on the thread would go
        // unseen.
        tools.reset();  // its global reference goes from this thread too
        after = vm->GetEnv(&env, JNI_VERSION_1_6);
    });
    // Joining also makes the thread's writes to before, answer and after visible here.
    thread.join();
    EXPECT_EQ(before, JNI_EDETACHED);
    EXPECT_EQ(answer, "US");
    EXPECT_EQ(after, JNI_EDETACHED);
    EXPECT_EQ(TakeCalls(), "com.p.NativeTools.getLocalAreaName()");
}

TEST_F(JniBridgeTest, AMessageFromAJavaThreadReachesItsComponentInTheNextFrame) {
    std::vector<std::pair<int, int>> power;
    Reply("com.p.NativeTools.nativeOpenPowerListener", "NativeTools", "RefreshPowerInfo", "80:2",
          true);
    NativeTools::Reset();
    NativeTools::GetTools().OpenPowerListener(
        [&](int level, int status) { power.emplace_back(level, status); });
    // Without this wait an empty vector would prove nothing, since the message might merely not
    // have been sent yet. After it, empty means queued.
    AwaitSenders();
    EXPECT_TRUE(power.empty());  // queued, not delivered inside the call
    test->Step();
    EXPECT_EQ(power, (std::vector<std::pair<int, int>>{{80, 2}}));
    // The listener refers to the local `power`, so the tools are reset while that vector still
    // exists.
    NativeTools::Reset();

    // Text beyond the BMP survives the way back too.
    struct Typed : IMEPlugin::Listener {
        void IMEHeight(const std::string&) override {}
        void IMEInput(const std::string& str) override { typed.push_back(str); }
        void IMEDel() override {}
        void IMEEnter() override {}
        std::vector<std::string> typed;
    };
    auto listener = std::make_shared<Typed>();
    // The first name must be spelled as the Java class is, "IMEPlguin", while the message goes to
    // the object "IMEPlugin". The two are separate names and do not have to agree.
    Reply("c.IMEPlguin.openIME", "IMEPlugin", "SoftInput", "\xF0\x9F\x82\xA1 \xE2\x99\xA0", true);
    IMEPlugin::Reset();
    IMEPlugin::Plugin().AddListener(listener);
    IMEPlugin::Plugin().OpenIME();
    AwaitSenders();
    EXPECT_TRUE(listener->typed.empty());
    test->Step();
    EXPECT_EQ(listener->typed, std::vector<std::string>{"\xF0\x9F\x82\xA1 \xE2\x99\xA0"});
    IMEPlugin::Reset();
}

// Java threads keep sending while players end and start: none may reach a player that is
// going. A player that runs no frame stops taking messages at its queue's bound.
TEST_F(JniBridgeTest, JavaThreadsSendingWhilePlayersEndAndStartReachOnlyALivePlayer) {
    // The senders run from here until stopFlood, across every player made and ended below.
    CallScript("startFlood", {8}, Type::Void);
    for (int round = 0; round < 20; ++round) {
        test->Step();
        // The old player is destroyed before the new one is built. A plain assignment would build
        // the new one first, and there would be no moment without a player for the senders to hit.
        test.reset();
        test = std::make_unique<TestPlayer>(TestPlayerOptions{.http = &http, .java = bridge.get()});
    }
    // Counts the lines over the whole test, since the log belongs to the fixture and outlasts the
    // players. Each line adds 0 or 1.
    auto queueFull = [&] {
        int warnings = 0;
        for (const auto& line : log->Lines()) {
            warnings += line.text.find("the message queue holds") != std::string::npos;
        }
        return warnings;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // No frame runs here, so nothing empties the last player's queue and it must fill up. The
    // deadline only keeps a bridge that never warns from hanging the test; the count below then
    // fails with 0.
    while (queueFull() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    CallScript("stopFlood", {}, Type::Void);
    // Exactly one: reaching the bound is logged once, not once for each message refused after it.
    EXPECT_EQ(queueFull(), 1);
    test->Step();  // takes the bounded queue
}

TEST_F(JniBridgeTest, NoReferenceOutlivesItsCallOver100000Calls) {
    ObjectRef activity = std::get<ObjectRef>(bridge->GetStaticField(
        bridge->FindClass(engine::java::kPlayerClass), "currentActivity", Type::Object));
    // Lives outside the loop so that each new object replaces the one before, whose reference must
    // go at that moment.
    ObjectRef kept;
    // One leaked reference per call would add up to 100,000 here. Every tenth round also makes a
    // tracked object, 10,000 in all, and drops the result of getWindowManager unused.
    for (int i = 0; i < 100'000; ++i) {
        // A text argument and result, and an object result, all tracked on the Java side.
        ASSERT_EQ(std::get<std::string>(CallScript("echo", {std::string("t")}, Type::String)), "t");
        if (i % 10 == 0) {
            kept = std::get<ObjectRef>(CallScript("newTracked", {}, Type::Object));
            bridge->Call(activity, "getWindowManager", {}, Type::Object);
        }
    }
    // Only the object still held here stays reachable.
    EXPECT_EQ(std::get<int>(CallScript("liveTracked", {}, Type::Int)), 1);
    // Letting go of the last reference must bring the count from 1 to 0; an object leaked in the
    // loop would keep it above that.
    kept.reset();
    EXPECT_EQ(std::get<int>(CallScript("liveTracked", {}, Type::Int)), 0);
}

}  // namespace
}  // namespace tavelo::testing
