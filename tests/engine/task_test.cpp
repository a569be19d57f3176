/*
 * Drives coroutine tasks frame by frame through a test player and compares the exact order of what
 * they did. Task bodies, component callbacks and the draw handler write to one Trace, so a single
 * list shows how task resumptions interleave with updates and drawing. Tasks are started on a Host
 * component, with or without a name, and run to their first wait before StartTask returns; later
 * progress comes from Step. Sentinel locals show when a coroutine frame is destroyed, which covers
 * stopping, restarting and destroying the owner.
 */
#include "engine/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/log.h"
#include "engine/player.h"
#include "support/test_player.h"

namespace tavelo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every event of a frame, prefixed with the frame it happened in.
class Trace {
public:
    explicit Trace(Player& player) : player_(player) {}
    void operator()(const std::string& event) {
        // The frame count is read when the event happens, so "0 ..." marks work done before the
        // first Step.
        events.push_back(std::to_string(player_.frameCount()) + " " + event);
    }
    std::vector<std::string> events;

private:
    Player& player_;
};

class Host : public Component {
public:
    std::function<void()> onUpdate;
    std::function<void(const std::string&, const std::string&)> onTaskFailed;
    void Update() override {
        if (onUpdate) {
            onUpdate();
        }
    }
    void OnTaskFailed(const std::string& task, const std::string& error) override {
        // Without a handler the failure is dropped here; a test that cares must set one before the
        // task fails.
        if (onTaskFailed) {
            onTaskFailed(task, error);
        }
    }
};

// Sets a flag when destroyed, and holds heap memory so that a frame that is never destroyed
// shows as a leak under the address sanitizer.
class Sentinel {
public:
    // The flag is written through a reference in the destructor, so it must outlive the coroutine
    // frame that holds the sentinel.
    explicit Sentinel(bool& destroyed)
        : destroyed_(destroyed), memory_(std::make_unique<int[]>(64)) {}
    ~Sentinel() { destroyed_ = true; }
    // A copy would set the flag on its own destruction, while the coroutine frame still lives.
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;

private:
    bool& destroyed_;
    std::unique_ptr<int[]> memory_;
};

class TaskTest : public ::testing::Test {
protected:
    TaskTest()
        : trace(test.player()), host(test.player().CreateObject("Host").AddComponent<Host>()) {}

    // Must stay the first member: trace and host are both initialised from its player.
    testing::TestPlayer test;
    Trace trace;
    Host& host;
};

// The name is taken by value so that it is stored in the coroutine frame. A reference to the
// temporary string built from a literal would dangle after the first wait. The trace is only
// referenced and must outlive the task.
Task Steps(Trace& trace, std::string name) {
    trace(name + " start");
    co_await NextFrame();
    trace(name + " next");
    co_await NextFrame();
    trace(name + " end");
}

TEST_F(TaskTest, FrameWaitsResumeInTheirStepOfTheFrame) {
    test.player().SetDrawHandler([&] { trace("draw"); });
    host.onUpdate = [&] { trace("update"); };
    // Captures nothing and gets the trace as a parameter: captures live in the lambda object
    // rather than in the coroutine frame, whereas parameters are kept in the frame across waits.
    auto body = [](Trace& t) -> Task {
        t("start");
        co_await NextFrame();
        t("next");
        // Asked for during frame 1 before drawing, so it is met in that same frame. The next
        // EndOfFrame is asked for at the end of frame 1 and is therefore met in frame 2, not again
        // in frame 1.
        co_await EndOfFrame();
        t("eof 1");
        co_await EndOfFrame();
        t("eof 2");
        co_await EndOfFrame();
        t("eof 3");
        co_await NextFrame();
        t("next 2");
    };
    host.StartTask(body(trace));
    EXPECT_THAT(trace.events, ElementsAre("0 start"));  // ran inside StartTask
    for (int i = 0; i < 4; ++i) {
        test.Step();
    }
    EXPECT_THAT(trace.events,
                ElementsAre("0 start",                                  //
                            "1 update", "1 next", "1 draw", "1 eof 1",  //
                            "2 update", "2 draw", "2 eof 2",            //
                            "3 update", "3 draw", "3 eof 3",            //
                            "4 update", "4 next 2", "4 draw"));
}

TEST_F(TaskTest, ATaskStartedInsideAFrameWaitsForTheNextOne) {
    host.onUpdate = [&] {
        // The task starts during frame 1's update, before waiting tasks are resumed. Its NextFrame
        // must still not be met in that later step of frame 1, hence "2 inner next".
        if (test.player().frameCount() == 1) {
            host.StartTask(Steps(trace, "inner"));
        }
    };
    test.Step();
    test.Step();
    EXPECT_THAT(trace.events, ElementsAre("1 inner start", "2 inner next"));
}

