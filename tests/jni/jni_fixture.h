#pragma once
// The JNI tests' world: the binary's one JVM (started on first use with the core's jar and the
// stand-ins, JNI checks on), a JNI bridge over it with a stand-in host activity as the player's
// current activity, a test player that uses the bridge, and the stand-ins' script.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/log.h"
#include "platform/jni/jni_bridge.h"
#include "support/fakes.h"
#include "support/test_player.h"

namespace tavelo::testing {

inline constexpr const char* kHostActivity = "com.tavelo.standins.HostActivity";

// The binary's JVM, or nullptr when none starts; `why` then says why.
JavaVM* SharedJvm(std::string* why);

class JniTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The calls that the stand-ins recorded since the last take, one per line.
    std::string TakeCalls();
    // Scripts of the stand-ins' members ("class.method"), as Script.java tells.
    void Answer(const std::string& member, const std::string& value);
    void Fail(const std::string& member, const std::string& message);
    void Reply(const std::string& member, const std::string& object, const std::string& method,
               const std::string& arg, bool ownThread);
    // Waits for the stand-ins' messages sent from threads of their own.
    void AwaitSenders();
    engine::java::Value CallScript(const std::string& method,
                                   const std::vector<engine::java::Value>& args,
                                   engine::java::Type result);

    engine::ScopedMemoryLog log;
    std::unique_ptr<engine::java::JniBridge> bridge;
    FakeHttpClient http;
    std::unique_ptr<TestPlayer> test;
    engine::java::ObjectRef script;
};

}  // namespace tavelo::testing
