/*
 * Steps a launcher movie built by the harness frame by frame and compares what TerminalView writes
 * to a string stream. The view is created after the movie it watches, and a change to the movie
 * shows in the output once a Step has run. The tests go through plain lines without a terminal, a
 * block redrawn in place, and keys read from a descriptor, then check the two helpers that need no
 * movie. Where a test opens descriptors, the view's scope ends before they are closed.
 */
#include "app/terminal_view.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>

#include "common/utility.h"
#include "launcher/open_movie.h"
#include "support/launcher_harness.h"

namespace tavelo::app {
namespace {

using testing::LauncherHarness;

TEST(TerminalViewTest, WithoutTerminalPrintsLinesAndAnswersBoxes) {
    struct Case {
        bool twoButtons;
        BoxAnswer policy;
        const char* answered;
    };
    // The policy decides two-button boxes only. The third row sets Cancel and still expects
    // "confirm", because a one-button box has just that callback to run.
    const Case cases[] = {
        {true, BoxAnswer::Cancel, "cancel"},
        {true, BoxAnswer::Confirm, "confirm"},
        {false, BoxAnswer::Cancel, "confirm"},
    };
    for (const Case& c : cases) {
        LauncherHarness harness;
        OpenMovie& movie = harness.Build();
        std::ostringstream out;
        TerminalView view(harness.player(), movie, {.out = &out, .twoButtonAnswer = c.policy});
        // A frame in which neither progress nor tips have been set prints nothing.
        harness.test().Step();
        EXPECT_EQ(out.str(), "");

        // Progress is a fraction shown as a whole percentage after the tips, so 0.5 prints as 50.
        movie.SetProgress(0.5f);
        movie.SetLodingTips("Downloading ui...");
        harness.test().Step();
        harness.test().Step();  // nothing changed: nothing printed
        EXPECT_EQ(out.str(), "Downloading ui... 50\n");

        // The callbacks capture this string by reference, so it is declared before the box is
        // shown and lives past both frames below.
        std::string answered;
        if (c.twoButtons) {
            movie.ShowMessage(
                "Update", "first line\nsecond line", [&] { answered = "confirm"; },
                [&] { answered = "cancel"; });
        } else {
            movie.ShowMessageOK("Update", "first line\nsecond line", [&] { answered = "confirm"; });
        }
        // The box has to be printed and answered within these two frames. The checks come after
        // both, so they do not settle which frame does which.
        harness.test().Step();
        harness.test().Step();
        // The whole stream is compared, so a box printed twice would fail here. The line break
        // inside the message comes out as a space, which keeps the message on one line.
        EXPECT_EQ(out.str(), "Downloading ui... 50\nUpdate\nfirst line second line\n");
        EXPECT_EQ(answered, c.answered);
        EXPECT_FALSE(movie.goMessageBox->activeSelf());
    }
}

TEST(TerminalViewTest, WithoutTerminalAFailedHandOffQuitsWithItsCode) {
    LauncherHarness harness;
    OpenMovie& movie = harness.Build();
    std::ostringstream out;
    TerminalView view(harness.player(), movie, {.out = &out});
    movie.StartGame();  // no game assembly
    harness.test().Step();
    EXPECT_EQ(out.str(), "提示\n游戏内容无法启动，请稍后重启游戏重试。\n");
    // The player records the quit request and its code instead of ending the process, so both can
    // be read after the frame.
    EXPECT_TRUE(harness.player().quitRequested());
    EXPECT_EQ(harness.player().exitCode(), kExitNoHandOff);
}

TEST(TerminalViewTest, OnTerminalRedrawsInPlaceOnlyOnChange) {
    LauncherHarness harness;
    OpenMovie& movie = harness.Build();
    // The read end of this pipe takes the place of the keyboard. Nothing is written to it, so the
    // box opened below stays unanswered.
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    std::ostringstream out;
    {
        TerminalView view(harness.player(), movie,
                          {.out = &out, .terminal = true, .animate = true, .input = keys[0]});
        // Code 240 lies about a third of the way up the grey ramp of the 256-colour palette, which
        // runs from 232 to 255: 232 + 23/3 is about 239.7.
        harness.test().Step(0.1);
        const std::string first = out.str();
        EXPECT_NE(first.find("\x1b[38;5;240m"), std::string::npos) << first;  // a third of the way
        EXPECT_EQ(first.find("\x1b[J"), std::string::npos);  // nothing to draw over yet

        // Together with the first frame, 0.7 s have now passed, enough for the fade to reach 255,
        // the lightest grey.
        harness.test().Step(0.5);
        harness.test().Step(0.1);
        const std::string opaque = out.str();
        // ESC[2F moves the cursor to the start of the line two rows up and ESC[J erases from there
        // to the end of the screen. The count must equal the height of the block drawn before, or
        // old rows stay behind or foreign ones are erased.
        EXPECT_NE(opaque.rfind("\x1b[2F\x1b[J\x1b[38;5;255m"), std::string::npos) << opaque;
        harness.test().Step(0.1);  // the logo stays opaque: no redraw
        EXPECT_EQ(out.str(), opaque);

        movie.SetProgress(0.5f);
        movie.ShowMessage(
            "Update", "Go on?", [] {}, [] {});
        harness.test().Step();
        // Cutting off the earlier output leaves just what this frame wrote, so an older draw
        // cannot satisfy the checks below.
        const std::string box = out.str().substr(opaque.size());
        // The bar has 30 cells, and 0.5 fills 15 of them. This test sets no tips, so the line
        // below the bar reads "Loading...".
        EXPECT_NE(box.find("  [###############---------------] 50\n  Loading...\n"),
                  std::string::npos)
            << box;
        EXPECT_NE(box.find("  == Update ==\n  Go on?\n  [Enter] 确定    [Esc] 取消\n"),
                  std::string::npos)
            << box;
    }
    // The view was given this descriptor as its input, so it is closed only after the view's scope
    // has ended.
    close(keys[0]);
    close(keys[1]);
}

TEST(TerminalViewTest, ControlCharactersFromOutsideAreEscapedInBothModes) {
    for (bool terminal : {false, true}) {
        LauncherHarness harness;
        OpenMovie& movie = harness.Build();
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        std::ostringstream out;
        {
            TerminalView view(
                harness.player(), movie,
                {.out = &out, .terminal = terminal, .animate = terminal, .input = keys[0]});
            movie.SetProgress(0.5f);
            // Sent raw, ESC ]0; up to the BEL byte would set the window title instead of showing
            // as text. The hex escape \x07 ends at the "u", which is no hex digit, so it stays a
            // single byte.
            movie.SetLodingTips("Downloading \x1b]0;owned\x07ui");
            movie.ShowMessageOK("Up\x1b[2Jdate", "see \x1b[31mhttp://x.test\nnext", [] {});
            harness.test().Step();
        }
        close(keys[0]);
        close(keys[1]);
        // The stream is read after the view is gone, so anything written while it shuts down is
        // checked as well.
        const std::string shown = out.str();
        // Each control byte becomes four visible characters, a backslash, an x and two hex digits,
        // while the text around it stays as it was.
        EXPECT_NE(shown.find("Downloading \\x1b]0;owned\\x07ui"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Up\\x1b[2Jdate"), std::string::npos) << shown;
        EXPECT_NE(shown.find("see \\x1b[31mhttp://x.test"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\x07"), std::string::npos) << shown;
        // In terminal mode the view writes escape sequences of its own, so the stream cannot be
        // required to hold no ESC byte. The checks look for the exact sequences that were put into
        // the texts.
        EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\x1b[31m"), std::string::npos) << shown;
    }
}

// The launcher scene has a debug panel, and what the game logic prints on it reaches the
// terminal: as plain lines, or above the block that is drawn in place, which is drawn again
// below them; the panel outlives the launcher's own objects.
TEST(TerminalViewTest, TheDebugPanelsLinesReachTheTerminalInBothModes) {
    for (bool animate : {false, true}) {
        SCOPED_TRACE(animate ? "in place" : "plain lines");
        LauncherHarness harness;
        OpenMovie& movie = harness.Build();
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        std::ostringstream out;
        {
            TerminalView view(
                harness.player(), movie,
                {.out = &out, .terminal = animate, .animate = animate, .input = keys[0]});
            harness.test().Step();
            // The length of the output so far marks where the panel's lines begin. In place, that
            // first part already holds a drawn block.
            const std::string before = out.str();
            qx::Utility::Print("score", 42);
            qx::Utility::Print("two\nlines \x1b[2J");
            qx::Utility::Print();
            harness.test().Step();
            const std::string printed = out.str().substr(before.size());
            // The prefix is given per output line, not per Print: "two\nlines" yields two prefixed
            // lines, and a Print without arguments yields the prefix alone.
            const std::string lines =
                "debug panel: score, 42\ndebug panel: two\ndebug panel: lines \\x1b[2J\n"
                "debug panel: \n";
            if (animate) {
                // The old block is erased before the lines are written. In the other order the
                // erase would wipe out the new lines, or the old block would remain above them.
                EXPECT_TRUE(printed.starts_with("\x1b[2F\x1b[J" + lines + "\x1b[38;5;")) << printed;
            } else {
                EXPECT_EQ(printed, lines);
            }
            // The scene change comes before the next Print, so the panel must still receive lines
            // once the launcher scene has been replaced.
            harness.player().LoadScene();
            qx::Utility::Print("after the launcher");
            harness.test().Step();
            EXPECT_NE(out.str().find("debug panel: after the launcher\n"), std::string::npos);
        }
        close(keys[0]);
        close(keys[1]);
    }
}

// Waits until the terminal has the bytes written to its other end ready to read.
void AwaitInput(int fd) {
    // Waits at most two seconds, as poll returns 0 on a timeout and 1 when the descriptor is
    // ready. A failed ASSERT returns from this helper only, and the caller goes on to its Step.
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
}

// Plain lines on a terminal: keys still answer the boxes.
TEST(TerminalViewTest, OnTerminalKeysPressButtonsAndTheModeComesBack) {
    int master = -1;
    int slave = -1;
    // A pseudo-terminal is needed because a pipe has no terminal mode to read or change. Bytes
    // written to the master arrive at the slave as typed keys.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Line mode has to be on at the start, or finding it off later would prove nothing about the
    // view.
    ASSERT_TRUE(before.c_lflag & ICANON);

    LauncherHarness harness;
    OpenMovie& movie = harness.Build();
    std::ostringstream out;
    {
        TerminalView view(harness.player(), movie, {.out = &out, .terminal = true, .input = slave});
        termios during{};
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        // With line mode and echo off, a single key can be read without waiting for Enter and does
        // not appear on the screen.
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));

        std::string pressed;
        // Sends the bytes in one write, so that a sequence such as ESC [ A arrives whole, and
        // waits until they are readable before running the frame. It clears the last answer first,
        // so an empty string afterwards means that this press answered nothing.
        auto press = [&](const std::string& bytes) {
            pressed.clear();
            ASSERT_EQ(write(master, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            AwaitInput(slave);
            harness.test().Step();
        };
        movie.ShowMessage(
            "Update", "Go on?", [&] { pressed = "confirm"; }, [&] { pressed = "cancel"; });
        // The arrow key's sequence starts with the same byte that Esc sends alone, so the view has
        // to tell the two apart or the box would be cancelled here.
        press("\x1b[A");  // an arrow key answers nothing
        EXPECT_EQ(pressed, "");
        EXPECT_TRUE(movie.goMessageBox->activeSelf());
        // Without animation (NO_COLOR, TERM=dumb) the box is printed once, and waits for a key.
        const std::string box = "Update\nGo on?\n[Enter] 确定    [Esc] 取消\n";
        EXPECT_NE(out.str().find(box), std::string::npos) << out.str();
        // The first and the last match are at the same place only if the text occurs exactly once.
        EXPECT_EQ(out.str().find(box), out.str().rfind(box)) << out.str();
        press("n");
        EXPECT_EQ(pressed, "cancel");
        EXPECT_FALSE(movie.goMessageBox->activeSelf());

        movie.ShowMessageOK("Failed", "Quit", [&] { pressed = "confirm"; });
        press("\x1b");  // a one-button box has no cancel
        EXPECT_EQ(pressed, "");
        press("\r");
        EXPECT_EQ(pressed, "confirm");
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);

    // Ended by a signal, the process puts the terminal back too.
    EXPECT_EXIT(
        {
            TerminalView view(harness.player(), movie,
                              {.out = &out, .terminal = true, .input = slave});
            raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // The death test runs its statement in a child process, which shares this terminal with the
    // parent. The parent can therefore read the mode that the child left behind when SIGTERM ended
    // it.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(slave);
    close(master);
}

TEST(TerminalViewTest, NoColorAndADumbTerminalMeanNoAnimation) {
    struct Case {
        const char* noColor;  // nullptr: unset
        const char* term;
        bool animate;
    };
    const Case cases[] = {
        {nullptr, "xterm-256color", true},
        {"", "xterm", true},  // an empty NO_COLOR asks for nothing
        {"1", "xterm", false},
        {nullptr, "dumb", false},
    };
    for (const Case& c : cases) {
        // The environment changes between rounds of one process, so MayAnimate has to read it anew
        // on each call. The final 1 lets setenv replace a value that is already set.
        c.noColor == nullptr ? unsetenv("NO_COLOR") : setenv("NO_COLOR", c.noColor, 1);
        setenv("TERM", c.term, 1);
        EXPECT_EQ(TerminalView::MayAnimate(), c.animate)
            << (c.noColor ? c.noColor : "unset") << " " << c.term;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("NO_COLOR");
}

TEST(TerminalViewTest, TheTransferLineSaysBytesRateAndTimeLeft) {
    // The "MB" of the line counts units of 1024 * 1024 bytes.
    constexpr std::int64_t kMiB = 1024 * 1024;
    struct Case {
        std::int64_t received;
        std::int64_t total;
        double rate;
        const char* line;
    };
    // The time left is the remaining bytes divided by the rate: (30 - 12) / 2 gives 9 s, and (30 -
    // 29) / 3 is a third of a second, shown as 1 s.
    const Case cases[] = {
        {0, 0, 0, ""},                        // nothing to download
        {0, 30 * kMiB, 0, "0.0 of 30.0 MB"},  // no rate measured yet
        {12 * kMiB, 30 * kMiB, 2.0 * kMiB, "12.0 of 30.0 MB, 2.0 MB/s, 9 s left"},
        {29 * kMiB, 30 * kMiB, 3.0 * kMiB, "29.0 of 30.0 MB, 3.0 MB/s, 1 s left"},  // rounded up
        {30 * kMiB, 30 * kMiB, 2.0 * kMiB, "30.0 of 30.0 MB"},  // done: no time left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferLine(c.received, c.total, c.rate), c.line);
    }
}

}  // namespace
}  // namespace tavelo::app