TEST(TaskWaitSeconds, ResumesInTheFirstFrameThatReachesTheDeadline) {
    struct Case {
        // The steps and waits are exact binary fractions, so summing them brings no rounding error
        // and 4 * 0.25 meets 1.0 exactly. A step such as 0.1 could miss the deadline by a frame.
        double dt, first, second;
        long long firstFrame, secondFrame;
    };
    for (const Case& c : std::vector<Case>{
             {0.25, 1.0, 0.5, 4, 6},   // exactly on the deadline
             {0.5, 0.75, 0.75, 2, 4},  // between two frames
             {1.0, 0.0, 2.5, 1, 4},    // no time at all still waits for a frame
         }) {
        testing::TestPlayer p;
        auto& h = p.player().CreateObject("Host").AddComponent<Host>();
        std::vector<long long> frames;
        auto body = [](const Case& k, Player& player, std::vector<long long>& out) -> Task {
            co_await WaitSeconds(k.first);
            out.push_back(player.frameCount());
            // Counts from the time of resumption, not from the earlier deadline. With dt 0.5 the
            // first wait of 0.75 ends in frame 2 at time 1.0; the second is due at 1.75 and ends
            // in frame 4 at 2.0. Counted from 0.75 it would be due at 1.5, in frame 3.
            co_await WaitSeconds(k.second);
            out.push_back(player.frameCount());
        };
        h.StartTask(body(c, p.player(), frames));
        for (int i = 0; i < 10; ++i) {
            p.Step(c.dt);
        }
        EXPECT_THAT(frames, ElementsAre(c.firstFrame, c.secondFrame)) << "dt " << c.dt;
    }
}

TEST_F(TaskTest, WaitUntilGoesOnAtOnceOrInTheFirstStepWhereItHolds) {
    bool ready = true;
    auto body = [](Trace& t, bool& flag) -> Task {
        // The condition already holds, so the task does not suspend and the event carries frame 0.
        co_await WaitUntil([&] { return flag; });
        t("passed at once");
        flag = false;
        co_await WaitUntil([&] { return flag; });
        t("passed");
    };
    host.StartTask(body(trace, ready));
    test.Step();
    test.Step();
    // Set between frames 2 and 3, so the check in frame 3 is the first to see it.
    ready = true;
    test.Step();
    EXPECT_THAT(trace.events, ElementsAre("0 passed at once", "3 passed"));
}

TEST_F(TaskTest, StopTaskStopsThatInstanceAndTheNameCanBeStartedAfresh) {
    auto& other = test.player().CreateObject("Other").AddComponent<Host>();
    host.StartTask("Job", Steps(trace, "first"));
    host.StartTask("Other", Steps(trace, "other name"));
    other.StartTask("Job", Steps(trace, "other host"));
    // Names belong to a host: the other host's "Job" and this host's "Other" must run on.
    host.StopTask("Job");
    EXPECT_FALSE(host.IsTaskRunning("Job"));
    EXPECT_TRUE(host.IsTaskRunning("Other"));
    EXPECT_TRUE(other.IsTaskRunning("Job"));
    test.Step();
    // Started after frame 1, so this instance runs one frame behind the others and ends in frame
    // 3. The name is no longer reported as running once its task has finished.
    host.StartTask("Job", Steps(trace, "second"));
    test.Step();
    test.Step();
    EXPECT_THAT(trace.events, ElementsAre("0 first start", "0 other name start",
                                          "0 other host start", "1 other name next",
                                          "1 other host next", "1 second start", "2 other name end",
                                          "2 other host end", "2 second next", "3 second end"));
    EXPECT_FALSE(host.IsTaskRunning("Job"));
}

TEST_F(TaskTest, StoppedTasksAndTasksOfDestroyedObjectsDestroyTheirLocals) {
    bool stoppedLocal = false, nestedLocal = false, destroyedLocal = false, allLocal = false;
    auto inner = [](bool& flag, Trace& t) -> Task {
        Sentinel s(flag);
        co_await NextFrame();
        t("resumed");
    };
    auto outer = [](bool& flag, bool& innerFlag, Trace& t, decltype(inner)& make) -> Task {
        Sentinel s(flag);
        // The child's frame hangs on the awaiting parent, so stopping "Nested" must destroy the
        // locals of both.
        co_await make(innerFlag, t);
        t("resumed");
    };
    bool outerLocal = false;
    host.StartTask("Nested", outer(outerLocal, nestedLocal, trace, inner));
    host.StartTask("Plain", inner(stoppedLocal, trace));
    auto& doomed = test.player().CreateObject("Doomed").AddComponent<Host>();
    doomed.StartTask(inner(destroyedLocal, trace));
    auto& all = test.player().CreateObject("All").AddComponent<Host>();
    all.StartTask(inner(allLocal, trace));

    host.StopTask("Plain");
    host.StopTask("Nested");
    test.player().Destroy(doomed.sceneObject());
    all.StopAllTasks();
    // The flags are read before any Step: the locals must be gone once the stopping calls have
    // returned, not at some later frame.
    EXPECT_TRUE(stoppedLocal);
    EXPECT_TRUE(outerLocal);
    EXPECT_TRUE(nestedLocal);
    EXPECT_TRUE(destroyedLocal);
    EXPECT_TRUE(allLocal);
    // Further frames show that no wait left behind resumes a destroyed task, since "resumed" is
    // the only event these bodies can record.
    for (int i = 0; i < 3; ++i) {
        test.Step();
    }
    EXPECT_THAT(trace.events, IsEmpty());
    EXPECT_EQ(test.player().RunningTaskCount(), 0u);
}

