/*
 * Drives the launcher's start screen through a test harness and checks its widgets, its log and
 * the player's exit code. Table assets, stored settings, served answers and spoiled folders are
 * put in place before Build(), which returns the live OpenMovie. Some tests check at once what
 * Build() left, while others advance frames with Step() or StepUntil() until a box opens. The box
 * tests call the movie's methods directly and click through its handlers. Cases that need
 * different inputs build a harness of their own, so that each launch starts from its own folder
 * and settings.
 */
#include "launcher/open_movie.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/log.h"
#include "support/launcher_harness.h"
#include "support/read_only.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using testing::LauncherHarness;

class OpenMovieTest : public ::testing::Test {
protected:
    // Declared before the harness, so it is constructed first and destroyed last, and covers
    // everything the harness does in between.
    engine::ScopedMemoryLog log_;
    LauncherHarness harness_;
};

TEST_F(OpenMovieTest, CreationSetsUpFoldersAndLoadingScreen) {
    OpenMovie& movie = harness_.Build();

    // No frame has been stepped yet: the folders and texts must be there when Build() returns.
    for (const char* folder : {"Bundles", "MyData", "Portrait"}) {
        EXPECT_TRUE(std::filesystem::is_directory(harness_.test().Path(folder))) << folder;
    }
    EXPECT_FALSE(movie.goLoading->activeSelf());
    EXPECT_FALSE(movie.goMessageBox->activeSelf());
    EXPECT_EQ(movie.txLogo->alpha, 0.0f);
    // Without a table every text is its built-in default.
    EXPECT_EQ(movie.lbLoadingTips->text, "Loading...");
    EXPECT_EQ(movie.lbLoading->text, "0");
    EXPECT_EQ(movie.lbTitle->text, "提示");
    EXPECT_EQ(movie.lbConfirm->text, "确定");
    EXPECT_EQ(movie.lbConfirm2->text, "确定");
    EXPECT_EQ(movie.lbCancel->text, "取消");
    // This id also labels the confirm button, but a missing entry gives the caller's fallback, not
    // the button's built-in text.
    EXPECT_EQ(movie.Localize(10000085, "fallback"), "fallback");
}

TEST_F(OpenMovieTest, StoredLanguagePicksStartScreenAndTable) {
    struct Case {
        std::optional<int> stored;
        bool chinese;
        const char* table;  // which asset's text the table holds
    };
    // The start screen and the table are chosen separately: 1 shows the Chinese screen yet reads
    // the file without a suffix, as 0 and -1 do under the English one. With nothing stored, the
    // result is the same as for 4.
    const Case cases[] = {
        {std::nullopt, true, "suffix 4"}, {4, true, "suffix 4"},    {1, true, "no suffix"},
        {0, false, "no suffix"},          {-1, false, "no suffix"}, {2, false, "suffix 2"},
        {3, false, "suffix 3"},
    };
    for (const Case& c : cases) {
        LauncherHarness harness;
        harness.WriteAsset("Config/LocalizeText.txt", "1\tno suffix\n20000001\tTitle\n");
        harness.WriteAsset("Config/LocalizeText2.txt", "1\tsuffix 2\n");
        harness.WriteAsset("Config/LocalizeText3.txt", "1\tsuffix 3\n");
        harness.WriteAsset("Config/LocalizeText4.txt", "1\tsuffix 4\n");
        if (c.stored) {
            harness.test().settings().SetInt("JW_LastChooseLanguage", *c.stored);
        }
        OpenMovie& movie = harness.Build();
        const std::string label = c.stored ? std::to_string(*c.stored) : "none";
        EXPECT_EQ(movie.goChinese->activeSelf(), c.chinese) << "language " << label;
        EXPECT_EQ(movie.goEnglish->activeSelf(), !c.chinese) << "language " << label;
        EXPECT_EQ(movie.Localize(1, "missing"), c.table) << "language " << label;
        // Only the file without a suffix has id 20000001, so languages 2, 3 and 4 keep the
        // built-in title. The std::string makes this a comparison of characters; two plain
        // pointers would compare addresses.
        EXPECT_EQ(movie.lbTitle->text, c.table == std::string("no suffix") ? "Title" : "提示")
            << "language " << label;
    }
}

