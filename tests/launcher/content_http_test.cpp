// The content flow over libcurl against a local server: the launcher's own transfers, files and
// worker threads, with only the game runtime faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/utility.h"
#include "engine/log.h"
#include "launcher/bundle_patch.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "launcher/patch_index.h"
#include "platform/desktop/curl_http_client.h"
#include "support/launcher_harness.h"
#include "support/local_http_server.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::LocalHttpServer;
using testing::RandomBytes;
using testing::TestPlayerOptions;
using Bundle = LauncherHarness::Bundle;
using Bundles = std::vector<Bundle>;
using Route = LocalHttpServer::Route;

// The version service and the content server of the first primary domain on a local server.
class ContentOverHttpTest : public ::testing::Test {
protected:
    // Initializers run in the order the members are declared, not the order written here.
    // Address() asks the server for its port, so the server must exist before the client is built,
    // and the harness comes last because it is handed pointers to both http and runtime.
    ContentOverHttpTest()
        : http({{"gm." + engine::Config{}.domains.primary.front(), Address()},
                {"update." + engine::Config{}.domains.primary.front(), Address()}}),
          harness(std::in_place, TestPlayerOptions{.http = &http, .runtime = &runtime}) {
        // The version in this answer must match the one in kRelease; otherwise the launcher would
        // ask for paths that no test has routed.
        server.On("/v", Route::Answer(R"([{"minor": "1.14.223"}])"));
    }
    // Ends this launch and starts the next one on a player whose data folder holds the
    // "Bundles" folder that this one left.
    void NextLaunch() {
        // The files go by way of a second folder because the old harness must be gone before the
        // new one stands in its place. The copy out has to come before reset(), after which
        // harness can no longer be asked for its path. Server, client, runtime and log live on
        // across the change, so requests of both launches end up in one list, and tests note its
        // length to tell them apart.
        testing::TempDir kept;
        std::filesystem::copy(harness->test().Path("Bundles"), kept.path(),
                              std::filesystem::copy_options::recursive);
        harness.reset();
        harness.emplace(TestPlayerOptions{.http = &http, .runtime = &runtime});
        // A recursive copy makes the target folder itself but not missing parents. This makes the
        // whole path, and does no harm if it is there already; the copy then fills the existing
        // folder.
        std::filesystem::create_directories(harness->test().Path("Bundles"));
        std::filesystem::copy(kept.path(), harness->test().Path("Bundles"),
                              std::filesystem::copy_options::recursive);
    }
    // Valid only once the server is constructed, which the order of the members ensures for the
    // constructor.
    std::string Address() { return "127.0.0.1:" + std::to_string(server.port()); }

