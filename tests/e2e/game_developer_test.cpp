// The game developer's loop as docs/game-developer.md tells it: the page's game logic in a game
// folder of its own is run until it quits, a watched edit relaunches it with its settings kept,
// and the page's tests pass, until an edit makes one fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/child_process.h"
#include "support/doc_block.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every block comes from the page by its label, so an edit to the page's samples changes what
// these tests run and expect.
constexpr const char* kPage = "docs/game-developer.md";

// A game folder as the page lays it out, with the page's game logic and its test file, and no
// text assets.
struct GameFolder {
    GameFolder() {
        fs::create_directories(game + "/bundles");
        fs::create_directories(game + "/tests");
        engine::Files::WriteAtomic(logic, DocBlock(kPage, "game-logic"));
        engine::Files::WriteAtomic(tests, DocBlock(kPage, "game-test"));
    }
    // Members are initialised in this order, before the constructor's body runs: `game` needs the
    // path of `dir`, and `logic` and `tests` need `game`. Moving one above what it is built from
    // would read an unset member.
    TempDir dir;
    const std::string game = dir.path() + "/mygame";
    const std::string logic = game + "/bundles/hybridscripts.bundle";
    const std::string tests = game + "/tests/launch_test.lua";
};

// Waits up to a minute for `reached`, reading the child's output as it comes.
bool WaitFor(ChildProcess& child, const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached()) {
        if (child.Poll() || std::chrono::steady_clock::now() >= deadline) {
            // The child may have printed the awaited text and ended between the check above and
            // the poll, so the condition gets one last look before its answer is returned.
            return reached();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(GameDeveloper, ThePagesGameLogicRunsUntilItQuitsAndOneThatNeverQuitsIsStoppedAtTheTimeout) {
    GameFolder folder;
    // The minute is only a bound. Status 0, and not the 124 of a timeout, shows that the game
    // logic quit by itself.
    const ProcessResult run = RunTavelo({"run", folder.game, "--timeout", "60"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("login answered -40007"));
    EXPECT_THAT(run.out, HasSubstr("ended with status 0 (the game logic ran and quit)"));
    EXPECT_TRUE(fs::is_regular_file(folder.game + "/.tavelo/data/settings.sqlite3"));

    // Start logs one line and returns without quitting, so only the timeout can end the next run.
    engine::Files::WriteAtomic(folder.logic,
                               "QX = { Launch = {} }\n"
                               "function QX.Launch.Start() tavelo.log('never quits') end\n");
    const ProcessResult stuck = RunTavelo({"run", folder.game, "--timeout", "1"});
    EXPECT_EQ(stuck.status, 124) << stuck.out << stuck.err;
    // The logged line shows that the replaced game logic did run, so the timeout did not come from
    // a script that failed to start.
    EXPECT_THAT(stuck.err, HasSubstr("never quits"));
    EXPECT_THAT(stuck.out, HasSubstr("tavelo run: the game logic has not quit within 1 s"));
}

TEST(GameDeveloper, AWatchedEditRelaunchesTheGameWithItsSettingsKept) {
    GameFolder folder;
    // A watching run goes on until it is signalled, so it needs a child process whose output can
    // be read while it runs.
    ChildProcess watch(TAVELO_BINARY, {"run", folder.game, "--watch"}, folder.dir.path(), "watch");
    // The edit has to wait for this line: it says that the first launch is over, and that launch
    // must have stored the setting which the edited logic reads.
    ASSERT_TRUE(WaitFor(
        watch, [&] { return watch.Out().find("waiting for a change") != std::string::npos; }))
        << watch.Out() << watch.Err();
    EXPECT_THAT(watch.Out(), HasSubstr("the launch ended with status 0"));

    // The edited game reads the setting that the first launch stored.
    engine::Files::WriteAtomic(folder.logic,
                               DocBlock(kPage, "game-logic") +
                                   "local start = QX.Launch.Start\n"
                                   "function QX.Launch.Start()\n"
                                   "    tavelo.log('edited: kept ' .. "
                                   "tavelo.Settings.GetInt('XJ_NOTIFICATION_RUNING_ENABLED'))\n"
                                   "    start()\n"
                                   "end\n");
    // The second search starts at " changed: ". The output still holds the first launch's "waiting
    // for a change", which would otherwise meet the condition before the relaunch had ended.
    ASSERT_TRUE(WaitFor(watch,
                        [&] {
                            // One copy serves both searches, so the offset found by the first is
                            // valid in the text that the second looks through.
                            const std::string out = watch.Out();
                            const std::size_t changed = out.find(" changed: ");
                            return changed != std::string::npos &&
                                   out.find("waiting for a change", changed) != std::string::npos;
                        }))
        << watch.Out() << watch.Err();
    EXPECT_THAT(watch.Out(), HasSubstr("tavelo run: bundles/hybridscripts.bundle changed: "
                                       "launching release 1.14.224\n"));
    // The edited Start logs the value before it calls the page's own Start, so the 1 was stored by
    // the earlier launch and not by this one.
    EXPECT_THAT(watch.Err(), HasSubstr("edited: kept 1"));

    watch.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program ended by Ctrl-C.
    EXPECT_EQ(watch.Wait(30), 130) << watch.Out() << watch.Err();
}

TEST(GameDeveloper, ThePagesTestsPassAndAFailingOneFailsTheRun) {
    GameFolder folder;
    const ProcessResult passing = RunTavelo({"test", folder.game});
    EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
    EXPECT_THAT(passing.out,
                HasSubstr("ok   the digest is upper-case hex (tests/launch_test.lua)\n"));
    EXPECT_THAT(passing.out, HasSubstr("ok   Start logs in, and the game quits once the login "
                                       "is answered (tests/launch_test.lua)\n"));
    // The leading newline ties the match to a whole last line; without it "13 passed, 0 failed"
    // would match too.
    EXPECT_THAT(passing.out, ::testing::EndsWith("\n3 passed, 0 failed\n"));

    std::string text = DocBlock(kPage, "game-test");
    // Both digests have 32 characters, so no line of the test file moves. If the page no longer
    // holds the digest, find gives npos and replace throws, which fails this test.
    text.replace(text.find("900150983CD24FB0D6963F7D28E17F72"), 32,
                 "900150983cd24fb0d6963f7d28e17f72");
    const std::string waitLine = std::to_string(std::count(text.begin(), text.end(), '\n') + 2);
    text +=
        "test('a wait that is never met fails', function()\n"
        "    wait_until(function() return false end, 1)\n"
        "end)\n";
    engine::Files::WriteAtomic(folder.tests, text);
    // The unfinished function is a syntax error, so this file registers no test. It must be
    // reported without stopping the tests of the other file.
    engine::Files::WriteAtomic(folder.game + "/tests/broken_test.lua", "test('x', function(\n");
    const ProcessResult failing = RunTavelo({"test", folder.game});
    EXPECT_EQ(failing.status, 1) << failing.out << failing.err;
    EXPECT_THAT(failing.out, HasSubstr("FAIL the digest is upper-case hex (tests/launch_test.lua)\n"
                                       "     tests/launch_test.lua:2: expected "
                                       "\"900150983cd24fb0d6963f7d28e17f72\", got "
                                       "\"900150983CD24FB0D6963F7D28E17F72\"\n"));
    EXPECT_THAT(failing.out,
                HasSubstr("FAIL a wait that is never met fails (tests/launch_test.lua)\n"
                          "     tests/launch_test.lua:" +
                          waitLine + ": still waiting after 1 s\n"));
    EXPECT_THAT(failing.out, HasSubstr("FAIL tests/broken_test.lua (the file does not load)\n"));
    // Of the page's three tests two still pass. The failures are the changed digest, the wait that
    // is never met, and the file that does not load, which counts as one.
    EXPECT_THAT(failing.out, ::testing::EndsWith("\n2 passed, 3 failed\n"));
}

TEST(GameDeveloper, AFolderWithoutBundlesOrTestsIsAUsageErrorThatSaysWhatItNeeds) {
    TempDir dir;
    for (const auto& [args, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"run", dir.path()}, "no bundles/ in " + dir.path()},
             {{"test", dir.path()}, "no bundles/ in " + dir.path()},
         }) {
        const ProcessResult result = RunTavelo(args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_THAT(result.err, HasSubstr(said));
    }
    // With bundles/ in place the test command gets past its first check and reaches the one for
    // test files.
    fs::create_directories(dir.path() + "/bundles");
    const ProcessResult noTests = RunTavelo({"test", dir.path()});
    EXPECT_EQ(noTests.status, 2) << noTests.err;
    EXPECT_THAT(noTests.err, HasSubstr("a test file is named NAME_test.lua"));
}

}  // namespace
}  // namespace tavelo::testing