TEST_F(OpenMovieTest, LoadsTableLinesUpToTheFirstEmptyLine) {
    harness_.WriteAsset("Config/LocalizeText4.txt",
                        "5\tfive\r\n"
                        "12\tfirst\\nsecond\n"
                        "9\tsay /// this\n"
                        "8\t///x\n"
                        "5\tFIVE\r\n"
                        "not a table line\n"
                        "\n"
                        "7\tafter the empty line\n");
    OpenMovie& movie = harness_.Build();

    // The file holds a backslash and an "n" here, two characters that loading turns into one line
    // break.
    EXPECT_EQ(movie.Localize(12, "d"), "first\nsecond");
    EXPECT_EQ(movie.Localize(9, "d"), "d");     // a comment
    EXPECT_EQ(movie.Localize(8, "d"), "///x");  // no comment: the marker has a space
    // The later line wins over "five", and the carriage return before the line break is not part
    // of the text.
    EXPECT_EQ(movie.Localize(5, "d"), "FIVE");
    // An entry with an empty text counts as found, so the fallback is not used.
    EXPECT_EQ(movie.Localize(0, "d"), "");  // the malformed line
    EXPECT_EQ(movie.Localize(7, "d"), "d");
    // The repeated id 5 is the only error: neither the malformed line nor the comment logs one.
    EXPECT_EQ(log_->Count(LogLevel::Error), 1u);
    EXPECT_TRUE(log_->Contains(LogLevel::Error, "Language:4->Error: Repeat KeyID: 5"));
}

TEST_F(OpenMovieTest, ALeadingByteOrderMarkIsNotPartOfTheFirstLine) {
    // The literal is split after the mark because a hex escape takes every hex digit that follows
    // it: joined, "\xBF" would swallow the "12".
    harness_.WriteAsset("Config/LocalizeText4.txt",
                        "\xEF\xBB\xBF"
                        "12\tfirst\n13\tsecond\n");
    OpenMovie& movie = harness_.Build();
    EXPECT_EQ(movie.Localize(12, "d"), "first");
    // A first line spoilt by the mark could end up under id 0, as a malformed line does; the
    // fallback shows that nothing did.
    EXPECT_EQ(movie.Localize(0, "d"), "d");
}

TEST_F(OpenMovieTest, EmptyTableLeavesDefaults) {
    harness_.WriteAsset("Config/LocalizeText4.txt", "");
    OpenMovie& movie = harness_.Build();
    // An empty file does not count as a malformed line, which would have left an empty text under
    // id 0.
    EXPECT_EQ(movie.Localize(0, "d"), "d");
    EXPECT_EQ(movie.lbTitle->text, "提示");
}