    // Routes the manifest and each bundle with matching bytes. Tests call this first and then On()
    // again for a single path, so that only that file misbehaves while the manifest still lists
    // the proper one.
    void Serve(const Bundles& bundles) {
        server.On(kRelease + "assetinfo.bundle",
                  Route::Answer(LauncherHarness::ManifestText(bundles)));
        for (const Bundle& b : bundles) {
            server.On(kRelease + b.name + ".bundle", Route::Answer(b.bytes));
        }
    }
    // Steps frames in real time, since the transfers take real time.
    bool RunUntil(const std::function<bool()>& done, double seconds = 20) {
        // A steady clock, so that a change of the system time neither cuts the wait short nor
        // stretches it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is tested before the deadline: one that already holds returns true without
        // a step, and one met by the last step counts even if time has run out meanwhile.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            harness->test().Step();
            // Gives the transfer threads and the server time to run between frames instead of
            // spinning on the main thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    const std::string kRelease = "/release/1.14.223/android/";
    engine::ScopedMemoryLog log;
    // Keep server, http, runtime and harness in this order. Each is built from the ones above it,
    // and destruction runs backwards, so the harness goes before the client and runtime it points
    // to.
    LocalHttpServer server;
    engine::CurlHttpClient http;
    FakeRuntime runtime;
    // Optional so that a test can drop one player and build another while the server keeps
    // running.
    std::optional<LauncherHarness> harness;
};

TEST_F(ContentOverHttpTest, ADownloadCutOffMidBodyLeavesNoPartOfItBehind) {
    const std::string before = LauncherHarness::ManifestText({{"a", 1, "old a"}});
    harness->WriteData("Bundles/assetinfo.bundle", before);
    harness->WriteData("Bundles/a.bundle", "old a");
    Serve({{"a", 2, RandomBytes(256 * 1024, 1)}, {"hybridscripts", 2, "game"}});
    // Every request gets the same 100000 of 262144 bytes, and the route offers no ranges, so no
    // try in this launch can complete the file.
    server.On(kRelease + "a.bundle", Route::Answer(RandomBytes(256 * 1024, 1)).CloseAfter(100000));
    OpenMovie& movie = harness->Build();
    ASSERT_TRUE(RunUntil([&] { return movie.goMessageBox->activeSelf(); }));

    EXPECT_FALSE(movie.handedOff());
    EXPECT_EQ(movie.lbContent->text, "无法连接服务器，请稍后重启游戏重试。");
    EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/a.bundle")), "old a");
    EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/assetinfo.bundle")), before);
    // The other bundle arrived whole and stays, though the launch failed. What must be missing is
    // a staging file such as a.bundle.download.
    EXPECT_EQ(harness->BundleFiles(),
              (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "digests.cache",
                                        "hybridscripts.bundle"}));
}

// A connection that breaks off after bytes came (the server closed it while the app was
// suspended): the launch asks for the rest after a pause, and no byte comes twice.
TEST_F(ContentOverHttpTest, ABundleThatBreaksOffIsResumedWithinTheLaunchFromItsKeptBytes) {
    const std::string bytes = RandomBytes(1 << 20, 3);
    // 943718 of 1048576 bytes. The route cuts each answer at that length, and the remaining 104858
    // bytes fit under it, so the same route breaks the first answer and lets the resumed one
    // through.
    const std::size_t cut = bytes.size() * 9 / 10;
    Serve({{"a", 2, bytes}, {"hybridscripts", 2, "game"}});
    server.On(kRelease + "a.bundle", Route::Answer(bytes).Ranges("\"a2\"").CloseAfter(cut));
    OpenMovie& movie = harness->Build();
    // Waits for either outcome, so a failed launch ends the wait at once and the assertion below
    // can print its message.
    ASSERT_TRUE(RunUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));

    ASSERT_TRUE(movie.handedOff()) << movie.lbContent->text;
    EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/a.bundle")), bytes);
    std::vector<std::pair<std::string, std::size_t>> asked;  // range and bytes sent
    for (const auto& received : server.received()) {
        if (received.target == kRelease + "a.bundle") {
            asked.emplace_back(received.range, received.bytesSent);
        }
    }
    // An empty range means the whole file was asked for. The second request is "bytes=943718-" and
    // gets 104858 bytes; the two add up to exactly 1048576.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::size_t>>{
                         {"", cut}, {"bytes=" + std::to_string(cut) + "-", bytes.size() - cut}}));
    EXPECT_TRUE(
        log->Contains(engine::LogLevel::Warning, "going on from byte " + std::to_string(cut)));
}

