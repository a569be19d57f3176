/*
 * Checks a Java bridge that runs no Java: calls are answered from a script keyed by class name and
 * member name, and recorded in order. References returned by FindClass, NewObject or an object
 * field carry a class name, which is how a later call through them finds its script entry. The
 * bridge also counts the references still held, so a test can tell when one is released.
 */
#include "support/recording_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::testing {
namespace {

using namespace engine::java;

using ::testing::ElementsAre;

TEST(RecordingBridge, RecordsEveryCallAndAnswersFromItsScript) {
    RecordingBridge bridge;
    bridge.Answer("com.tavelo.NativeTools", "getLanguage", std::string("zh-CN"));
    bridge.Answer("com.tavelo.NativeTools", "isPlugged", true);

    ObjectRef cls = bridge.FindClass("com.tavelo.NativeTools");
    Value field =
        bridge.GetStaticField(bridge.FindClass(kPlayerClass), "currentActivity", Type::Object);
    // A value is a variant, and std::get on the wrong alternative would throw, so the kind is
    // asserted first.
    ASSERT_TRUE(std::holds_alternative<ObjectRef>(field));
    ObjectRef activity = std::get<ObjectRef>(field);
    ASSERT_NE(activity, nullptr);
    // The script says nothing about this field, so the bridge makes up an object named after the
    // class and field it was read from.
    EXPECT_EQ(activity->className(), std::string(kPlayerClass) + ".currentActivity");
    ObjectRef tools = bridge.NewObject(cls, {activity});
    EXPECT_EQ(tools->className(), "com.tavelo.NativeTools");

    EXPECT_EQ(bridge.CallStatic(cls, "getLanguage", {}, Type::String), Value(std::string("zh-CN")));
    // The answer was scripted for the class, and it is found through the instance because
    // NewObject passed the class name on.
    EXPECT_EQ(bridge.Call(tools, "isPlugged", {}, Type::Boolean), Value(true));
    // Unscripted calls answer the default of their result type.
    EXPECT_EQ(bridge.Call(tools, "copy", {std::string("text"), 3, false}, Type::Void),
              Value(Void{}));
    EXPECT_EQ(bridge.Call(tools, "level", {}, Type::Int), Value(0));
    EXPECT_EQ(bridge.Call(tools, "name", {}, Type::String), Value(std::string()));
    EXPECT_EQ(bridge.GetField(tools, "enabled", Type::Boolean), Value(false));

    std::vector<std::string> kinds;
    for (const auto& c : bridge.calls()) {
        // FindClass and NewObject are recorded with an empty member, so they are listed by class
        // name alone.
        kinds.push_back(c.kind + " " + c.className + (c.member.empty() ? "" : "." + c.member));
    }
    const std::string player = kPlayerClass;
    EXPECT_THAT(
        kinds,
        ElementsAre("FindClass com.tavelo.NativeTools", "FindClass " + player,
                    "GetStaticField " + player + ".currentActivity",
                    "NewObject com.tavelo.NativeTools",
                    "CallStatic com.tavelo.NativeTools.getLanguage",
                    "Call com.tavelo.NativeTools.isPlugged", "Call com.tavelo.NativeTools.copy",
                    "Call com.tavelo.NativeTools.level", "Call com.tavelo.NativeTools.name",
                    "GetField com.tavelo.NativeTools.enabled"));
    auto copies = bridge.CallsOf("com.tavelo.NativeTools", "copy");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args, (std::vector<Value>{std::string("text"), 3, false}));
    // The empty member selects both calls of this class that have none: index 0 is FindClass,
    // index 1 is NewObject with the activity as its argument.
    EXPECT_EQ(bridge.CallsOf("com.tavelo.NativeTools", "")[1].args, std::vector<Value>{activity});
}

TEST(RecordingBridge, ScriptedErrorsThrowTheJavaMessage) {
    RecordingBridge bridge;
    bridge.Throw("com.tavelo.Sdk", "login", "java.lang.IllegalStateException: not initialised");
    // The empty member makes the class lookup itself fail. A constructor error is scripted under
    // "<init>" instead, although NewObject is recorded with an empty member, so the lookup of Sdk
    // below still succeeds.
    bridge.Throw("com.tavelo.Missing", "", "java.lang.ClassNotFoundException: com.tavelo.Missing");
    bridge.Throw("com.tavelo.Sdk", "<init>", "java.lang.NoSuchMethodError: <init>");
    ObjectRef sdk = bridge.FindClass("com.tavelo.Sdk");
    try {
        bridge.CallStatic(sdk, "login", {std::string("user")}, Type::Void);
        // FAIL returns from the test, so a call that does not throw cannot slip past the message
        // check.
        FAIL() << "no error was thrown";
    } catch (const JavaError& e) {
        EXPECT_STREQ(e.what(), "java.lang.IllegalStateException: not initialised");
    }
    EXPECT_THROW(bridge.FindClass("com.tavelo.Missing"), JavaError);
    EXPECT_THROW(bridge.NewObject(sdk, {}), JavaError);
    // A call that threw is recorded too.
    EXPECT_EQ(bridge.CallsOf("com.tavelo.Sdk", "login").size(), 1u);
}

TEST(RecordingBridge, CountsTheObjectsStillHeld) {
    // The argument chooses the platform that the bridge reports; without it the bridge reports
    // Android.
    RecordingBridge desktop(false);
    EXPECT_FALSE(desktop.IsAndroid());
    EXPECT_TRUE(RecordingBridge().IsAndroid());
    ObjectRef kept = desktop.FindClass("a.Kept");
    {
        // Two references are held inside this block. Leaving it releases one, and the count falls
        // from 2 to 1 without any explicit call.
        ObjectRef dropped = desktop.FindClass("a.Dropped");
        EXPECT_EQ(desktop.LiveObjects(), 2);
    }
    EXPECT_EQ(desktop.LiveObjects(), 1);
}

}  // namespace
}  // namespace tavelo::testing
