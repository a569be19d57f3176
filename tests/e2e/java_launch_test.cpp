// `tavelo launch --java-classpath`: the demo's game logic against the Java stand-ins on a JVM,
// which answer its SDK initialisation and login in place of the desktop host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/launch_world.h"
#ifdef TAVELO_HAVE_JNI
#include "platform/desktop/java_virtual_machine.h"
#endif

namespace tavelo::testing {
namespace {

using ::testing::HasSubstr;

// The JVM takes SIGSEGV for itself, which a launch under AddressSanitizer must let it do, and
// LeakSanitizer cannot stop the JVM's threads at exit, and ThreadSanitizer cannot see the JVM's
// own synchronisation (as for jni_tests, tests/CMakeLists.txt).
// Set for the launches of this test only: the sanitizer reads them when a program starts.
class JvmSanitizerOptions {
public:
    JvmSanitizerOptions() {
        Set("ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
        Set("TSAN_OPTIONS", "suppressions=" TAVELO_SOURCE_DIR "/tests/jni/tsan.supp");
    }
    ~JvmSanitizerOptions() {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }

private:
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(JavaLaunch, TheDemoLogsInThroughTheJavaStandIns) {
#ifndef TAVELO_HAVE_JNI
    GTEST_SKIP() << "this build has no JDK (javac, jni.h): tavelo launch runs no Java classes";
#else
    if (!std::filesystem::exists(engine::java::JavaVirtualMachine::LibraryPath())) {
        GTEST_SKIP() << "no JVM at " << engine::java::JavaVirtualMachine::LibraryPath();
    }
    JvmSanitizerOptions sanitizer;
    LaunchWorld world;
    world.Publish();
    world.Serve();
    ProcessResult result = world.Launch({"--java-classpath", TAVELO_STANDINS_JAR, "--java-host",
                                         "com.tavelo.standins.HostActivity"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The stand-in activity answered "sInit" and "sLogin" through Player.SendMessage.
    EXPECT_THAT(result.err, HasSubstr("demo: logged in (login) as uid 700000001"));
    // Its tour of the subsystems reached the stand-ins' clipboard and display.
    EXPECT_THAT(result.err, HasSubstr("demo: tour: the clipboard gave back \"Join my table: uid "
                                      "700000001\""));
    EXPECT_THAT(result.err,
                HasSubstr("demo: tour: the display is 1080 x 2340 pixels at density 2.75"));

    ProcessResult missing =
        world.Launch({"--java-classpath", TAVELO_STANDINS_JAR, "--java-host", "com.example.None"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err,
                HasSubstr("--java-host com.example.None: java.lang.ClassNotFoundException"));
#endif
}

}  // namespace
}  // namespace tavelo::testing
