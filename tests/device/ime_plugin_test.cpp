/*
 * Checks the IMEPlugin bridge in both directions. Calls go out to static methods of a Java class,
 * which the test player's Java side records and can be told to answer or fail. Messages come in by
 * object and method name, are delivered in the next frame, logged, and handed to the listeners.
 * Listeners write to one shared journal, so a single list shows who heard what and in which order.
 * The bridge is static state, so the fixture resets it around each test.
 */
#include "device/ime_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/log.h"
#include "support/test_player.h"
#include "tavelo/java_bridge.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using engine::java::JavaError;

// Recorded calls and prepared answers are matched by this exact name, so its spelling must stay
// the same as the one the bridge uses.
constexpr const char* kClass = "c.IMEPlguin";

// Writes every event it hears into a shared journal, as "name:event(argument)"; `onEvent` runs
// after each one.
class JournalListener : public IMEPlugin::Listener {
public:
    JournalListener(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name)), journal_(journal) {}
    // The entry shows when a listener goes in relation to the events around it.
    ~JournalListener() override { journal_.push_back(name_ + ":gone"); }

    void IMEHeight(const std::string& height) override { Heard("IMEHeight(" + height + ")"); }
    void IMEInput(const std::string& str) override { Heard("IMEInput(" + str + ")"); }
    void IMEDel() override { Heard("IMEDel()"); }
    void IMEEnter() override { Heard("IMEEnter()"); }

    std::function<void()> onEvent;

private:
    void Heard(const std::string& event) {
        // The event is written down before the hook runs, so whatever the hook causes appears
        // after it in the journal.
        journal_.push_back(name_ + ":" + event);
        if (onEvent) {
            onEvent();
        }
    }

    std::string name_;
    std::vector<std::string>& journal_;
};

class IMEPluginTest : public ::testing::Test {
protected:
    void SetUp() override { IMEPlugin::Reset(); }
    void TearDown() override { IMEPlugin::Reset(); }

    // The caller gets the only owning pointer. Dropping it ends the listener, registered or not,
    // so tests keep it in a local for as long as events should be heard.
    std::shared_ptr<JournalListener> Make(const std::string& name) {
        return std::make_shared<JournalListener>(name, journal);
    }
    // Delivers a message of the native side as the player does: in the next frame.
    void Native(const std::string& method, const std::string& arg = "") {
        test.player().SendMessage("IMEPlugin", method, arg);
        test.Step();
    }
    std::vector<std::string> InfoLines() {
        std::vector<std::string> lines;
        for (const auto& line : log->Lines()) {
            if (line.level == LogLevel::Info) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    testing::TestPlayer test;
    engine::ScopedMemoryLog log;
    // Listeners refer to this list and write to it even as they are destroyed. The tests hold them
    // in locals, which end before the fixture does.
    std::vector<std::string> journal;
};

TEST_F(IMEPluginTest, PluginMakesOneSurvivingBridgeAndActivatesTheNativePluginOnce) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    EXPECT_EQ(&IMEPlugin::Plugin(), &plugin);
    engine::SceneObject* object = test.player().Find("IMEPlugin");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(&plugin.sceneObject(), object);
    // A single component shows that the second call to Plugin added no second bridge.
    EXPECT_EQ(object->components().size(), 1u);
    EXPECT_TRUE(object->survivesSceneChange());

    // The order matters: the class is looked up, an object of it is made, and only then is the
    // plugin activated.
    auto calls = test.java().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "FindClass");
    EXPECT_EQ(calls[1].kind, "NewObject");
    EXPECT_EQ(calls[1].className, kClass);
    EXPECT_TRUE(calls[1].args.empty());
    EXPECT_EQ(calls[2].kind, "CallStatic");
    EXPECT_EQ(calls[2].member, "activePlguin");
    EXPECT_TRUE(calls[2].args.empty());

    // The bridge outlives the scene change, so asking for it again neither makes a new one nor
    // activates the plugin a second time.
    test.player().LoadScene();
    EXPECT_EQ(&IMEPlugin::Plugin(), &plugin);
    EXPECT_EQ(test.java().CallsOf(kClass, "activePlguin").size(), 1u);
}

TEST_F(IMEPluginTest, AnExistingObjectGetsTheBridgeAndIsNotMarked) {
    // Plugin looks for an object of this name first and puts the bridge on it. Only an object that
    // it creates itself is marked to survive a scene change.
    engine::SceneObject& object = test.player().CreateObject("IMEPlugin");
    EXPECT_EQ(&IMEPlugin::Plugin().sceneObject(), &object);
    EXPECT_FALSE(object.survivesSceneChange());
    test.player().Destroy(object);
    IMEPlugin& fresh = IMEPlugin::Plugin();
    EXPECT_NE(&fresh.sceneObject(), &object) << "a destroyed bridge is made anew";
    EXPECT_TRUE(fresh.sceneObject().survivesSceneChange());
    EXPECT_EQ(test.java().CallsOf(kClass, "activePlguin").size(), 2u);
}