TEST_F(TaskTest, ATaskThatRestartsItselfByNameRunsOnAsTheFreshInstance) {
    // The stopped instance goes on to its next wait, then never resumes; the fresh one runs.
    bool firstLocal = false, secondLocal = false;
    int generation = 0;
    // A std::function because the body starts itself again through this variable. The captured
    // locals belong to the test, which outlasts every resumption.
    std::function<Task(bool&)> check = [&](bool& flag) -> Task {
        Sentinel s(flag);
        // Taken before the first wait and kept in the coroutine frame, so each instance remembers
        // its own number even after the counter moves on.
        int mine = ++generation;
        trace("check " + std::to_string(mine));
        co_await NextFrame();
        if (mine == 1) {
            host.StopTask("Check");
            // The name is free again although the stopped instance is still executing. The fresh
            // one runs to its first wait inside this call, so "check 2" comes before "after
            // restart 1".
            host.StartTask("Check", check(secondLocal));
            trace("after restart " + std::to_string(mine));
        }
        co_await NextFrame();
        trace("done " + std::to_string(mine));
    };
    host.StartTask("Check", check(firstLocal));
    test.Step();
    // The stopped instance is destroyed at its wait within this same Step, without needing another
    // frame.
    EXPECT_TRUE(firstLocal);
    test.Step();
    test.Step();
    EXPECT_THAT(trace.events,
                ElementsAre("0 check 1", "1 check 2", "1 after restart 1", "3 done 2"));
    EXPECT_TRUE(secondLocal);
}

TEST_F(TaskTest, AnErrorEndsOnlyItsTaskAndReachesAnAwaitingParentOrElseItsComponent) {
    ScopedMemoryLog log;
    host.onTaskFailed = [&](const std::string& task, const std::string& error) {
        trace("told " + task + ": " + error);
    };
    auto failing = [](Trace& t) -> Task {
        co_await NextFrame();
        t("failing");
        throw std::runtime_error("broken pipe");
    };
    auto parent = [](Trace& t, decltype(failing)& make) -> Task {
        try {
            // The child's exception comes out of this co_await in the frame where it was thrown,
            // so an ordinary try block can handle it.
            co_await make(t);
        } catch (const std::runtime_error& e) {
            t(std::string("caught ") + e.what());
        }
    };
    // Has no awaiting parent, so its error goes to the component under the task's name.
    host.StartTask("Fails", failing(trace));
    host.StartTask(parent(trace, failing));
    host.StartTask(Steps(trace, "healthy"));
    test.Step();
    test.Step();
    EXPECT_THAT(
        trace.events,
        ElementsAre("0 healthy start", "1 failing", "1 told Fails: broken pipe", "1 failing",
                    "1 caught broken pipe", "1 healthy next", "2 healthy end"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "task Fails failed: broken pipe"));
    // One error for two throws: the one caught by the parent is not logged. The healthy task's
    // events show that neither throw disturbs it.
    EXPECT_EQ(log->Count(LogLevel::Error), 1u);
}

}  // namespace
}  // namespace tavelo::engine

namespace tavelo::engine {
namespace {

TEST_F(TaskTest, ADestroyedComponentStartsNoTask) {
    // A task may go on after its object was destroyed until its next wait; a task it starts
    // there must not outlive the component.
    auto body = [](Host& h, Trace& t) -> Task {
        co_await NextFrame();
        h.player().Destroy(h.sceneObject());
        // Calling Steps only creates the task; its body has not begun. A refused start therefore
        // leaves no "late start" in the trace, only the warning.
        h.StartTask("Late", Steps(t, "late"));
        t("after destroy");
    };
    ScopedMemoryLog log;
    host.StartTask(body(host, trace));
    for (int i = 0; i < 3; ++i) {
        test.Step();
    }
    EXPECT_THAT(trace.events, ElementsAre("1 after destroy"));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "task Late not started"));
}

}  // namespace
}  // namespace tavelo::engine
