/*
 * Runs the launcher's opening scene frame by frame against a fake HTTP client and a fake runtime,
 * and checks what it downloads, accepts, installs and starts. A test first registers the servers'
 * answers and writes leftover files, then builds the scene and steps it until a condition holds.
 * Held answers stay in flight until the test releases them, which fixes the order in which
 * downloads finish. The outcome is read from the Bundles directory, the labels on screen, the
 * requests sent, the failure reports and the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/content_signature.h"
#include "common/utility.h"
#include "engine/log.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "support/signed_release.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::ServedRecord;
using testing::TestPlayerOptions;
using testing::TestRelease;
using Bundle = LauncherHarness::Bundle;
using Bundles = std::vector<Bundle>;

// The fake runtime notes these bytes as what it started. The tests list this bundle last, which
// makes it the first download, and its 4 bytes enter the progress sums.
const Bundle kGame{"hybridscripts", 2, "game"};

// The version service of `h` offers newer content on two content servers, cdn1 and cdn2.
void OfferOnTwoServers(LauncherHarness& h) {
    // The addresses are encrypted with the key from the launcher's own configuration, so that it
    // can read them back. The version in the record is also the path segment in the fixture's
    // `primary` and `secondary`.
    const std::string& key = h.test().config().keys.server_values;
    h.ServeVersion(h.domain(), R"({"minor": "1.14.223", "domains": {"clientResource": ")" +
                                   qx::Utility::EncryptServerValue("http://cdn1.test", key) +
                                   R"(", "clientResource1": ")" +
                                   qx::Utility::EncryptServerValue("http://cdn2.test", key) +
                                   R"("}})");
}

// A launcher offered newer content by its version service, with a second content server.
class DownloadTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the harness is ready. A test that
    // needs another offer serves the version again before it calls Build.
    DownloadTest() { OfferOnTwoServers(harness); }

    engine::Config& config() { return harness.test().config(); }
    // A missing file gives nullopt, which the tests use to tell "never written" from old content
    // left in place.
    std::optional<std::string> Installed(const std::string& file) {
        return engine::Files::ReadAll(harness.test().Path("Bundles/" + file));
    }
    // True for either way a launch can finish, so a wait for a failure does not run on if the
    // launch succeeds. The test has to assert afterwards which of the two it was.
    bool Ended() {
        return harness.movie().handedOff() || harness.movie().goMessageBox->activeSelf();
    }
    std::size_t Reports() { return harness.http().SentTo(config().report.url).size(); }

    const std::string primary = "http://cdn1.test/release/1.14.223/android/";
    const std::string secondary = "http://cdn2.test/release/1.14.223/android/";
    engine::ScopedMemoryLog log;
    // Declared before the harness, which is given its address, so the runtime is built first and
    // destroyed after it.
    FakeRuntime runtime;
    LauncherHarness harness{TestPlayerOptions{.runtime = &runtime}};
};

TEST_F(DownloadTest, BundlesComeLastFirstWithTheTipAndPercentageOfEach) {
    config().content.download_concurrency = 1;  // one at a time: each has a frame of its own
    const Bundles release{{"a", 2, "bundle a"}, {"b", 2, "bundle b"}, kGame};
    harness.ServeRelease(primary, release);
    for (const Bundle& b : release) {
        FakeHttpClient::Response slow = FakeHttpClient::Ok(b.bytes);
        // The delay leaves frames in which each bundle's tip and percentage are on screen; an
        // answer that came at once could pass between two looks at the labels.
        slow.afterSeconds = 1;
        harness.http().On(primary + b.name + ".bundle", slow);
    }
    OpenMovie& movie = harness.Build();
    std::vector<std::string> tips;  // each as the frames show it
    std::vector<std::string> percentages;
    // Keeps a text when it differs from the one before, so the number of frames does not matter,
    // while a label that jumped back to an earlier text would show up as an extra entry.
    auto note = [](std::vector<std::string>& seen, const std::string& now) {
        if (seen.empty() || seen.back() != now) {
            seen.push_back(now);
        }
    };
    ASSERT_TRUE(harness.StepUntil([&] {
        if (movie.goLoading->activeSelf()) {
            note(tips, movie.lbLoadingTips->text);
            note(percentages, movie.lbLoading->text);
        }
        return movie.handedOff();
    }));

    EXPECT_EQ(tips, (std::vector<std::string>{"Downloading hybridscripts...", "Downloading b...",
                                              "Downloading a...", "Loading..."}));
    // The share of finished bundles, rounded down: one of three gives 33 and two give 66, not 67.
    // The line starts at 1 rather than 0.
    EXPECT_EQ(percentages, (std::vector<std::string>{"1", "33", "66", "100"}));
    EXPECT_EQ(Installed("assetinfo.bundle"), LauncherHarness::ManifestText(release));
    EXPECT_EQ(Installed("a.bundle"), "bundle a");
    EXPECT_EQ(harness.BundleFiles(),
              (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "b.bundle",
                                        "hybridscripts.bundle"}));
    EXPECT_EQ(runtime.started, std::vector<std::string>{"game"});
}

TEST_F(DownloadTest, AFailedRequestKeepsWhatWasWrittenAndShowsTheBox) {
    const Bundles release{{"a", 2, "bundle a"}, {"b", 2, "bundle b"}, kGame};
    harness.ServeRelease(primary, release);
    harness.ServeRelease(secondary, release);
    harness.http().On(primary + "b.bundle", FakeHttpClient::Status(503));  // the second one
    // An earlier install of "a" with a manifest that describes it. Both must survive the failure
    // unchanged, because the old manifest matches the old file and not the new one.
    const std::string before = LauncherHarness::ManifestText({{"a", 1, "old a"}});
    harness.WriteData("Bundles/assetinfo.bundle", before);
    harness.WriteData("Bundles/a.bundle", "old a");
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return Ended(); }));

    EXPECT_FALSE(movie.handedOff());
    EXPECT_EQ(movie.lbContent->text, "无法连接服务器，请稍后重启游戏重试。");
    // A report of type 4 with empty data.
    const auto reports = harness.http().SentTo(config().report.url);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields.front(),
              (std::pair<std::string, std::string>{"uri", harness.domain() + "_4_"}));
    // Downloads run from the end of the list, so the game was complete before "b" failed and its
    // file stays, although the launch did not succeed.
    EXPECT_EQ(Installed("hybridscripts.bundle"), "game");
    EXPECT_EQ(Installed("a.bundle"), "old a");
    EXPECT_EQ(Installed("assetinfo.bundle"), before);
    // A request that fails is not tried on the second server. That server is for answers whose
    // bytes are refused, as the next test shows.
    EXPECT_TRUE(harness.http().SentTo(secondary + "b.bundle").empty());
    // No partial download is left. The digests.cache file is still there after a failure, while
    // the listings after a hand-off in these tests do not have it.
    EXPECT_EQ(harness.BundleFiles(),
              (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "digests.cache",
                                        "hybridscripts.bundle"}));
}

TEST_F(DownloadTest, BytesThatAreNotTheListedBundleAreRetriedFromTheSecondServer) {
    struct Case {
        const char* name;
        std::string fromPrimary;    // what each server sends for "a", listed as the 8 bytes
        std::string fromSecondary;  // "bundle a"
        bool handedOff;
        const char* refusal;  // why the primary's answer is refused
    };
    // "bundle b" and "bundle A" are 8 bytes long like the listed "bundle a", so their size passes
    // and the digest has to refuse them. In the last case the primary sends over 1 MiB too much
    // and the secondary a single byte, 9 against 8.
    const Case cases[] = {
        {"the second server has it right", "bundle b", "bundle a", true, "SHA-1"},
        {"wrong on both", "bundle b", "bundle A", false, "SHA-1"},
        {"longer than listed on both", "bundle a" + std::string(1 << 20, '!'), "bundle a!", false,
         "longer than the 8 bytes expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ScopedMemoryLog caseLog;
        FakeRuntime fake;
        // Each case has a harness of its own, so request counts, reports and installed files start
        // from nothing. The offer made in the fixture's constructor belongs to the other harness
        // and has to be made again here.
        LauncherHarness h(TestPlayerOptions{.runtime = &fake});
        OfferOnTwoServers(h);
        const Bundles release{{"a", 2, "bundle a"}, kGame};
        h.ServeRelease(primary, release);
        h.http().On(primary + "a.bundle", FakeHttpClient::Ok(c.fromPrimary));
        h.http().On(secondary + "a.bundle", FakeHttpClient::Ok(c.fromSecondary));
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(
            h.StepUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));

        EXPECT_EQ(movie.handedOff(), c.handedOff);
        // The primary's answer is wrong in all three cases, so its refusal is logged even when the
        // second server then saves the launch.
        EXPECT_TRUE(caseLog->Contains(LogLevel::Error, "refused " + primary + "a.bundle"));
        EXPECT_TRUE(caseLog->Contains(LogLevel::Error, c.refusal));
        // Each pass asks the transport to stop at the listed size.
        for (const std::string& base : {primary, secondary}) {
            const auto sent = h.http().SentTo(base + "a.bundle");
            // One request for each server: the primary is not asked again after its refusal, and
            // the secondary is asked once.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].options.maxBytes, std::optional<std::int64_t>(8));
        }
        // Refused bytes must not stay behind as a partial download, which a later start might take
        // for something to resume.
        const auto files = h.BundleFiles();
        EXPECT_TRUE(std::none_of(files.begin(), files.end(),
                                 [](const std::string& f) { return f.ends_with(".download"); }));
        const auto a = engine::Files::ReadAll(h.test().Path("Bundles/a.bundle"));
        EXPECT_EQ(a, c.handedOff ? std::optional<std::string>("bundle a") : std::nullopt);
        // The second pass asks just for what was refused; the game had already arrived intact from
        // the primary.
        EXPECT_EQ(h.http().SentTo(secondary + "hybridscripts.bundle").size(), 0u);
        EXPECT_EQ(h.FailureReports().size(), c.handedOff ? 0u : 1u);
        // The new manifest is in place exactly when the launch was handed off. Written after a
        // failure, it would list a bundle that is not installed.
        EXPECT_EQ(engine::Files::IsRegularFile(h.test().Path("Bundles/assetinfo.bundle")),
                  c.handedOff);
    }
}

// With every answer held, the test decides when a slot becomes free. The game and c start first,
// the game's release lets b in, and "a" has to wait for the next free slot.
TEST_F(DownloadTest, AtConcurrencyTwoTwoRunAtOnceAndTheTipNamesTheLastStarted) {
    config().content.download_concurrency = 2;
    const Bundles release{{"a", 2, "bundle a"}, {"b", 2, "bundle b"}, {"c", 2, "bundle c"}, kGame};
    harness.ServeRelease(primary, release);
    FakeHttpClient::Response held;
    held.hold = true;
    for (const Bundle& b : release) {
        held.body = b.bytes;
        harness.http().On(primary + b.name + ".bundle", held);
    }
    OpenMovie& movie = harness.Build();
    auto sent = [&](const char* name) { return !harness.http().SentTo(primary + name).empty(); };
    ASSERT_TRUE(harness.StepUntil([&] { return sent("c.bundle"); }));
    // One more frame after c was requested gives a third download the chance to start, so that the
    // count of 2 shows the limit at work and not merely a look taken too early.
    harness.test().Step();
    EXPECT_EQ(harness.http().Pending(), 2u);
    EXPECT_EQ(movie.lbLoadingTips->text, "Downloading c...");

    harness.http().Release(primary + "hybridscripts.bundle");
    // The freed slot goes to the next bundle from the end of the list, so c and b are now the two
    // in flight.
    ASSERT_TRUE(harness.StepUntil([&] { return movie.lbLoadingTips->text == "Downloading b..."; }));
    EXPECT_EQ(harness.http().Pending(), 2u);
    EXPECT_FALSE(movie.goMessageBox->activeSelf());
    // Only c and b are pending here. The release of "a" comes before its request has been sent and
    // applies to it once it is.
    for (const char* name : {"c.bundle", "b.bundle", "a.bundle"}) {
        harness.http().Release(primary + name);
    }
    ASSERT_TRUE(harness.StepUntil([&] { return movie.handedOff(); }));
    EXPECT_EQ(movie.lbLoading->text, "100");
}

// Eight at once: the tip line names a bundle still under way, never one that is in, and the
// bytes of the download phase count what arrived of all that it transfers.
TEST_F(DownloadTest, AtConcurrencyEightTheTipNamesADownloadUnderWayAndTheBytesAdd) {
    const Bundles release{{"a", 2, "bundle a"}, {"b", 2, "bundle b"}, {"c", 2, "bundle c"}, kGame};
    harness.ServeRelease(primary, release);
    FakeHttpClient::Response held;
    held.hold = true;
    // release[1] is b. The bundles "a" and c keep the immediate answers that ServeRelease gave
    // them.
    for (const Bundle& b : {release[1], kGame}) {
        held.body = b.bytes;
        harness.http().On(primary + b.name + ".bundle", held);
    }
    OpenMovie& movie = harness.Build();
    // Before the first frame nothing is known of what has to be transferred, so the total is zero.
    EXPECT_EQ(movie.downloadProgress().total, 0);
    // Started last first: the game, c, b, a; a and c come at once, b and the game are held.
    ASSERT_TRUE(harness.StepUntil([&] { return Installed("a.bundle") && Installed("c.bundle"); }));
    // "a" started last but is already in, and c is in as well, so the line goes back to b, the
    // latest started that is still running.
    EXPECT_EQ(movie.lbLoadingTips->text, "Downloading b...");
    // The three lettered bundles have 8 bytes each and the game 4, which makes 28. Just "a" and c
    // have arrived, hence 16 received; a held answer adds nothing until it comes.
    EXPECT_EQ(movie.downloadProgress().total, 8 + 8 + 8 + 4);
    EXPECT_EQ(movie.downloadProgress().received, 8 + 8);

    harness.http().Release(primary + "b.bundle");
    ASSERT_TRUE(harness.StepUntil([&] { return Installed("b.bundle").has_value(); }));
    EXPECT_EQ(movie.lbLoadingTips->text, "Downloading hybridscripts...");
    harness.http().Release(primary + "hybridscripts.bundle");
    ASSERT_TRUE(harness.StepUntil([&] { return movie.handedOff(); }));
    EXPECT_EQ(movie.downloadProgress().received, movie.downloadProgress().total);
}

// Several at once, one fails: those after it stop, those before it still arrive and are
// written, so the bundles written are those that one at a time would have written.
TEST_F(DownloadTest, AtConcurrencyEightAFailureStopsTheLaterDownloadsOnly) {
    config().content.download_concurrency = 8;
    const Bundles release{{"a", 2, "bundle a"}, {"b", 2, "bundle b"}, {"c", 2, "bundle c"}, kGame};
    harness.ServeRelease(primary, release);
    FakeHttpClient::Response held;
    held.hold = true;
    for (const Bundle& b : release) {
        held.body = b.bytes;
        harness.http().On(primary + b.name + ".bundle", held);
    }
    FakeHttpClient::Response failing = FakeHttpClient::Status(503);
    failing.hold = true;
    // Replaces the held good answer that the loop registered for b, so all four requests can be in
    // flight before the failure arrives.
    harness.http().On(primary + "b.bundle", failing);
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return harness.http().Pending() == 4; }));

    harness.http().Release(primary + "b.bundle");
    harness.test().Step();
    // Four were pending; b has failed and "a", which started after it, was stopped.
    EXPECT_EQ(harness.http().Pending(), 2u);  // "a" stopped; "c" and the game go on
    // Releasing the stopped "a" must have no effect: its file is still expected to be missing at
    // the end.
    harness.http().Release(primary + "a.bundle");
    harness.http().Release(primary + "c.bundle");
    harness.test().Step();
    // The box waits for the game, which started before the failed bundle and is still in flight.
    // Shown now, it would come before that bundle is written.
    EXPECT_FALSE(movie.goMessageBox->activeSelf());
    harness.http().Release(primary + "hybridscripts.bundle");
    ASSERT_TRUE(harness.StepUntil([&] { return Ended(); }));

    EXPECT_FALSE(movie.handedOff());
    EXPECT_EQ(Installed("hybridscripts.bundle"), "game");
    EXPECT_EQ(Installed("c.bundle"), "bundle c");
    EXPECT_EQ(Installed("a.bundle"), std::nullopt);
    // One failure gives one report, however many downloads it stopped.
    EXPECT_EQ(Reports(), 1u);
}

// A download that broke off and waits to go on from its kept bytes, stopped by a failure before
// it does: the bytes it received count once.
TEST_F(DownloadTest, ABrokenOffDownloadThatAFailureStopsCountsItsBytesOnce) {
    const Bundles release{{"a", 2, "bundle a"}, {"b", 2, "bundle b"}, kGame};
    harness.ServeRelease(primary, release);
    // Three of the eight bytes are on disk. The ETag in the validators file equals the one the
    // server sends below, which lets the download go on from byte 3.
    harness.WriteData("Bundles/a.bundle.download", "bun");  // resumable: validators beside it
    harness.WriteData("Bundles/a.bundle.download.validators", "ETag: \"a\"\n");
    // The rest of "bundle a" from its kept bytes on, broken off after "dle".
    FakeHttpClient::Response brokenOff = FakeHttpClient::Status(206);
    // Bytes 3 to 7 of 8 are the five bytes "dle a". The connection is cut after three of them, so
    // the file would hold "bundle" and still need two more.
    brokenOff.headers = {{"ETag", "\"a\""}, {"Content-Range", "bytes 3-7/8"}};
    brokenOff.body = "dle a";
    brokenOff.cutAfter = 3;
    harness.http().On(primary + "a.bundle", brokenOff);
    FakeHttpClient::Response failing = FakeHttpClient::Status(503);
    // Held until "a" has broken off and is waiting to resume, the moment at which its bytes could
    // be counted a second time.
    failing.hold = true;
    harness.http().On(primary + "hybridscripts.bundle", failing);  // started first
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return log->Contains(LogLevel::Warning, "broke off"); }));
    // The kept "bun" is not part of the count: the sum covers what was received in this run.
    ASSERT_EQ(movie.downloadProgress().received, 3 + 8);  // "dle" and the whole of "b"

    harness.http().Release(primary + "hybridscripts.bundle");
    ASSERT_TRUE(harness.StepUntil([&] { return Ended(); }));
    EXPECT_FALSE(movie.handedOff());
    // Stopping the waiting download must leave the sum at 11; adding its three bytes again would
    // give 14.
    EXPECT_EQ(movie.downloadProgress().received, 3 + 8);
    // The failure came before the resumption, so the second request for "a" was never sent.
    EXPECT_EQ(harness.http().SentTo(primary + "a.bundle").size(), 1u);
}

TEST_F(DownloadTest, ANameListedTwiceIsFetchedOnceByItsFirstLine) {
    // With two at once, both entries of a name could be in flight together and write the same
    // file.
    config().content.download_concurrency = 2;
    const Bundles release{{"a", 2, "bundle a"}, kGame};
    harness.ServeRelease(primary, release);
    // The added lines repeat both names with other digests and sizes. If the later line of "a"
    // counted, the 8 bytes of "bundle a" would be refused against a listed size of 12 and the
    // launch would fail.
    const std::string manifest = LauncherHarness::ManifestText(release) +
                                 "0:a:3:" + std::string(40, 'C') +
                                 ":12\n0:hybridscripts:3:" + std::string(40, 'D') + ":99\n";
    // Takes the place of the manifest that ServeRelease registered, while its bundle answers stay
    // as they are.
    harness.http().On(primary + "assetinfo.bundle", FakeHttpClient::Ok(manifest));
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return Ended(); }));

    EXPECT_TRUE(movie.handedOff());
    EXPECT_EQ(harness.http().SentTo(primary + "a.bundle").size(), 1u);
    EXPECT_EQ(harness.http().SentTo(primary + "hybridscripts.bundle").size(), 1u);
    EXPECT_EQ(Installed("a.bundle"), "bundle a");
    EXPECT_TRUE(log->Contains(LogLevel::Error, "skipped the line of a: the name is listed twice"));
}

TEST_F(DownloadTest, TheHandOffWaitsForEveryCopyInFlight) {
    // The version service offers nothing newer: the packaged content is installed.
    harness.ServeVersion(harness.domain(), R"({"minor": "1.14.222"})");
    const Bundles package{{"a", 1, "bundle a"}, kGame};
    harness.WritePackageRelease(package);
    harness.WritePackage("hybridscripts.bundle", "");  // empty here: fetched from its address
    const std::string address =
        "file://" + harness.test().files().packagePath() + "/hybridscripts.bundle";
    FakeHttpClient::Response held = FakeHttpClient::Ok("game");
    held.hold = true;
    harness.http().On(address, held);
    // A signature left by earlier content. The package brings none here, so the file has to be
    // gone at the end, or it would stand beside a manifest it does not belong to.
    harness.WriteData("Bundles/assetinfo.bundle.sig", "stale");
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return !harness.http().SentTo(address).empty(); }));
    // Thirty frames give the launcher ample time to hand off too early while the game's copy is
    // still held.
    for (int i = 0; i < 30; ++i) {
        harness.test().Step();
    }
    EXPECT_FALSE(movie.handedOff());
    EXPECT_TRUE(runtime.started.empty());

    harness.http().Release(address);
    ASSERT_TRUE(harness.StepUntil([&] { return movie.handedOff(); }));
    // The runtime received the held bytes, so it was started after the copy had arrived and not
    // with the empty packaged file.
    EXPECT_EQ(runtime.started, std::vector<std::string>{"game"});
    EXPECT_EQ(Installed("assetinfo.bundle"), LauncherHarness::ManifestText(package));
    EXPECT_EQ(Installed("a.bundle"), "bundle a");
    EXPECT_FALSE(Installed("assetinfo.bundle.sig"));
}

TEST_F(DownloadTest, SignedManifestsCountOnlyWithAValidSignature) {
    const ContentSignature::KeyPair keys = ContentSignature::GenerateKeyPair();
    const ContentSignature::KeyPair other = ContentSignature::GenerateKeyPair();
    const Bundles release{kGame};
    const std::string manifest = LauncherHarness::ManifestText(release);
    struct Case {
        const char* name;
        // No value means that the server is given no answer for the signature file.
        std::optional<std::string> primarySignature;
        std::optional<std::string> secondarySignature;
        bool handedOff;
    };
    // The first signature ends in a newline, which must not make it invalid. In the second case
    // the primary's signature is well formed but from the wrong key, so the secondary has to be
    // tried. The last one signs the manifest plus one space, so a single byte of difference is
    // enough for a refusal.
    const Case cases[] = {
        {"signed", ContentSignature::Sign(manifest, keys.privateKey) + "\n", std::nullopt, true},
        {"signed by another key, the secondary right",
         ContentSignature::Sign(manifest, other.privateKey),
         ContentSignature::Sign(manifest, keys.privateKey), true},
        {"no signature", std::nullopt, std::nullopt, false},
        {"signature of other bytes", ContentSignature::Sign(manifest + " ", keys.privateKey),
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ScopedMemoryLog caseLog;
        FakeRuntime fake;
        LauncherHarness h(TestPlayerOptions{.runtime = &fake});
        h.test().config().content.public_key = {keys.publicKey};
        // The version record is made with the right private key in each case, so the manifest's
        // own signature alone decides how the case ends.
        TestRelease signedRelease;
        signedRelease.record = {
            {"minor", "1.14.223"},
            {"domains",
             {{"clientResource", "http://cdn1.test"}, {"clientResource1", "http://cdn2.test"}}}};
        signedRelease.manifest = manifest;
        h.ServeVersion(h.domain(), ServedRecord(signedRelease, keys.privateKey,
                                                h.test().config().keys.server_values));
        h.ServeRelease(primary, release);
        h.ServeRelease(secondary, release);
        if (c.primarySignature) {
            h.http().On(primary + "assetinfo.bundle.sig", FakeHttpClient::Ok(*c.primarySignature));
        }
        if (c.secondarySignature) {
            h.http().On(secondary + "assetinfo.bundle.sig",
                        FakeHttpClient::Ok(*c.secondarySignature));
        }
        OpenMovie& movie = h.Build();
        ASSERT_TRUE(
            h.StepUntil([&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));

        EXPECT_EQ(movie.handedOff(), c.handedOff);
        EXPECT_FALSE(caseLog->Contains(LogLevel::Warning, "signatures are not checked"));
        const auto installedSignature =
            engine::Files::ReadAll(h.test().Path("Bundles/assetinfo.bundle.sig"));
        if (c.handedOff) {
            // A signature from the secondary appears just in the case where the primary's is
            // refused, so when there is one it is the one to be installed. The comparison is with
            // the bytes as served, including the newline of the first case.
            EXPECT_EQ(installedSignature,
                      c.secondarySignature ? c.secondarySignature : c.primarySignature);
            EXPECT_EQ(engine::Files::ReadAll(h.test().Path("Bundles/assetinfo.bundle")), manifest);
        } else {
            // After a refusal no signature is left on disk, and a single report is sent even
            // though neither server had an acceptable manifest.
            EXPECT_FALSE(installedSignature);
            EXPECT_TRUE(caseLog->Contains(LogLevel::Error, "refused the manifest of " + primary));
            EXPECT_EQ(h.http().SentTo(h.test().config().report.url).size(), 1u);
        }
    }
}

// A download that broke off stays over the first frame when its validators are beside it, so
// that it can be resumed; either file alone cannot be, and goes. The hand-off clears the rest.
TEST_F(DownloadTest, TheFirstFrameKeepsOnlyResumableDownloadsAndTheHandOffNoneOfThem) {
    harness.ServeRelease(primary, {kGame});
    FakeHttpClient::Response held = FakeHttpClient::Ok("game");
    // Holding the game keeps the launch between its clean-up and the hand-off, so the directory
    // can be looked at in that state.
    held.hold = true;
    harness.http().On(primary + "hybridscripts.bundle", held);
    harness.WriteData("Bundles/b.bundle.download", "part of b");
    harness.WriteData("Bundles/b.bundle.download.validators", "ETag: \"b\"\n");
    harness.WriteData("Bundles/c.bundle.download", "part of c, no validators");
    harness.WriteData("Bundles/d.bundle.download.validators", "ETag: \"d\"\n");
    harness.WriteData("Bundles/e.bundle.tmp-Q1w2E3", "written in part");
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil(
        [&] { return !harness.http().SentTo(primary + "hybridscripts.bundle").empty(); }));
    // Of the five leftovers just the complete pair of b remains. It is kept although the offered
    // release does not list b, since the pairing of the files decides here.
    EXPECT_EQ(harness.BundleFiles(),
              (std::vector<std::string>{"b.bundle.download", "b.bundle.download.validators"}));

    harness.http().Release(primary + "hybridscripts.bundle");
    ASSERT_TRUE(harness.StepUntil([&] { return movie.handedOff(); }));
    // The pair of b has gone too: its bundle is not in the release, so nothing in this launch
    // resumed it.
    EXPECT_EQ(harness.BundleFiles(),
              (std::vector<std::string>{"assetinfo.bundle", "hybridscripts.bundle"}));
}

TEST_F(DownloadTest, WithoutAKeyOneWarningSaysSignaturesAreNotCheckedAndLeftoversGo) {
    harness.ServeRelease(primary, {kGame});
    harness.WriteData("Bundles/a.bundle.download", "checked never");
    harness.WriteData("Bundles/a.bundle.tmp-Q1w2E3", "written in part");
    // A complete bundle that the release does not list. It must stay, because the clean-up is for
    // partial files.
    harness.WriteData("Bundles/a.bundle", "kept");
    OpenMovie& movie = harness.Build();
    ASSERT_TRUE(harness.StepUntil([&] { return movie.handedOff(); }));

    std::size_t warnings = 0;
    // Counts the lines instead of asking whether one exists, so a warning repeated for each server
    // or file would fail. Each match adds 1, as a bool converts to a number.
    for (const auto& line : log->Lines()) {
        warnings += line.text.find("signatures are not checked") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(harness.BundleFiles(),
              (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "hybridscripts.bundle"}));
}

}  // namespace
}  // namespace tavelo
