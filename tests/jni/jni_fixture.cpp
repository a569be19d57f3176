/*
 * Keeps one JVM for the whole test process and gives each test its own bridge and player on it.
 * SetUp builds in order of need: the JVM, the bridge over it, the player that uses the bridge,
 * then the script class. The helpers all go through CallScript, so they work only after SetUp has
 * found that class. Java state outlives a test, so the script is reset both before and after.
 */
#include "jni/jni_fixture.h"

#include <stdexcept>

#include "platform/desktop/java_virtual_machine.h"

// Under ThreadSanitizer this binary leaves out the races inside libjvm, which is not built with
// the sanitizer (the environment of a test cannot carry the option through CTest's discovery).
extern "C" const char* __tsan_default_options() {
    return "suppressions=" TAVELO_SOURCE_DIR "/tests/jni/tsan.supp";
}

namespace tavelo::testing {

using engine::java::Type;
using engine::java::Value;

JavaVM* SharedJvm(std::string* why) {
    static std::string failure;
    // Initialised once, so a start that failed is not tried again: each later caller gets nullptr
    // and the same stored reason.
    static JavaVM* vm = []() -> JavaVM* {
        try {
            return engine::java::JavaVirtualMachine::Start({TAVELO_CORE_JAR, TAVELO_STANDINS_JAR},
                                                           {"-Xcheck:jni", "-Xrs"});
        } catch (const std::runtime_error& e) {
            failure = e.what();
            return nullptr;
        }
    }();
    if (why != nullptr) {
        *why = failure;
    }
    return vm;
}

void JniTest::SetUp() {
    std::string why;
    JavaVM* vm = SharedJvm(&why);
    // The skip returns from SetUp with bridge, test and script still empty.
    if (vm == nullptr) {
        GTEST_SKIP() << "no JVM for the JNI tests: " << why;
    }
    bridge = std::make_unique<engine::java::JniBridge>(vm);
    test = std::make_unique<TestPlayer>(TestPlayerOptions{.http = &http, .java = bridge.get()});
    script = bridge->FindClass("com.tavelo.standins.Script");
    CallScript("reset", {}, Type::Void);
    bridge->SetCurrentActivity(bridge->NewObject(bridge->FindClass(kHostActivity), {}));
    // Drops whatever the set-up itself recorded, so a test's first TakeCalls holds only its own
    // calls.
    TakeCalls();
}

void JniTest::TearDown() {
    // GoogleTest runs TearDown after a skipped SetUp too, and then there is no bridge.
    if (bridge) {
        CallScript("reset", {}, Type::Void);
        bridge->SetCurrentActivity(nullptr);
    }
}

Value JniTest::CallScript(const std::string& method, const std::vector<Value>& args, Type result) {
    return bridge->CallStatic(script, method, args, result);
}

std::string JniTest::TakeCalls() {
    return std::get<std::string>(CallScript("takeCalls", {}, Type::String));
}

void JniTest::Answer(const std::string& member, const std::string& value) {
    CallScript("answer", {member, value}, Type::Void);
}

void JniTest::Fail(const std::string& member, const std::string& message) {
    CallScript("fail", {member, message}, Type::Void);
}

void JniTest::Reply(const std::string& member, const std::string& object, const std::string& method,
                    const std::string& arg, bool ownThread) {
    CallScript("reply", {member, object, method, arg, ownThread}, Type::Void);
}

void JniTest::AwaitSenders() { CallScript("awaitSenders", {}, Type::Void); }

}  // namespace tavelo::testing
