/*
 * Checks how a message addressed by object name and method name reaches the components that
 * registered the method. SendMessage queues and the player delivers during a later step, while
 * SendMessageNow delivers inside the call and returns whether a receiver took it. The fixture puts
 * two receivers on one object, and each records the frame and thread of a delivery. Texts() turns
 * those records into strings such as "2 OnBattery(87)", so one comparison covers timing, method,
 * argument and order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/player.h"
#include "support/test_player.h"

namespace tavelo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Receiver : public Component {
public:
    struct Delivery {
        std::string method, arg;
        long long frame;
        std::thread::id thread;
    };

    explicit Receiver(std::vector<std::string> methods) {
        for (const auto& method : methods) {
            // The name is captured by copy because the vector it comes from is gone once the
            // constructor returns, long before a message arrives.
            RegisterMessage(method, [this, method](const std::string& arg) {
                received.push_back(
                    {method, arg, player().frameCount(), std::this_thread::get_id()});
                // Runs after the delivery is recorded, so a callback that sends more finds this
                // one in the list already. An empty std::function would throw if called.
                if (onMessage) {
                    onMessage(method, arg);
                }
            });
        }
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& d : received) {
            texts.push_back(std::to_string(d.frame) + " " + d.method + "(" + d.arg + ")");
        }
        return texts;
    }

    std::function<void(const std::string&, const std::string&)> onMessage;
    std::vector<Delivery> received;
};

class MessageTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the player must stay declared above the object,
    // and the object above its two receivers.
    MessageTest()
        : object(test.player().CreateObject("NativeTools")),
          tools(object.AddComponent<Receiver>(std::vector<std::string>{"OnBattery", "OnSignal"})),
          other(object.AddComponent<Receiver>(std::vector<std::string>{"OnSignal"})) {}

    ScopedMemoryLog log;
    testing::TestPlayer test;
    SceneObject& object;
    Receiver& tools;
    Receiver& other;
};

TEST_F(MessageTest, AMessageFromAnotherThreadArrivesInTheNextFrameOnTheMainThread) {
    test.Step();
    std::thread sender([&] { test.player().SendMessage("NativeTools", "OnBattery", "87"); });
    // The join proves that the send has finished, so the empty list below means the message is
    // queued and not merely late.
    sender.join();
    EXPECT_THAT(tools.received, IsEmpty());
    test.Step();
    ASSERT_EQ(tools.received.size(), 1u);
    EXPECT_EQ(tools.received[0].thread, std::this_thread::get_id());
    EXPECT_THAT(tools.Texts(), ElementsAre("2 OnBattery(87)"));
    EXPECT_THAT(other.received, IsEmpty());  // it did not register that method
}

TEST_F(MessageTest, EveryComponentThatRegisteredTheMethodReceivesIt) {
    test.player().SendMessage("NativeTools", "OnSignal", "3");
    test.Step();
    EXPECT_THAT(tools.Texts(), ElementsAre("1 OnSignal(3)"));
    EXPECT_THAT(other.Texts(), ElementsAre("1 OnSignal(3)"));
}

TEST_F(MessageTest, MessagesFromManyThreadsAllArriveInOrderPerSender) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each sender has its own range of numbers, so a value tells who sent it: sender 2
                // sends 400 to 599, and 404 / 200 gives 2 again.
                test.player().SendMessage("NativeTools", "OnBattery",
                                          std::to_string(t * kEach + i));
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    test.Step();
    ASSERT_EQ(tools.received.size(), static_cast<std::size_t>(kThreads * kEach));
    // Starting at -1 lets the value 0 of the first sender pass the strict comparison, which also
    // catches a message delivered twice.
    std::vector<int> last(kThreads, -1);
    for (const auto& d : tools.received) {
        int value = std::stoi(d.arg);
        EXPECT_GT(value, last[value / kEach]);
        last[value / kEach] = value;
    }
}

TEST_F(MessageTest, UnknownObjectsAndMethodsAreDroppedWithAWarning) {
    test.player().SendMessage("NoSuchObject", "OnBattery", "1");
    test.player().SendMessage("NativeTools", "OnNoSuchMethod", "1");
    test.Step();
    EXPECT_FALSE(test.player().SendMessageNow("NoSuchObject", "OnBattery", "2"));
    EXPECT_THAT(tools.received, IsEmpty());
    // Two queued sends and one direct send make three. The count is taken before the object is
    // destroyed and addressed again.
    EXPECT_EQ(log->Count(LogLevel::Warning), 3u);
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "no scene object named NoSuchObject"));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "NativeTools has no such method"));
    // A destroyed object no longer receives its messages.
    test.player().Destroy(object);
    EXPECT_FALSE(test.player().SendMessageNow("NativeTools", "OnBattery", "3"));
}

TEST_F(MessageTest, SendMessageNowDeliversInsideTheCall) {
    EXPECT_TRUE(test.player().SendMessageNow("NativeTools", "OnBattery", "50"));
    EXPECT_THAT(tools.Texts(), ElementsAre("0 OnBattery(50)"));
    // A message sent while one is delivered waits for the next frame.
    tools.onMessage = [&](const std::string& method, const std::string&) {
        // Without this test the OnSignal delivery would send another OnSignal, and so on in each
        // later frame.
        if (method == "OnBattery") {
            test.player().SendMessage("NativeTools", "OnSignal", "again");
        }
    };
    test.player().SendMessage("NativeTools", "OnBattery", "49");
    test.Step();
    // The first step delivers "49" in frame 1 and queues "again"; this one delivers that in frame
    // 2.
    test.Step();
    EXPECT_THAT(tools.Texts(),
                ElementsAre("0 OnBattery(50)", "1 OnBattery(49)", "2 OnSignal(again)"));
}

}  // namespace
}  // namespace tavelo::engine