// Bytes that no request can go on from (the server's validators are none the app keeps: over
// 1 KiB, weak, or missing) do not end the launch at the first break: the download starts over
// from zero, within the same tries as a resume.
TEST_F(ContentOverHttpTest, ABundleThatBreaksOffWithoutValidatorsToKeepStartsOverWithinTheLaunch) {
    const std::string bytes = RandomBytes(1 << 20, 3);
    const std::size_t cut = bytes.size() / 2;
    struct Case {
        const char* name;
        Route route;
    };
    const Case cases[] = {
        {"an entity tag over 1 KiB",
         Route::Answer(bytes).Ranges('"' + std::string(1100, 'e') + '"')},
        {"a weak entity tag", Route::Answer(bytes).Header("ETag", "W/\"a2\"")},
        {"no validators", Route::Answer(bytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.emplace(TestPlayerOptions{.http = &http, .runtime = &runtime});
        Serve({{"a", 2, bytes}, {"hybridscripts", 2, "game"}});
        // The cut is put on a copy, so that c.route stays whole for the second answer.
        Route first = c.route;
        server.On(kRelease + "a.bundle", first.CloseAfter(cut));
        // The server's list runs on through all the cases; only entries from this index on belong
        // to the current one.
        const std::size_t before = server.received().size();
        const auto asked = [&] {  // range and bytes sent of each request for the bundle
            std::vector<std::pair<std::string, std::size_t>> ranges;
            // One snapshot serves for both the bound and the elements, as the server may add
            // requests while this runs.
            const auto received = server.received();
            for (std::size_t i = before; i < received.size(); ++i) {
                if (received[i].target == kRelease + "a.bundle") {
                    ranges.emplace_back(received[i].range, received[i].bytesSent);
                }
            }
            return ranges;
        };
        OpenMovie& movie = harness->Build();
        // The route may be replaced only once the first request is in, or there would be no break
        // at all. The pause of 500 ms before the next try leaves time for it. With the cut left in
        // place, a download from zero would break off again at 524288.
        ASSERT_TRUE(RunUntil([&] { return !asked().empty(); }));
        server.On(kRelease + "a.bundle", c.route);  // the next answer is whole
        ASSERT_TRUE(
            RunUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));

        ASSERT_TRUE(movie.handedOff()) << movie.endReason();
        EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/a.bundle")), bytes);
        // Neither request carries a range: 524288 bytes are sent, then all 1048576. The first half
        // is paid for twice, unlike in a resume.
        EXPECT_EQ(asked(), (std::vector<std::pair<std::string, std::size_t>>{{"", cut},
                                                                             {"", bytes.size()}}));
        EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "starting over in 500 ms"));
    }
}

// A bundle cut off at 90% whose server then fails: the next launch asks only for the rest, and
// the whole file is still checked, so bytes spoilt meanwhile cost a download again, never a
// wrong bundle.
TEST_F(ContentOverHttpTest, ABundleCutOffIsResumedByTheNextLaunchAndStillChecked) {
    const std::string bytes = RandomBytes(1 << 20, 3);
    const std::size_t cut = bytes.size() * 9 / 10;
    const Bundles release{{"a", 2, bytes}, {"hybridscripts", 2, "game"}};
    for (const bool spoilt : {false, true}) {
        SCOPED_TRACE(spoilt ? "spoilt meanwhile" : "kept as it was");
        harness.emplace(TestPlayerOptions{.http = &http, .runtime = &runtime});
        Serve(release);
        server.On(kRelease + "a.bundle", Route::Answer(bytes).Ranges("\"a2\"").CloseAfter(cut));
        OpenMovie& first = harness->Build();
        const std::string staging = harness->test().Path("Bundles/a.bundle.download");
        // The exact prefix must be on disk before the route turns to 503, or there would be
        // nothing for the next launch to go on from. While the file is missing or shorter it
        // compares unequal and the wait goes on.
        ASSERT_TRUE(
            RunUntil([&] { return engine::Files::ReadAll(staging) == bytes.substr(0, cut); }));
        server.On(kRelease + "a.bundle", Route::Answer("busy", 503));
        ASSERT_TRUE(RunUntil([&] { return first.goMessageBox->activeSelf(); }));
        // The failed tries must leave the kept bytes alone; in particular the body "busy" of the
        // 503 must not be appended to them.
        ASSERT_EQ(engine::Files::ReadAll(staging), bytes.substr(0, cut));
        if (spoilt) {
            // Replaces the last kept byte but keeps the length at 943718. The next launch
            // therefore asks from the same offset, and the damage shows only when the finished
            // file is checked.
            engine::Files::WriteAtomic(staging, bytes.substr(0, cut - 1) + "!");
        }

        NextLaunch();
        const std::size_t before = server.received().size();
        // The same entity tag as before the break, so the server's file counts as unchanged and
        // the kept bytes may be continued.
        server.On(kRelease + "a.bundle", Route::Answer(bytes).Ranges("\"a2\""));
        OpenMovie& next = harness->Build();
        ASSERT_TRUE(RunUntil([&] { return next.handedOff() || next.goMessageBox->activeSelf(); }));

        ASSERT_TRUE(next.handedOff()) << next.lbContent->text;
        EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/a.bundle")), bytes);
        std::vector<std::size_t> sent;
        const auto received = server.received();
        for (std::size_t i = before; i < received.size(); ++i) {
            if (received[i].target == kRelease + "a.bundle") {
                sent.push_back(received[i].bytesSent);
            }
        }
        // The rest only; when that makes no bundle, the second pass fetches it whole.
        const std::vector<std::size_t> expected =
            spoilt ? std::vector<std::size_t>{bytes.size() - cut, bytes.size()}
                   : std::vector<std::size_t>{bytes.size() - cut};
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(harness->BundleFiles(),
                  (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "digests.cache",
                                            "hybridscripts.bundle"}));
        if (spoilt) {
            EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "refused"));
        }
    }
}