// Every text that the launcher shows comes from the table under its own id, where the table has
// a text that differs from the built-in one.
TEST_F(OpenMovieTest, EveryLauncherTextIsLocalisedUnderItsId) {
    std::string table;
    // Each text names its own id, so a widget that looks up the wrong id fails just as one that
    // keeps its built-in text does.
    for (int id : {10020004, 20000001, 10000085, 10000086, 20000020, 20001204, 20000236, 20000002,
                   20000154, 20009001, 20009002}) {
        table += std::to_string(id) + "\ttext " + std::to_string(id) + "\n";
    }
    struct Shown {
        const char* where;
        std::string text;
        int id;
    };
    // Texts are copied as they appear, because later boxes reuse the same title and content
    // labels.
    std::vector<Shown> shown;

    harness_.WriteAsset("Config/LocalizeText4.txt", table);
    // A served major of 78 leads to the forced update box, while the 77 used further down lets the
    // launch go on to the download.
    harness_.ServeVersion(harness_.domain(), R"({"major": 78})");
    OpenMovie& movie = harness_.Build();
    shown.push_back({"tip line", movie.lbLoadingTips->text, 10020004});
    shown.push_back({"title at start", movie.lbTitle->text, 20000001});
    shown.push_back({"confirm of two buttons", movie.lbConfirm->text, 10000085});
    shown.push_back({"confirm of one button", movie.lbConfirm2->text, 10000085});
    shown.push_back({"cancel", movie.lbCancel->text, 10000086});
    ASSERT_TRUE(harness_.StepUntil([&] { return movie.goMessageBox->activeSelf(); }));
    shown.push_back({"forced update title", movie.lbTitle->text, 20000001});
    shown.push_back({"forced update", movie.lbContent->text, 20000002});
    // Both network errors pass the same second argument, so it is the first that selects the
    // content text.
    movie.ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
    shown.push_back({"network error title", movie.lbTitle->text, 20000020});
    shown.push_back({"server cannot be reached", movie.lbContent->text, 20001204});
    movie.ShowNetworkError(kNetworkUnreachable, kFailureNoServer, "");
    shown.push_back({"network cannot be reached", movie.lbContent->text, 20000236});
    movie.StartGame();  // there is no game to start
    shown.push_back({"game content cannot be started", movie.lbContent->text, 20009002});

    LauncherHarness full;
    full.WriteAsset("Config/LocalizeText4.txt", table);
    full.WriteData("Bundles", "a file where the bundles' folder belongs");
    OpenMovie& stopped = full.Build();
    ASSERT_TRUE(full.StepUntil([&] { return stopped.goMessageBox->activeSelf(); }));
    shown.push_back({"storage cannot be used", stopped.lbContent->text, 20009001});

    LauncherHarness big;
    big.WriteAsset("Config/LocalizeText4.txt", table);
    big.ServeVersion(big.domain(), R"({"major": 77, "minor": "1.14.223"})");
    // The listed size is 50 * 1024 * 1024 = 52428800 bytes, enough for the launcher to ask first.
    // The bundle itself is not served, since the question comes from the manifest alone.
    big.http().On(big.ContentUrl(big.domain(), "1.14.223") + "assetinfo.bundle",
                  testing::FakeHttpClient::Ok("JWGame Version = 1.14.223|android|1\n0:big:5:" +
                                              std::string(40, 'A') + ":52428800\n"));
    OpenMovie& asking = big.Build();
    ASSERT_TRUE(big.StepUntil([&] { return asking.goMessageBox->activeSelf(); }));
    shown.push_back({"large download title", asking.lbTitle->text, 20000001});
    shown.push_back({"large download", asking.lbContent->text, 20000154});

    for (const Shown& s : shown) {
        EXPECT_EQ(s.text, "text " + std::to_string(s.id)) << s.where;
    }
}

