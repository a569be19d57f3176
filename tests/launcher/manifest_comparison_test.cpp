/*
 * Runs the launcher from the version service's answer towards the hand-off and checks how content
 * is brought up to date on the way. A newer content version leads to the server's manifest, whose
 * bundles are compared with the installed manifest, the files on disk and the package; what is
 * still lacking is downloaded, after a question to the player if it is large. The tests prepare
 * answers, files and package before Build, step frames until the launcher hands off, shows a box
 * or sends an awaited request, and then read the outcome from the files, the box and the recorded
 * requests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/utility.h"
#include "common/values.h"
#include "engine/log.h"
#include "launcher/digest_cache.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::TestPlayerOptions;
using Bundle = LauncherHarness::Bundle;
using Bundles = std::vector<Bundle>;

// Its last part is one above 222, the last part of the version used when the record has no minor,
// so the launcher treats it as newer.
constexpr const char* kNewer = R"({"major": 77, "minor": "1.14.223"})";

// A launcher whose version service offers newer content.
class ContentTest : public ::testing::Test {
protected:
    ContentTest() {
        harness.ServeVersion(harness.domain(), kNewer);
        base = harness.ContentUrl(harness.domain(), "1.14.223");
    }

    // Waiting for either end lets a failing launch stop at its box, where the checks that follow
    // can tell the two apart.
    bool HandedOffOrBox() {
        return harness.movie().handedOff() || harness.movie().goMessageBox->activeSelf();
    }

    engine::ScopedMemoryLog log;
    FakeRuntime runtime;
    LauncherHarness harness{TestPlayerOptions{.runtime = &runtime}};
    std::string base;
};

const Bundle kGame{"hybridscripts", 1, "game"};

TEST_F(ContentTest, EachServerBundleIsSettledByTheFirstRuleThatApplies) {
    // UpToDate and OnDisk look the same from outside, no request and an unchanged file; they
    // differ in whether equal versions or equal bytes settled it.
    enum class Outcome { UpToDate, Copied, OnDisk, Downloaded };
    struct Case {
        const char* name;
        std::optional<Bundle> local;  // listed in the installed manifest
        std::string onDisk;           // the persistent file, "" for none
        std::optional<Bundle> packaged;
        Outcome outcome;
    };
    const Bundle server{"ui", 5, "server ui"};
    // Traced with the server at version 5: an installed 4 loses to a packaged 5, which is copied.
    // With both at 4 the file's bytes decide: if they are the server's they stay, otherwise the
    // bundle is downloaded. A packaged 7 replaces an installed 6, though both are above the
    // server's, while a packaged 5 does not replace an installed 5. An installed 5 whose file no
    // longer matches its listed digest does not count, so the bundle is downloaded.
    const Case cases[] = {
        {"equal versions", Bundle{"ui", 5, "local ui"}, "local ui", std::nullopt,
         Outcome::UpToDate},
        {"the package has it", Bundle{"ui", 4, "local ui"}, "local ui",
         Bundle{"ui", 5, "packaged ui"}, Outcome::Copied},
        {"the file is the server's already", Bundle{"ui", 4, "server ui"}, "server ui",
         Bundle{"ui", 4, "packaged ui"}, Outcome::OnDisk},
        {"older everywhere", Bundle{"ui", 4, "local ui"}, "local ui",
         Bundle{"ui", 4, "packaged ui"}, Outcome::Downloaded},
        {"a newer package outranks the installed one", Bundle{"ui", 6, "local ui"}, "local ui",
         Bundle{"ui", 7, "packaged ui"}, Outcome::Copied},
        {"an equal package leaves the installed one", Bundle{"ui", 5, "local ui"}, "local ui",
         Bundle{"ui", 5, "packaged ui"}, Outcome::UpToDate},
        {"an altered file is not up to date", Bundle{"ui", 5, "local ui"}, "altered ui",
         std::nullopt, Outcome::Downloaded},
        {"nothing installed", std::nullopt, "", Bundle{"ui", 5, "packaged ui"}, Outcome::Copied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime fake;
        LauncherHarness h(TestPlayerOptions{.runtime = &fake});
        h.ServeVersion(h.domain(), kNewer);
        const std::string url = h.ContentUrl(h.domain(), "1.14.223");
        h.ServeRelease(url, {kGame, server});
        Bundles installed{kGame};
        if (c.local) {
            installed.push_back(*c.local);
        }
        h.WriteData("Bundles/assetinfo.bundle", LauncherHarness::ManifestText(installed));
        h.WriteData("Bundles/hybridscripts.bundle", kGame.bytes);
        if (!c.onDisk.empty()) {
            h.WriteData("Bundles/ui.bundle", c.onDisk);
        }
        if (c.packaged) {
            h.WritePackageRelease({*c.packaged});
        }
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] { return movie.handedOff(); }));

        // The texts of the sources differ, so the file's content tells where it came from; the
        // request tells a download from a file that held the server's bytes already.
        const auto file = engine::Files::ReadAll(h.test().Path("Bundles/ui.bundle"));
        const bool fetched = !h.http().SentTo(url + "ui.bundle").empty();
        EXPECT_TRUE(h.http().SentTo(url + "hybridscripts.bundle").empty());
        switch (c.outcome) {
            case Outcome::UpToDate:
            case Outcome::OnDisk:
                EXPECT_FALSE(fetched);
                EXPECT_EQ(file, c.onDisk);
                break;
            case Outcome::Copied:
                EXPECT_FALSE(fetched);
                EXPECT_EQ(file, c.packaged->bytes);
                break;
            case Outcome::Downloaded:
                EXPECT_TRUE(fetched);
                EXPECT_EQ(file, server.bytes);
                break;
        }
        EXPECT_EQ(engine::Files::ReadAll(h.test().Path("Bundles/assetinfo.bundle")),
                  LauncherHarness::ManifestText({kGame, server}));
    }
}

// The local check takes a kept digest for a file whose identity is the one recorded with it;
// "full" verification hashes the file whatever the cache says.
TEST(LocalCheckTest, KeptDigestsStandForUnchangedFilesUnlessEveryFileIsHashed) {
    for (const char* verify : {"cached", "full"}) {
        SCOPED_TRACE(verify);
        FakeRuntime fake;
        LauncherHarness h(TestPlayerOptions{.runtime = &fake});
        h.test().config().content.verify = verify;
        h.ServeVersion(h.domain(), kNewer);
        const std::string url = h.ContentUrl(h.domain(), "1.14.223");
        const Bundle server{"ui", 5, "server ui"};
        h.ServeRelease(url, {kGame, server});
        // The manifest promises the server's bytes while the file gets others; a hash of the file
        // would show it, the kept digest below hides it.
        h.WriteData("Bundles/assetinfo.bundle", LauncherHarness::ManifestText({kGame, server}));
        h.WriteData("Bundles/hybridscripts.bundle", kGame.bytes);
        h.WriteData("Bundles/ui.bundle", "other bytes");
        // A cache, written after the files' last change, that vouches for the server's bytes.
        {
            DigestCache cache(h.test().Path("Bundles"), true);
            std::istringstream bytes(server.bytes);
            // The digest belongs to the server's bytes and not to the file, which is what lets the
            // test see whether the cache or the file was asked.
            const std::string digest =
                qx::Utility::ByteArrayToHexString(qx::Utility::HashData(bytes, "sha1"));
            for (const std::string& name : cache.Stale({"ui"})) {
                cache.Record(name, digest);
            }
            cache.Save();
        }
        // Two seconds ahead of now leaves no doubt that the cache is younger than the bundles
        // written moments ago, even where file times are coarse. Two entries are passed because
        // utimensat takes an access time and a modification time.
        timespec later{};
        ::clock_gettime(CLOCK_REALTIME, &later);
        later.tv_sec += 2;
        const timespec times[2] = {later, later};
        ASSERT_EQ(::utimensat(AT_FDCWD, h.test().Path("Bundles/digests.cache").c_str(), times, 0),
                  0);

        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] { return movie.handedOff(); }));
        const bool fetched = !h.http().SentTo(url + "ui.bundle").empty();
        // With "cached" the kept digest agrees with the manifest and the other bytes stay; with
        // "full" the file is hashed, the mismatch shows and the bundle is fetched.
        EXPECT_EQ(fetched, std::string(verify) == "full");
        EXPECT_EQ(engine::Files::ReadAll(h.test().Path("Bundles/ui.bundle")),
                  fetched ? server.bytes : "other bytes");
    }
}

// Only the last dot-separated part of the content version is compared: a newer one leads to the
// manifest comparison, any other to the installation of the packaged content.
TEST(ContentVersionTest, OnlyANewerLastPartOfTheVersionLeadsToTheManifest) {
    struct Case {
        const char* record;
        const char* version;  // the content version whose manifest is asked for
        bool manifest;
    };
    // Compared with 222: 300 is newer although 0.0 is below 1.14, while the 0 of 1.15.0 and the 5
    // of 2.0.5 are not newer although their first parts are. The equal 222 is not newer either,
    // and a record without a minor keeps 1.14.222.
    const Case cases[] = {
        {R"({"major": 77, "minor": "1.14.223"})", "1.14.223", true},
        {R"({"major": 77, "minor": "0.0.300"})", "0.0.300", true},
        {R"({"major": 77, "minor": "1.15.0"})", "1.15.0", false},
        {R"({"major": 77, "minor": "2.0.5"})", "2.0.5", false},
        {R"({"major": 77, "minor": "1.14.221"})", "1.14.221", false},
        {R"({"major": 77, "minor": "1.14.222"})", "1.14.222", false},
        {R"({"major": 77})", "1.14.222", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        FakeRuntime runtime;
        LauncherHarness h{TestPlayerOptions{.runtime = &runtime}};
        h.WritePackageRelease({kGame});
        h.ServeVersion(h.domain(), c.record);
        const std::string manifest = h.ContentUrl(h.domain(), c.version) + "assetinfo.bundle";
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] {
            return movie.handedOff() || movie.goMessageBox->activeSelf() ||
                   !h.http().SentTo(manifest).empty();
        }));
        // The wait ends as soon as the manifest is requested, and no answer is prepared for it, so
        // a launch on that path has not handed off yet.
        EXPECT_EQ(!h.http().SentTo(manifest).empty(), c.manifest);
        EXPECT_EQ(movie.handedOff(), !c.manifest);
        EXPECT_EQ(qx::Values::BundleVersion, c.version);
    }
}

// The hand-off follows the start of the copies after a fixed number of frame ends: three after
// the manifest comparison, five after the installation of the packaged content, the first of
// them in the frame that started the copies.
TEST(ContentVersionTest, TheHandOffFollowsAFixedNumberOfFrameEnds) {
    struct Case {
        const char* name;
        const char* record;
        int laterFrames;  // frames after the one that started the copies
    };
    // The frame that starts the copies has the first of the frame ends, so three ends leave 2
    // later frames and five leave 4.
    const Case cases[] = {
        {"manifest comparison", R"({"major": 77, "minor": "1.14.223"})", 2},
        {"packaged content", R"({"major": 77})", 4},
    };
    // ManifestText of no bundles is the bare header, so cutting off its length leaves just the
    // game's line, which is put under a header for 1.14.223.
    const std::string served =
        "JWGame Version = 1.14.223|android|1\n" +
        LauncherHarness::ManifestText({kGame}).substr(LauncherHarness::ManifestText({}).size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime runtime;
        LauncherHarness h{TestPlayerOptions{.runtime = &runtime}};
        h.WritePackageRelease({kGame});
        h.ServeVersion(h.domain(), c.record);
        h.http().On(h.ContentUrl(h.domain(), "1.14.223") + "assetinfo.bundle",
                    FakeHttpClient::Ok(served));
        OpenMovie& movie = h.Build();
        // The frame in which the manifest was installed and the copies started.
        auto started = [&] {
            const auto installed =
                engine::Files::ReadAll(h.test().Path("Bundles/assetinfo.bundle"));
            return installed.has_value();
        };
        ASSERT_TRUE(h.StepUntil(started));
        int later = 0;
        // The bound of 10 ends the loop if the hand-off fails to come; the check below then
        // reports 10 instead of the test hanging.
        while (!movie.handedOff() && later < 10) {
            h.test().Step();
            ++later;
        }
        EXPECT_EQ(later, c.laterFrames);
    }
}

TEST_F(ContentTest, ADownloadOfFortyMegabytesOrMoreAsksFirst) {
    struct Case {
        int bytes;
        const char* shown;  // the size in the question, nullptr: no question
    };
    // The limit is 40 * 1024 * 1024 = 41943040 bytes, and a download of exactly that size asks.
    // 41995468 bytes are 40.04999924 MB: seven digits make that 40.05000 and one decimal 40.1,
    // where rounding at once would give 40. Likewise 48182066 is 45.9499989, then 45.95000, then
    // 46.0, shown without the zero.
    const Case cases[] = {
        {41943040, "40"},
        {41932554, nullptr},  // 39.99 MB
        {52428800, "50"},
        {41943040 + 104858, "40.1"},
        // The size to 7 significant digits first (40.05000, 45.95000), then to one decimal.
        {41995468, "40.1"},
        {48182066, "46"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        LauncherHarness h;
        h.ServeVersion(h.domain(), kNewer);
        const std::string url = h.ContentUrl(h.domain(), "1.14.223");
        // Two bundles share the size, c.bytes - 1000 and 1000, so the total has to be what is
        // compared and shown.
        const std::string manifest =
            "JWGame Version = 1.14.223|android|1\n0:big:5:" + std::string(40, 'A') + ":" +
            std::to_string(c.bytes - 1000) + "\n0:small:5:" + std::string(40, 'B') + ":1000\n";
        h.http().On(url + "assetinfo.bundle", FakeHttpClient::Ok(manifest));
        // A held answer keeps the download pending, so the launch stays at the point where the
        // request has been sent.
        FakeHttpClient::Response held;
        held.hold = true;
        h.http().On(url + "small.bundle", held);
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] {
            return movie.goMessageBox->activeSelf() ||
                   !h.http().SentTo(url + "small.bundle").empty();
        }));

        if (c.shown == nullptr) {
            EXPECT_FALSE(movie.goMessageBox->activeSelf());
            continue;
        }
        EXPECT_TRUE(movie.goFull->activeSelf());
        EXPECT_EQ(movie.lbTitle->text, "提示");
        EXPECT_EQ(movie.lbContent->text, std::string("亲爱的玩家，应用有更新，\n需要下载") +
                                             c.shown +
                                             "M 更新文件，是否继续?\n(取消更新应用会自动退出)");
        EXPECT_TRUE(h.http().SentTo(url + "small.bundle").empty());
        // One case confirms and the others decline. Confirming must send the request within the
        // click itself, as no frame is stepped before the check.
        if (c.bytes == 41943040) {
            movie.OnClickConfirm();
            EXPECT_FALSE(h.http().SentTo(url + "small.bundle").empty());
            EXPECT_FALSE(h.player().quitRequested());
        } else {
            movie.OnClickCancel();
            EXPECT_TRUE(h.player().quitRequested());
            EXPECT_EQ(h.player().exitCode(), kExitDownloadDeclined);
            EXPECT_FALSE(h.test().settings().HasKey("QX_LAST_CHECK_SECONDS"));
        }
    }
}

TEST_F(ContentTest, TheQuestionFromTheTableIsFilledAsACompositeFormat) {
    struct Case {
        const char* text;  // the table's text of the question
        std::string shown;
    };
    const std::string builtIn =
        "亲爱的玩家，应用有更新，\n需要下载50M 更新文件，是否继续?\n(取消更新应用会自动退出)";
    // A doubled brace stands for a single one, so {{0}} comes out as {0} and takes no argument. An
    // index other than 0, an opening brace without its end and a lone closing brace make the text
    // unusable.
    const Case cases[] = {
        {"{0}M, {{0}} {{ok}}", "50M, {0} {ok}"},
        {"{0} and {0}", "50 and 50"},
        {"no size", "no size"},
        // Not a format of one argument: the built-in text is shown.
        {"{1}M", builtIn},
        {"{0M", builtIn},
        {"50}M", builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LauncherHarness h;
        h.WriteAsset("Config/LocalizeText4.txt", std::string("20000154\t") + c.text + "\n");
        h.ServeVersion(h.domain(), kNewer);
        h.http().On(h.ContentUrl(h.domain(), "1.14.223") + "assetinfo.bundle",
                    FakeHttpClient::Ok("JWGame Version = 1.14.223|android|1\n0:big:5:" +
                                       std::string(40, 'A') + ":52428800\n"));
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(h.StepUntil([&] { return movie.goMessageBox->activeSelf(); }));
        EXPECT_EQ(movie.lbContent->text, c.shown);
    }
}

TEST_F(ContentTest, ANegativeSizeCannotTakeABigDownloadPastTheQuestion) {
    LauncherHarness h;
    h.ServeVersion(h.domain(), kNewer);
    const std::string url = h.ContentUrl(h.domain(), "1.14.223");
    // Added up, 2147483647 and -2147483648 give -1, far below the limit, so a plain sum would
    // start the download unasked.
    h.http().On(
        url + "assetinfo.bundle",
        FakeHttpClient::Ok("JWGame Version = 1.14.223|android|1\n0:big:5:" + std::string(40, 'A') +
                           ":2147483647\n0:minus:5:" + std::string(40, 'B') + ":-2147483648\n"));
    OpenMovie& movie = h.Build();
    ASSERT_TRUE(h.StepUntil([&] { return movie.goMessageBox->activeSelf(); }, 600));

    EXPECT_TRUE(movie.goFull->activeSelf());
    // The negative size takes nothing away: 2147483647 bytes are just under 2048 MB and round to
    // it.
    EXPECT_NE(movie.lbContent->text.find("2048M"), std::string::npos) << movie.lbContent->text;
    EXPECT_TRUE(h.http().SentTo(url + "big.bundle").empty());
}

TEST_F(ContentTest, TheSecondaryServerIsAskedOnlyWhenThePrimaryGivesNoManifest) {
    struct Case {
        const char* name;
        FakeHttpClient::Response primary;
        FakeHttpClient::Response secondary;
        bool proceeds;
    };
    const std::string good = LauncherHarness::ManifestText({kGame});
    // An empty body counts as no answer and sends the launcher to the secondary. The manifest with
    // the wrong header is an answer, so the good one from the secondary must not rescue that case.
    const Case cases[] = {
        {"primary answers", FakeHttpClient::Ok(good), FakeHttpClient::Unreachable(), true},
        {"primary down", FakeHttpClient::Unreachable(), FakeHttpClient::Ok(good), true},
        {"primary empty", FakeHttpClient::Ok(""), FakeHttpClient::Ok(good), true},
        {"both down", FakeHttpClient::Status(404), FakeHttpClient::Unreachable(), false},
        // A manifest that counts but lists nothing is not retried elsewhere.
        {"primary with a wrong header", FakeHttpClient::Ok("JWGame|1\n0:hybridscripts:1:x:4\n"),
         FakeHttpClient::Ok(good), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime fake;
        LauncherHarness h(TestPlayerOptions{.runtime = &fake});
        const std::string& key = h.test().config().keys.server_values;
        h.ServeVersion(h.domain(), R"({"minor": "1.14.223", "domains": {"clientResource": ")" +
                                       qx::Utility::EncryptServerValue("http://cdn1.test", key) +
                                       R"(", "clientResource1": ")" +
                                       qx::Utility::EncryptServerValue("http://cdn2.test", key) +
                                       R"("}})");
        h.http().On("http://cdn1.test/release/1.14.223/android/assetinfo.bundle", c.primary);
        h.http().On("http://cdn2.test/release/1.14.223/android/assetinfo.bundle", c.secondary);
        // The game's file already holds the server's bytes, so a case that gets a manifest needs
        // no download; neither server has an answer prepared for the bundle.
        h.WriteData("Bundles/hybridscripts.bundle", kGame.bytes);
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(
            h.StepUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));

        EXPECT_EQ(movie.handedOff(), c.proceeds);
        const auto reports = h.FailureReports();
        EXPECT_EQ(reports.size(), c.proceeds ? 0u : 1u);
        if (!reports.empty()) {
            EXPECT_EQ(reports[0].fields.front().second, h.domain() + "_4_");
        }
    }
}

TEST_F(ContentTest, AServerLineWhoseNameIsNoPlainFileNameNeverBecomesAPath) {
    const std::string manifest =
        LauncherHarness::ManifestText({kGame}) + "0:../escape:5:" + std::string(40, 'A') + ":4\n";
    harness.http().On(base + "assetinfo.bundle", FakeHttpClient::Ok(manifest));
    // Nothing is on disk here, so the game has to be downloaded, which shows that a refused line
    // does not spoil the rest of the manifest.
    harness.http().On(base + "hybridscripts.bundle", FakeHttpClient::Ok(kGame.bytes));
    harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return HandedOffOrBox(); }));

    EXPECT_TRUE(harness.movie().handedOff());
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "refused the bundle name \"../escape\""));
    EXPECT_TRUE(harness.http().SentTo(base + "../escape.bundle").empty());
    // This is where Bundles/../escape.bundle would land, one level above the bundles.
    EXPECT_FALSE(engine::Files::IsRegularFile(harness.test().Path("escape.bundle")));
}

}  // namespace
}  // namespace tavelo