// A patch cut off at 90% in a launch that then cannot fetch the whole bundle either: the next
// launch asks only for the rest of the patch and installs the bundle it makes.
TEST_F(ContentOverHttpTest, APatchCutOffIsResumedByTheNextLaunch) {
    const std::string before = RandomBytes(1 << 20, 4);
    // Inserting 65536 bytes at offset 1000 shifts all that follows, giving 1114112 bytes. The
    // inserted bytes are random, so the patch has to carry them and is long enough to be cut.
    const std::string after =
        before.substr(0, 1000) + RandomBytes(64 * 1024, 5) + before.substr(1000);
    testing::TempDir work;
    const std::string patchPath = work.path() + "/a.patch";
    BundlePatch::Make(work.Write("old", before), work.Write("new", after), patchPath);
    const std::string patch = engine::Files::ReadAll(patchPath).value();
    // The name holds the digest of the installed bytes, so a patch is tied to the one old bundle
    // it applies to.
    const std::string patchFile = "a." + qx::Utility::SHA1File(work.path() + "/old") + ".patch";
    const std::size_t cut = patch.size() * 9 / 10;
    const Bundles release{{"a", 2, after}, {"hybridscripts", 2, "game"}};
    // The installed manifest already lists hybridscripts as the release does, which leaves "a" as
    // the only bundle to update.
    harness->WriteData(
        "Bundles/assetinfo.bundle",
        LauncherHarness::ManifestText({{"a", 1, before}, {"hybridscripts", 2, "game"}}));
    harness->WriteData("Bundles/a.bundle", before);
    harness->WriteData("Bundles/hybridscripts.bundle", "game");
    Serve(release);
    server.On(kRelease + "patches.index",
              Route::Answer(PatchIndex::Format(
                  {{"a", qx::Utility::SHA1File(work.path() + "/old"), patchFile,
                    static_cast<std::int64_t>(patch.size()), qx::Utility::SHA1File(patchPath),
                    qx::Utility::SHA1File(work.path() + "/new")}})));
    server.On(kRelease + patchFile, Route::Answer(patch).Ranges("\"p2\"").CloseAfter(cut));
    // With the whole bundle available, the first launch would succeed without the patch and leave
    // nothing to resume.
    server.On(kRelease + "a.bundle", Route::Answer("busy", 503));
    OpenMovie& first = harness->Build();
    ASSERT_TRUE(RunUntil([&] { return first.goMessageBox->activeSelf(); }));
    // A broken patch is given up for this launch in favour of the whole bundle, unlike a broken
    // bundle, which is resumed in place. That is why its last tenth is still to be fetched after
    // NextLaunch().
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "patch " + patchFile + " not used"));
    EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/a.bundle")), before);

    NextLaunch();
    const std::size_t seen = server.received().size();
    server.On(kRelease + patchFile, Route::Answer(patch).Ranges("\"p2\""));
    OpenMovie& next = harness->Build();
    ASSERT_TRUE(RunUntil([&] { return next.handedOff() || next.goMessageBox->activeSelf(); }));

    ASSERT_TRUE(next.handedOff()) << next.lbContent->text;
    EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/a.bundle")), after);
    std::vector<std::string> asked;
    std::size_t patchBytes = 0;
    const auto received = server.received();
    for (std::size_t i = seen; i < received.size(); ++i) {
        asked.push_back(received[i].target);
        if (received[i].target == kRelease + patchFile) {
            patchBytes += received[i].bytesSent;
        }
    }
    EXPECT_EQ(patchBytes, patch.size() - cut);
    // The bundle's route still answers 503, so the hand-off above could come only from the patch.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kRelease + "a.bundle"), 0);
    EXPECT_EQ(harness->BundleFiles(),
              (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "digests.cache",
                                        "hybridscripts.bundle"}));
}

