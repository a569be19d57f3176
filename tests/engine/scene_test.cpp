/*
 * Drives a test player through frames, scene changes, pauses and its own end, and compares what
 * its objects and components do with an expected sequence. The components write each hook they
 * receive to a journal owned by the test, so one vector shows the order across objects. A test
 * empties the journal after its setup, so that a match covers just the step in question.
 * References taken before a destroy tell whether it is seen at once, and a further Step shows that
 * nothing changes when the frame ends. Where the player's own end is checked, it lives in an inner
 * block and the journal outside it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/player.h"
#include "engine/scene_object.h"
#include "support/test_player.h"

namespace tavelo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Writes every hook it receives, with its object's name, to a shared journal.
class Hooks : public Component {
public:
    explicit Hooks(std::vector<std::string>& journal) : journal_(journal) {}
    void Awake() override { Note("Awake"); }
    void Start() override { Note("Start"); }
    void Update() override {
        Note("Update");
        if (onUpdate) {
            onUpdate();
        }
    }
    void OnApplicationPause(bool paused) override { Note(paused ? "Pause" : "Resume"); }
    void OnApplicationQuit() override { Note("Quit"); }
    void OnDestroy() override { Note("Destroy"); }

    std::function<void()> onUpdate;

private:
    void Note(const std::string& hook) { journal_.push_back(sceneObject().name() + " " + hook); }
    // Owned by the test. Ending the player still calls Quit and Destroy, so a component alive at
    // that point needs a journal declared before the player.
    std::vector<std::string>& journal_;
};

TEST(Scene, ASceneChangeKeepsOnlyTheObjectsMarkedToSurvive) {
    testing::TestPlayer test;
    Player& player = test.player();
    std::vector<std::string> journal;
    SceneObject& kept = player.CreateObject("Kept");
    kept.DontDestroyOnLoad();
    // Not marked itself: it has to survive through its root, the reverse of GoneChild below, whose
    // own mark does not save it.
    SceneObject& keptChild = player.CreateObject("KeptChild", &kept);
    SceneObject& gone = player.CreateObject("Gone");
    SceneObject& goneChild = player.CreateObject("GoneChild", &gone);
    goneChild.DontDestroyOnLoad();  // a child goes with its root
    auto& goneHooks = gone.AddComponent<Hooks>(journal);

    ObjectRef keptRef = &kept, keptChildRef = &keptChild, goneRef = &gone,
              goneChildRef = &goneChild;
    ComponentRef<Hooks> goneHooksRef = &goneHooks;
    // Drops "Gone Awake", which AddComponent has already written, so that the match below sees the
    // scene change alone.
    journal.clear();
    player.LoadScene();

    EXPECT_THAT(journal, ElementsAre("Gone Destroy"));
    // Destroyed at once, though the memory stays until the end of the frame.
    for (int frames = 0; frames < 2; ++frames) {
        EXPECT_FALSE(keptRef.IsDestroyed());
        EXPECT_FALSE(keptChildRef.IsDestroyed());
        EXPECT_TRUE(goneRef.IsDestroyed());
        EXPECT_TRUE(goneChildRef.IsDestroyed());
        EXPECT_TRUE(goneHooksRef.IsDestroyed());
        EXPECT_EQ(goneRef.get(), nullptr);
        EXPECT_EQ(goneHooksRef.get(), nullptr);
        EXPECT_FALSE(goneRef);
        EXPECT_EQ(player.Find("Gone"), nullptr);
        EXPECT_EQ(player.Find("GoneChild"), nullptr);
        EXPECT_EQ(player.Find("KeptChild"), &keptChild);
        // The first pass checks the state right after LoadScene, the second the state after a
        // whole frame, and the answers must be the same in both.
        test.Step();
    }
    EXPECT_THAT(player.Objects(), UnorderedElementsAre(&kept, &keptChild));
    EXPECT_TRUE(ObjectRef().IsDestroyed());
    EXPECT_TRUE(ComponentRef<Hooks>().IsDestroyed());
}

TEST(Scene, HooksRunInTheOrderOfThePlayer) {
    std::vector<std::string> journal;
    {
        testing::TestPlayer test;
        Player& player = test.player();
        SceneObject& a = player.CreateObject("A");
        auto& hooks = a.AddComponent<Hooks>(journal);
        SceneObject& parent = player.CreateObject("Parent");
        // Awake comes with AddComponent, while Parent is still active. Once Parent is inactive,
        // Hidden gets no Start or Update, yet it still hears pause, quit and destroy.
        player.CreateObject("Hidden", &parent).AddComponent<Hooks>(journal);
        parent.SetActive(false);
        SceneObject& victim = player.CreateObject("Victim");
        victim.AddComponent<Hooks>(journal);
        EXPECT_THAT(journal, ElementsAre("A Awake", "Hidden Awake", "Victim Awake"));
        journal.clear();

        // A component added during Update starts in the next frame; an object destroyed
        // earlier in the same step is not updated.
        hooks.onUpdate = [&] {
            // onUpdate runs in both frames; the guard makes the changes in the first one, so each
            // object is added or destroyed once.
            if (player.frameCount() == 1) {
                player.CreateObject("Late").AddComponent<Hooks>(journal);
                a.AddComponent<Hooks>(journal);
                player.Destroy(victim);
            }
        };
        test.Step();
        test.Step();
        player.SetPaused(true);
        player.SetPaused(false);
        // Start comes right before a component's first Update, object by object, which is why
        // Victim, destroyed during A's Update, has neither. In frame 2 the second component of A
        // runs before Late although it was added after it: the order follows the objects first,
        // then the components on each. From then on A appears twice for every hook, once per
        // component.
        EXPECT_THAT(journal, ElementsAre("A Start", "A Update", "Late Awake", "A Awake",
                                         "Victim Destroy",                   // frame 1
                                         "A Update", "A Start", "A Update",  // frame 2
                                         "Late Start", "Late Update",        //
                                         "A Pause", "A Pause", "Hidden Pause", "Late Pause",
                                         "A Resume", "A Resume", "Hidden Resume", "Late Resume"));
        journal.clear();
    }
    // Every Quit comes before the first Destroy, so a component can still find the others while it
    // handles the quit.
    EXPECT_THAT(journal, ElementsAre("A Quit", "A Quit", "Hidden Quit", "Late Quit", "A Destroy",
                                     "A Destroy", "Hidden Destroy", "Late Destroy"));
}

// Registers one message method, so that delivery to it can be seen.
class Listener : public Hooks {
public:
    using Hooks::Hooks;
    void Awake() override {
        // Overriding Awake hides the journal entry of the base, so it is called by hand. The
        // handler captures this and therefore must not be reached once the component is destroyed.
        Hooks::Awake();
        RegisterMessage("Ping", [this](const std::string&) { ++pings; });
    }
    int pings = 0;
};

// What a component sees of its player as the app ends: whether that is still the process's
// current player (through which the platform's services are reached), and whether other threads
// may still queue messages to it.
class EndProbe : public Component {
public:
    explicit EndProbe(std::vector<std::string>& journal) : journal_(journal) {}
    void OnApplicationQuit() override { Note("Quit"); }
    void OnDestroy() override { Note("Destroy"); }

private:
    void Note(const std::string& hook) {
        const bool current = Player::HasCurrent() && &Player::Current() == &player();
        // Sent for its answer alone: true means that the player took the message into its queue.
        const bool takesMessages = Player::SendToCurrent("Probe", "Ping", "");
        journal_.push_back(hook + (current ? " current" : " not current") +
                           (takesMessages ? ", taking messages" : ""));
    }
    std::vector<std::string>& journal_;
};

TEST(Scene, AnEndingPlayerStaysCurrentForItsQuitAndDestroyHooksButTakesNoMoreMessages) {
    std::vector<std::string> journal;
    {
        testing::TestPlayer test;
        test.player().CreateObject("Probe").AddComponent<EndProbe>(journal);
        // Shows that a running player does take the message, so the missing ", taking messages" in
        // the journal below comes from the ending and not from a wrong name.
        EXPECT_TRUE(Player::SendToCurrent("Probe", "Ping", ""));
    }
    EXPECT_THAT(journal, ElementsAre("Quit current", "Destroy current"));
    EXPECT_FALSE(Player::HasCurrent());
}

TEST(Scene, ADestroyedComponentStopsAtOnceAndLeavesItsObjectAtTheEndOfTheFrame) {
    testing::TestPlayer test;
    Player& player = test.player();
    std::vector<std::string> journal;
    SceneObject& object = player.CreateObject("O");
    auto& kept = object.AddComponent<Hooks>(journal);
    auto& gone = object.AddComponent<Listener>(journal);
    ComponentRef<Listener> goneRef = &gone;
    int resumed = 0;
    // The counter is passed as a parameter because a coroutine keeps its parameters in its own
    // frame, whereas captures stay in the lambda object, which is gone after this statement.
    gone.StartTask([](int& count) -> Task {
        for (;;) {
            co_await NextFrame();
            ++count;
        }
    }(resumed));
    test.Step();
    ASSERT_EQ(resumed, 1);
    journal.clear();

    // Destroyed in the middle of a frame, by another component.
    kept.onUpdate = [&] {
        // kept was added first, so in frame 2 its Update runs before gone has had its Update or
        // its task has resumed. That leaves resumed at 1 and a single "O Update", from kept.
        if (player.frameCount() == 2) {
            player.Destroy(gone);
            player.Destroy(gone);  // once is enough
        }
    };
    test.Step();
    EXPECT_THAT(journal, ElementsAre("O Update", "O Destroy"));
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(goneRef.IsDestroyed());
    EXPECT_EQ(goneRef.get(), nullptr);
    EXPECT_EQ(object.GetComponent<Listener>(), nullptr);
    EXPECT_EQ(object.GetComponent<Hooks>(), &kept);
    ASSERT_EQ(object.components().size(), 1u);
    EXPECT_FALSE(player.SendMessageNow("O", "Ping", ""));

    // The object goes on without it, and takes no Destroy of it twice.
    journal.clear();
    test.Step();
    player.Destroy(object);
    // One Destroy, from kept. A second "O Destroy" would mean that gone was told again together
    // with its object.
    EXPECT_THAT(journal, ElementsAre("O Update", "O Destroy"));
    EXPECT_TRUE(goneRef.IsDestroyed());
}

TEST(Scene, PositionsAreRelativeToAnAncestor) {
    testing::TestPlayer test;
    SceneObject& root = test.player().CreateObject("Root");
    SceneObject& mid = test.player().CreateObject("Mid", &root);
    SceneObject& leaf = test.player().CreateObject("Leaf", &mid);
    root.localPosition = {100, 100, 0};
    mid.localPosition = {10, 20, 0};
    leaf.localPosition = {1, 2, 3};
    EXPECT_EQ(leaf.PositionRelativeTo(&mid), (Vector3{1, 2, 3}));
    // Adds the local positions from the leaf up to, but without, the given ancestor: 1+10, 2+20,
    // 3+0. With nullptr the root's own 100, 100, 0 is added as well.
    EXPECT_EQ(leaf.PositionRelativeTo(&root), (Vector3{11, 22, 3}));
    EXPECT_EQ(leaf.PositionRelativeTo(nullptr), (Vector3{111, 122, 3}));
    // A new parent leaves localPosition as it is, so the leaf moves: relative to the root it goes
    // from 11, 22, 3 to 1, 2, 3.
    leaf.SetParent(&root);
    EXPECT_THAT(mid.children(), ::testing::IsEmpty());
    EXPECT_EQ(leaf.PositionRelativeTo(&root), (Vector3{1, 2, 3}));
}

}  // namespace
}  // namespace tavelo::engine