TEST_F(IMEPluginTest, CallsGoToTheStaticMethodsOfTheNativeClass) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    // Without a prepared answer the call yields false; the answer set on the next line turns it to
    // true.
    EXPECT_FALSE(plugin.IsActiveToShow());
    test.java().Answer(kClass, "isActiveToShow", true);
    plugin.OpenIME();
    EXPECT_TRUE(plugin.IsActiveToShow());
    plugin.CloseIME();

    std::vector<std::string> methods;
    for (const auto& call : test.java().calls()) {
        if (call.kind == "CallStatic") {
            EXPECT_TRUE(call.args.empty()) << call.member;
            methods.push_back(call.member);
        }
    }
    // The list starts with the activation from creating the bridge and holds both queries, as each
    // call goes to the native side without a remembered result.
    EXPECT_EQ(methods, (std::vector<std::string>{"activePlguin", "isActiveToShow", "openIME",
                                                 "isActiveToShow", "closeIME"}));
}

TEST_F(IMEPluginTest, EachMessageIsLoggedThenHeardByEveryListenerInOrder) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    auto first = Make("a");
    auto second = Make("b");
    plugin.AddListener(first);
    plugin.AddListener(second);

    struct Case {
        const char* method;
        const char* arg;
        const char* logLine;
        const char* event;
    };
    // The height is passed on as text, even when empty, and the input's UTF-8 bytes arrive
    // unchanged. DelKey's argument reaches neither the log line nor the event.
    const Case cases[] = {
        {"InputHeight", "812", "inputHeight:812", "IMEHeight(812)"},
        {"InputHeight", "", "inputHeight:", "IMEHeight()"},
        {"SoftInput", "d\xC3\xA9j\xC3\xA0 vu", "softInput:d\xC3\xA9j\xC3\xA0 vu",
         "IMEInput(d\xC3\xA9j\xC3\xA0 vu)"},
        {"DelKey", "ignored", "DelKey:", "IMEDel()"},
        {"EnterKey", "", "EnterKey:", "IMEEnter()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Both records are emptied in each round, because the checks compare the complete lists.
        journal.clear();
        log->Clear();
        Native(c.method, c.arg);
        EXPECT_EQ(InfoLines(), std::vector<std::string>{c.logLine});
        EXPECT_EQ(journal, (std::vector<std::string>{std::string("a:") + c.event,
                                                     std::string("b:") + c.event}));
    }
    EXPECT_EQ(log->Count(LogLevel::Warning), 0u);
}

TEST_F(IMEPluginTest, ListenersAreHeldOnceAndRemovedOnlyWhenRegistered) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    Native("EnterKey");
    EXPECT_EQ(InfoLines(), std::vector<std::string>{"EnterKey:"}) << "no listeners: the log only";

    auto a = Make("a");
    auto b = Make("b");
    plugin.AddListener(a);
    // Adding the same listener twice registers it once, so the event below is heard a single time.
    // Removing an unknown listener and adding null change nothing.
    plugin.AddListener(a);
    plugin.RemoveListener(b);  // never registered
    plugin.AddListener(nullptr);
    Native("DelKey");
    EXPECT_EQ(journal, std::vector<std::string>{"a:IMEDel()"});

    journal.clear();
    plugin.AddListener(b);
    // Removing and adding again gives up the old place: a was ahead of b and is now called after
    // it.
    plugin.RemoveListener(a);
    plugin.AddListener(a);  // back, now after b
    Native("DelKey");
    EXPECT_EQ(journal, (std::vector<std::string>{"b:IMEDel()", "a:IMEDel()"}));

    journal.clear();
    plugin.RemoveListener(a);
    plugin.RemoveListener(a);
    Native("DelKey");
    EXPECT_EQ(journal, std::vector<std::string>{"b:IMEDel()"});
}

TEST_F(IMEPluginTest, AListenerLetGoByItsOwnerIsNeitherKeptNorCalled) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    auto view = Make("view");
    std::weak_ptr<JournalListener> watch = view;
    plugin.AddListener(view);
    // This was the only owning pointer, so the listener is destroyed although it is still
    // registered. The next event has to pass over its entry.
    view.reset();
    EXPECT_TRUE(watch.expired()) << "the bridge does not own its listeners";
    Native("EnterKey");
    EXPECT_EQ(journal, std::vector<std::string>{"view:gone"});
}