// A data folder that cannot keep the launch's files ends the launch on its first frame, before
// any request or name lookup, with a box of its own: the network's would send the player to
// check a network that works, and every download would fail in turn.
TEST(OpenMovieStorageTest, AFolderThatCannotKeepTheLaunchsFilesEndsItBeforeAnyRequest) {
    using Spoil = std::function<std::unique_ptr<testing::ReadOnly>(LauncherHarness&)>;
    struct Case {
        const char* name;
        // Runs before Build() and returns the guard that keeps a folder read-only, or null where a
        // plain file is obstacle enough.
        Spoil spoil;
        std::string says;  // after the data folder's path
        // Such a case is skipped where ReadOnly::Possible() says that a folder cannot be made
        // read-only.
        bool needsReadOnly;
    };
    const Case cases[] = {
        {"a file in place of the bundles' folder",
         [](LauncherHarness& h) {
             h.WriteData("Bundles", "");
             return nullptr;
         },
         "/Bundles is a file, not a folder", false},
        {"a data folder that cannot be written",
         [](LauncherHarness& h) { return std::make_unique<testing::ReadOnly>(h.test().dataDir()); },
         " cannot be written: ", true},
        {"a bundles' folder that cannot be written",
         [](LauncherHarness& h) {
             // The folder has to exist before it can be made read-only, and Build() has not run
             // yet.
             std::filesystem::create_directories(h.test().Path("Bundles"));
             return std::make_unique<testing::ReadOnly>(h.test().Path("Bundles"));
         },
         "/Bundles cannot be written: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsReadOnly && !testing::ReadOnly::Possible()) {
            continue;
        }
        // A log for each case, so that an error from an earlier one cannot satisfy the check
        // below.
        engine::ScopedMemoryLog log;
        LauncherHarness harness;
        // Has to stay alive through Build() and all the steps. Being declared after the harness,
        // it is released before the harness goes.
        const auto guard = c.spoil(harness);
        OpenMovie& movie = harness.Build();
        ASSERT_TRUE(harness.StepUntil([&] { return movie.goMessageBox->activeSelf(); }, 10));
        // Keeps stepping with the box open, to show that no request or lookup starts behind it.
        for (int i = 0; i < 60; ++i) {
            harness.test().Step();
        }

        EXPECT_TRUE(harness.http().sent().empty());
        EXPECT_TRUE(harness.resolver().lookups().empty());
        EXPECT_TRUE(movie.goOK->activeSelf());
        EXPECT_EQ(movie.lbTitle->text, "提示");
        EXPECT_EQ(movie.lbContent->text, "存储空间不可用，请检查设置后重新进入游戏");
        // A text that starts with "/" goes on with the path, giving "the folder <data>/Bundles is
        // a file, not a folder"; otherwise the data folder itself is named. Whatever follows
        // "cannot be written: " is left unchecked.
        const std::string folder = c.says.starts_with("/") ? "the folder " : "the data folder ";
        EXPECT_THAT(movie.endReason(),
                    ::testing::StartsWith(folder + harness.test().dataDir() + c.says));
        EXPECT_TRUE(log->Contains(LogLevel::Error, movie.endReason()));
        movie.OnClickConfirm();
        EXPECT_TRUE(harness.player().quitRequested());
        EXPECT_EQ(harness.player().exitCode(), kExitNoStorage);
    }
}

TEST_F(OpenMovieTest, LogoFadesInOverFInTimeAndStaysOpaque) {
    OpenMovie& movie = harness_.Build();
    std::vector<float> alphas;
    for (int i = 0; i < 6; ++i) {
        harness_.test().Step(0.1);
        alphas.push_back(movie.txLogo->alpha);
    }
    // Steps of 0.1 s raise the alpha by a third each, so the fade lasts 0.3 s. Sums of floats need
    // a tolerance here, but from the fourth frame on the alpha must be exactly 1.
    EXPECT_NEAR(alphas[0], 1.0f / 3, 1e-5);
    EXPECT_NEAR(alphas[1], 2.0f / 3, 1e-5);
    EXPECT_NEAR(alphas[2], 1.0f, 1e-5);
    for (std::size_t i = 3; i < alphas.size(); ++i) {
        EXPECT_EQ(alphas[i], 1.0f) << "frame " << i + 1;
    }

    LauncherHarness slow;
    OpenMovie& late = slow.Build();
    slow.test().Step(2.0);  // a long first frame does not push the alpha past opaque
    EXPECT_EQ(late.txLogo->alpha, 1.0f);
}

TEST_F(OpenMovieTest, MessageBoxRunsEachCallbackOnce) {
    OpenMovie& movie = harness_.Build();
    int confirmed = 0;
    int cancelled = 0;
    movie.ShowMessage(
        "T", "C", [&] { ++confirmed; }, [&] { ++cancelled; });
    EXPECT_TRUE(movie.goMessageBox->activeSelf());
    EXPECT_TRUE(movie.goFull->activeSelf());
    EXPECT_FALSE(movie.goOK->activeSelf());
    EXPECT_EQ(movie.lbTitle->text, "T");
    EXPECT_EQ(movie.lbContent->text, "C");

    // The first click hides the box and uses up the callback, so the second finds nothing to run.
    movie.OnClickConfirm();
    movie.OnClickConfirm();
    EXPECT_FALSE(movie.goMessageBox->activeSelf());
    EXPECT_EQ(confirmed, 1);
    movie.OnClickCancel();  // its callback is still stored
    movie.OnClickCancel();
    EXPECT_EQ(cancelled, 1);
}