TEST_F(ContentOverHttpTest, ABundleLongerThanListedIsCutAtItsSizeOnBothPasses) {
    Serve({{"a", 2, RandomBytes(92, 1)}, {"hybridscripts", 2, "game"}});
    // 64 MiB against the 92 bytes that the manifest lists.
    const std::size_t endless = 64 << 20;
    server.On(kRelease + "a.bundle", Route::Answer(RandomBytes(endless, 2)).Trickle(64 * 1024, 0));
    OpenMovie& movie = harness->Build();
    ASSERT_TRUE(RunUntil([&] { return movie.goMessageBox->activeSelf(); }));

    EXPECT_FALSE(movie.handedOff());
    std::size_t passes = 0;
    for (const auto& received : server.received()) {
        if (received.target == kRelease + "a.bundle") {
            ++passes;
            // The limit of 8 MiB is loose on purpose: the server can push far more than 92 bytes
            // into socket buffers before it notices that the client has hung up.
            EXPECT_LT(received.bytesSent, endless / 8);
        }
    }
    // One request for each pass: a body that is too long is not tried again within the same pass.
    EXPECT_EQ(passes, 2u);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "longer than the 92 bytes expected"));
    // The set is incomplete, so no manifest is written, and nothing of the overlong body stays.
    EXPECT_EQ(harness->BundleFiles(), std::vector<std::string>{"hybridscripts.bundle"});
}

TEST_F(ContentOverHttpTest, EightAtOnceInstallEveryBundleAsListed) {
    // Has to be set before Build(), which starts the launch with this configuration.
    harness->test().config().content.download_concurrency = 8;
    Bundles release{{"hybridscripts", 2, "game"}};
    for (unsigned i = 0; i < 24; ++i) {
        // Sizes run from 49152 to 49175 and the contents differ too, so a body written to another
        // bundle's file would show up in the comparison below.
        release.push_back({"b" + std::to_string(i), 2, RandomBytes(48 * 1024 + i, i)});
    }
    Serve(release);
    OpenMovie& movie = harness->Build();
    ASSERT_TRUE(RunUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));

    ASSERT_TRUE(movie.handedOff()) << movie.lbContent->text;
    for (const Bundle& b : release) {
        EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/" + b.name + ".bundle")),
                  b.bytes)
            << b.name;
    }
    EXPECT_EQ(engine::Files::ReadAll(harness->test().Path("Bundles/assetinfo.bundle")),
              LauncherHarness::ManifestText(release));
    // 25 bundles and the manifest make 26, so no staging file is left over from any of the
    // parallel transfers.
    EXPECT_EQ(harness->BundleFiles().size(), release.size() + 1);
    EXPECT_EQ(movie.lbLoading->text, "100");
}

}  // namespace
}  // namespace tavelo