// Each event reaches exactly the listeners registered when its delivery began.
TEST_F(IMEPluginTest, ChangesMadeDuringDeliveryTakeEffectFromTheNextEvent) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    auto self = Make("self");        // removes itself
    auto remover = Make("remover");  // removes the one after it
    auto removed = Make("removed");
    auto destroyer = Make("destroyer");  // lets the last one's only owner go
    auto destroyed = Make("destroyed");
    auto added = Make("added");  // registered by the first
    std::weak_ptr<JournalListener> destroyedWatch = destroyed;

    // The hooks change the list of listeners while the bridge is going through it. Delivery must
    // therefore work on what was registered at its start and not on the list as it changes.
    self->onEvent = [&] {
        plugin.RemoveListener(self);
        plugin.AddListener(added);
    };
    remover->onEvent = [&] { plugin.RemoveListener(removed); };
    // This drops the last owner outside the bridge before that listener's turn. It can still hear
    // the event only because delivery itself holds it for that time.
    destroyer->onEvent = [&] { destroyed.reset(); };
    for (const auto& lsn : {self, remover, removed, destroyer}) {
        plugin.AddListener(lsn);
    }
    plugin.AddListener(destroyed);

    Native("SoftInput", "x");
    EXPECT_EQ(journal, (std::vector<std::string>{"self:IMEInput(x)", "remover:IMEInput(x)",
                                                 "removed:IMEInput(x)", "destroyer:IMEInput(x)",
                                                 "destroyed:IMEInput(x)", "destroyed:gone"}))
        << "a listener let go while the event is delivered hears it, then goes";
    // The hold ends with the delivery, so the listener is gone once the frame is over.
    EXPECT_TRUE(destroyedWatch.expired());

    journal.clear();
    destroyer->onEvent = nullptr;
    Native("SoftInput", "y");
    // For the second event self, removed and destroyed have dropped out, and added comes last
    // because it was registered last.
    EXPECT_EQ(journal, (std::vector<std::string>{"remover:IMEInput(y)", "destroyer:IMEInput(y)",
                                                 "added:IMEInput(y)"}));
}

TEST_F(IMEPluginTest, EveryChangeOfThePauseStateClosesTheKeyboard) {
    IMEPlugin::Plugin();
    // Drops the calls made while creating the bridge, so the counts below start from zero.
    test.java().ClearCalls();
    test.player().SetPaused(true);
    EXPECT_EQ(test.java().CallsOf(kClass, "closeIME").size(), 1u);
    test.player().SetPaused(false);
    EXPECT_EQ(test.java().CallsOf(kClass, "closeIME").size(), 2u);
    // Two calls in total means that a pause change makes no native call besides closing the
    // keyboard.
    EXPECT_EQ(test.java().calls().size(), 2u);
}

// Nothing here catches the native side's errors: each reaches the caller as the Java error.
TEST_F(IMEPluginTest, JavaErrorsReachTheCaller) {
    IMEPlugin& plugin = IMEPlugin::Plugin();
    // Pairs the Java method that is made to fail with the action that reaches it. closeIME appears
    // twice, once through a direct call and once through the pause change.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"openIME", [&] { plugin.OpenIME(); }},
        {"closeIME", [&] { plugin.CloseIME(); }},
        {"isActiveToShow", [&] { plugin.IsActiveToShow(); }},
        {"closeIME", [&] { test.player().SetPaused(true); }},
    };
    for (const auto& [method, call] : calls) {
        SCOPED_TRACE(method);
        test.java().Throw(kClass, method,
                          std::string("java.lang.IllegalStateException: ") + method);
        try {
            call();
            // Reached only when the call returns normally, so a swallowed error fails the test.
            ADD_FAILURE() << "no error";
        } catch (const JavaError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("java.lang.IllegalStateException: ") + method);
        }
    }
}

TEST_F(IMEPluginTest, ABridgeWhosePluginFailsToStartTakesNoMessages) {
    // The failure is prepared before the first call to Plugin, because the activation happens
    // while the bridge is being made.
    test.java().Throw(kClass, "activePlguin", "java.lang.UnsatisfiedLinkError: no ime");
    EXPECT_THROW(IMEPlugin::Plugin(), JavaError);
    // SendMessageNow answers at once, and false means that nothing took the message: the failed
    // start left no bridge that listens.
    EXPECT_FALSE(test.player().SendMessageNow("IMEPlugin", "EnterKey", ""));
}

}  // namespace
}  // namespace tavelo