TEST_F(OpenMovieTest, SecondBoxReplacesTheFirst) {
    OpenMovie& movie = harness_.Build();
    std::vector<std::string> ran;
    movie.ShowMessage(
        "first", "one", [&] { ran.push_back("confirm 1"); }, [&] { ran.push_back("cancel 1"); });
    // Replacing the box drops both of the first one's callbacks, even though this call supplies
    // only a confirm.
    movie.ShowMessageOK("second", "two", [&] { ran.push_back("confirm 2"); });
    EXPECT_FALSE(movie.goFull->activeSelf());
    EXPECT_TRUE(movie.goOK->activeSelf());
    EXPECT_EQ(movie.lbTitle->text, "second");
    EXPECT_EQ(movie.lbContent->text, "two");

    // Cancel goes first: a leftover callback would record "cancel 1", and the new confirm must
    // still work afterwards.
    movie.OnClickCancel();
    movie.OnClickConfirm();
    EXPECT_EQ(ran, std::vector<std::string>{"confirm 2"});
}

TEST_F(OpenMovieTest, ConfirmCallbackMayShowTheNextBox) {
    OpenMovie& movie = harness_.Build();
    int secondRan = 0;
    // This works only if the click hides the box and takes its callback out before running it.
    // Done afterwards, either step would undo the second box.
    movie.ShowMessageOK("first", "one",
                        [&] { movie.ShowMessageOK("second", "two", [&] { ++secondRan; }); });
    movie.OnClickConfirm();
    EXPECT_TRUE(movie.goMessageBox->activeSelf());
    EXPECT_EQ(movie.lbTitle->text, "second");
    movie.OnClickConfirm();
    EXPECT_EQ(secondRan, 1);
}

TEST_F(OpenMovieTest, ProgressShowsWholePercentage) {
    OpenMovie& movie = harness_.Build();
    // The percentage is cut off, not rounded: 0.999 gives 99 and 2/3 gives 66. The float 0.01f
    // lies slightly below 0.01, yet it must still show 1 and not fall to 0.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0"},   {0.01f, "1"},     {0.5f, "50"},     {0.999f, "99"},
        {1.0f, "100"}, {1.0f / 3, "33"}, {2.0f / 3, "66"},
    };
    for (const auto& [progress, shown] : cases) {
        movie.SetProgress(progress);
        EXPECT_EQ(movie.lbLoading->text, shown) << progress;
        // The slider takes the exact progress, not the whole percentage.
        EXPECT_EQ(movie.sdLoading->value, progress);
    }
    // Build() leaves this panel hidden, and no frame has run since, so SetProgress() is what shows
    // it.
    EXPECT_TRUE(movie.goLoading->activeSelf());
    movie.SetLodingTips("Downloading ui...");
    EXPECT_EQ(movie.lbLoadingTips->text, "Downloading ui...");
}

// Sets the flag only if the task survives to the next frame. The flag is held by reference, so it
// must outlive the task.
engine::Task WaitForever(bool& resumed) {
    co_await engine::NextFrame();
    resumed = true;
}

TEST_F(OpenMovieTest, CheckVersionRestartsTheRunningCheck) {
    OpenMovie& movie = harness_.Build();
    for (auto restart : {&OpenMovie::CheckVersion, &OpenMovie::RecheckVersion}) {
        bool resumed = false;
        // Takes the name of the version check's own task, so that the restart finds it running and
        // has to replace it.
        movie.StartTask("DownloadVersionInfo", WaitForever(resumed));
        ASSERT_TRUE(movie.IsTaskRunning("DownloadVersionInfo"));
        (movie.*restart)();
        // One frame is all the old task needs to set its flag, so a flag still false means that
        // the restart stopped it.
        harness_.test().Step();
        EXPECT_FALSE(resumed);
    }
}

}  // namespace
}  // namespace tavelo
