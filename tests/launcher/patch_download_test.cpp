// Bundles that arrive as patches against the installed ones, and every way back to the whole
// download.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/content_signature.h"
#include "common/utility.h"
#include "engine/log.h"
#include "engine/trace.h"
#include "launcher/bundle_patch.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "launcher/patch_index.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "support/random_bytes.h"
#include "support/signed_release.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using engine::LogLevel;
using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::RandomBytes;
using testing::TestPlayerOptions;
using Bundle = LauncherHarness::Bundle;

// The digest helper reads a file, so the bytes go through a temporary one, and `dir` lives until
// the digest has been taken.
std::string Sha1(const std::string& bytes) {
    testing::TempDir dir;
    return qx::Utility::SHA1File(dir.Write("f", bytes));
}

// The patch from `before` to `after`.
std::string MakePatch(const std::string& before, const std::string& after) {
    // Both inputs and the result are files in one temporary directory. If no patch can be read
    // back, `value()` throws on the empty optional instead of handing the tests an empty patch.
    testing::TempDir dir;
    const std::string patch = dir.path() + "/p";
    BundlePatch::Make(dir.Write("old", before), dir.Write("new", after), patch);
    return engine::Files::ReadAll(patch).value();
}

// The installed bundle "a" (version 1) and the server's version 2 of it, a few bytes changed.
struct Release {
    // The initializers run in the order of declaration and build on each other: `newBytes` copies
    // `oldBytes`, `patch` and `patchFile` need the bytes above them, and `manifest` needs
    // `newBytes`. Moving a member above one that it reads would use an unconstructed string.
    std::string oldBytes = RandomBytes(200'000, 11);
    std::string newBytes = [this] {
        std::string bytes = oldBytes;
        // Sixteen characters take the place of sixteen bytes, 5000 to 5015, so the length stays
        // 200,000 and only the content differs.
        bytes.replace(5000, 16, "sixteen changed!");
        return bytes;
    }();
    std::string patch = MakePatch(oldBytes, newBytes);
    // The name carries the digest of the bytes that the patch starts from, not of those it gives.
    std::string patchFile = "a." + Sha1(oldBytes) + ".patch";
    std::string manifest = LauncherHarness::ManifestText({{"a", 2, newBytes}, kGame});

    // The index listing `patch` as the patch from the old bytes to the new ones.
    std::string Index(const std::string& listedPatch) const {
        // Size and digest are those of `listedPatch`, while the file name and the digests before
        // and after stay the release's own. An index can thus describe a patch truthfully and
        // still promise `newBytes` from one that gives something else.
        return PatchIndex::Format(
            {{"a", Sha1(oldBytes), patchFile, static_cast<std::int64_t>(listedPatch.size()),
              Sha1(listedPatch), Sha1(newBytes)}});
    }
    // The same entry stands in the installed and the served manifest, which leaves "a" as the one
    // bundle to update.
    static inline const Bundle kGame{"hybridscripts", 1, "game"};
};

// What the server offers beside the release, and what it does with the launcher's requests.
struct Offer {
    std::optional<std::string> index;           // the index's text; nothing: none there
    std::optional<std::string> patch;           // the patch file's bytes; nothing: none there
    std::optional<std::string> signature = {};  // of the index
};

class PatchDownloadTest : public ::testing::Test {
protected:
    // A launch that holds version 1 of "a" and is offered version 2 with `offer`, which hands
    // off. With `keys`, the release is signed with them: its statement, its manifest and the
    // configured key.
    void Launch(const Offer& offer, const ContentSignature::KeyPair* keys = nullptr) {
        Serve(offer, keys);
        OpenMovie& movie = harness->Build();
        ASSERT_TRUE(harness->StepUntil(
            [&] { return movie.handedOff() || movie.goMessageBox->activeSelf(); }));
        ASSERT_TRUE(movie.handedOff()) << movie.lbContent->text;
    }
    // The harness of such a launch, not built yet. With `diskBytes`, its data folder is a small
    // disk of that size, or nothing is served when there can be none here (`disk` stays empty).
    void Serve(const Offer& offer, const ContentSignature::KeyPair* keys = nullptr,
               std::uintmax_t diskBytes = 0) {
        disk.reset();
        harness.emplace(TestPlayerOptions{.runtime = &runtime});
        if (diskBytes > 0 &&
            !(disk = testing::SmallDisk::Mount(harness->test().dataDir(), diskBytes))) {
            return;
        }
        std::string manifestSignature;
        if (keys != nullptr) {
            harness->test().config().content.public_key = {keys->publicKey};
            testing::TestRelease release;
            release.manifest = r.manifest;
            harness->ServeVersion(
                harness->domain(),
                testing::ServedRecord(release, keys->privateKey,
                                      harness->test().config().keys.server_values));
            manifestSignature = ContentSignature::Sign(r.manifest, keys->privateKey);
        } else {
            harness->ServeVersion(harness->domain(), R"({"minor": "1.14.223"})");
        }
        base = harness->ContentUrl(harness->domain(), "1.14.223");
        harness->WriteData("Bundles/assetinfo.bundle",
                           LauncherHarness::ManifestText({{"a", 1, r.oldBytes}, Release::kGame}));
        harness->WriteData("Bundles/a.bundle", r.oldBytes);
        harness->WriteData("Bundles/hybridscripts.bundle", "game");
        harness->ServeRelease(base, {{"a", 2, r.newBytes}, Release::kGame});
        if (!manifestSignature.empty()) {
            harness->http().On(base + "assetinfo.bundle.sig",
                               FakeHttpClient::Ok(manifestSignature));
        }
        if (offer.index) {
            harness->http().On(base + PatchIndex::kFileName, FakeHttpClient::Ok(*offer.index));
        }
        if (offer.signature) {
            harness->http().On(base + PatchIndex::kSignatureName,
                               FakeHttpClient::Ok(*offer.signature));
        }
        if (offer.patch) {
            harness->http().On(base + r.patchFile, FakeHttpClient::Ok(*offer.patch));
        }
    }
    std::size_t Requests(const std::string& file) {
        return harness->http().SentTo(base + file).size();
    }
    std::optional<std::string> Installed(const std::string& file) {
        return engine::Files::ReadAll(harness->test().Path("Bundles/" + file));
    }

    const Release r;
    engine::ScopedMemoryLog log;
    FakeRuntime runtime;
    std::optional<LauncherHarness> harness;
    std::unique_ptr<testing::SmallDisk> disk;  // unmounted before the harness's folder goes
    std::string base;
};

TEST_F(PatchDownloadTest, APatchReplacesTheDownloadAndEveryFailureFallsBackToTheWholeBundle) {
    std::string spoilt = r.patch;
    spoilt.back() ^= 0x01;  // in the checksum of what it gives
    std::string otherBytes = r.newBytes;
    // Byte 100 lies outside the replaced range, so this patch applies properly to the old bytes
    // but its result has another digest than the index lists.
    otherBytes[100] ^= 0x01;
    const std::string otherResult = MakePatch(r.oldBytes, otherBytes);
    struct Case {
        const char* name;
        Offer offer;
        bool patched;
        const char* logged;  // the one line that says why not
    };
    // The spoilt patch appears twice: against the good patch's index its own digest gives it away,
    // while listed with its real size and digest it gets as far as being applied.
    const std::vector<Case> cases = {
        {"patched", {r.Index(r.patch), r.patch}, true, nullptr},
        {"no index", {std::nullopt, r.patch}, false, "no patch index"},
        {"not an index", {"JWGame Version = 1|android|1\n", r.patch}, false, "not a patch index"},
        {"no patch file", {r.Index(r.patch), std::nullopt}, false, "not used ("},
        {"a patch of another digest", {r.Index(r.patch), spoilt}, false, "the patch has SHA-1"},
        {"a spoilt patch listed as it is", {r.Index(spoilt), spoilt}, false, "cannot apply"},
        {"a patch to other bytes",
         {r.Index(otherResult), otherResult},
         false,
         "the result has SHA-1"},
        {"a patch longer than listed", {r.Index(r.patch), r.patch + "more"}, false, "longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log outlives each launch, and the count of matching lines below must cover this case
        // alone.
        log->Clear();
        Launch(c.offer);

        // The installed bytes are the same on both routes; the number of requests for the whole
        // bundle shows which one was taken.
        EXPECT_EQ(Installed("a.bundle"), r.newBytes);
        EXPECT_EQ(Installed("assetinfo.bundle"), r.manifest);
        EXPECT_EQ(Requests("a.bundle"), c.patched ? 0u : 1u);
        if (c.logged != nullptr) {
            std::size_t lines = 0;
            for (const auto& line : log->Lines()) {
                // Adds one for a line that holds the text, however often it occurs in it.
                lines += line.text.find(c.logged) != std::string::npos;
            }
            EXPECT_EQ(lines, 1u) << "the line with \"" << c.logged << "\"";
        }
        // The full listing is compared, so a patch, index or partial file left behind would fail
        // the case.
        EXPECT_EQ(harness->BundleFiles(),
                  (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "digests.cache",
                                            "hybridscripts.bundle"}));
    }
}

TEST_F(PatchDownloadTest, WithAKeyOnlyAnIndexSignedByItCounts) {
    const ContentSignature::KeyPair keys = ContentSignature::GenerateKeyPair();
    const ContentSignature::KeyPair other = ContentSignature::GenerateKeyPair();
    const std::string index = r.Index(r.patch);
    struct Case {
        const char* name;
        std::optional<std::string> signature;
        bool patched;
    };
    // The last row uses the right key on the index plus a newline, so a valid signature of other
    // bytes must not count.
    const std::vector<Case> cases = {
        {"signed by the key", ContentSignature::Sign(index, keys.privateKey), true},
        {"unsigned", std::nullopt, false},
        {"signed by another key", ContentSignature::Sign(index, other.privateKey), false},
        {"the signature of other bytes", ContentSignature::Sign(index + "\n", keys.privateKey),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        // The manifest is signed with `keys` in every row, which leaves the index's signature as
        // the only difference.
        Launch({index, r.patch, c.signature}, &keys);

        EXPECT_EQ(Installed("a.bundle"), r.newBytes);
        // With the index refused, the patch file must not even be requested.
        EXPECT_EQ(Requests(r.patchFile), c.patched ? 1u : 0u);
        EXPECT_EQ(Requests("a.bundle"), c.patched ? 0u : 1u);
        EXPECT_EQ(log->Contains(LogLevel::Warning, "refused the patch index"), !c.patched);
    }
}

TEST_F(PatchDownloadTest, TheDownloadPhaseCountsThePatchBytesNotTheBundles) {
    engine::TraceRecorder trace;
    engine::TraceRecorder::Install(&trace);
    Launch({r.Index(r.patch), r.patch});
    // The recorder is a local, so it is uninstalled before the test can leave its scope.
    engine::TraceRecorder::Install(nullptr);

    std::optional<engine::TraceRecorder::Counts> counts;
    for (const auto& event : trace.Events()) {
        if (event.name == "downloads") {
            // Each match overwrites the one before, so the last "downloads" event is the one
            // checked.
            counts = event.counts;
        }
    }
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->front(), (std::pair<std::string, std::int64_t>{
                                   "bytes", static_cast<std::int64_t>(r.patch.size())}));
}

TEST_F(PatchDownloadTest, ALargeBundleAsksFirstByItsListedSizeWhateverItsPatchWeighs) {
    // The manifest lists "a" at 45 MiB; its patch is a few hundred bytes.
    Serve({r.Index(r.patch), r.patch});
    std::string manifest = r.manifest;
    const std::string size = ":" + std::to_string(r.newBytes.size()) + "\n";
    manifest.replace(manifest.find(size), size.size(), ":47185920\n");
    harness->http().On(base + "assetinfo.bundle", FakeHttpClient::Ok(manifest));
    OpenMovie& movie = harness->Build();
    ASSERT_TRUE(harness->StepUntil([&] {
        return movie.goMessageBox->activeSelf() || Requests(r.patchFile) + Requests("a.bundle") > 0;
    }));

    EXPECT_TRUE(movie.goFull->activeSelf());
    EXPECT_NE(movie.lbContent->text.find("需要下载45M 更新文件"), std::string::npos)
        << movie.lbContent->text;
    EXPECT_EQ(Requests(r.patchFile) + Requests("a.bundle"), 0u);
    movie.OnClickCancel();
    EXPECT_EQ(harness->player().exitCode(), kExitDownloadDeclined);
    EXPECT_EQ(Installed("a.bundle"), r.oldBytes);
}

TEST_F(PatchDownloadTest, APatchWhoseResultFindsNoRoomEndsThePassAsAFullDiskDoes) {
    // Too little room from the start: the result's listed size counts, not the patch's, and
    // nothing is fetched.
    Serve({r.Index(r.patch), r.patch}, nullptr, 1 << 20);
    if (!disk) {
        GTEST_SKIP() << testing::kNoSmallDisk;
    }
    disk->Fill(r.newBytes.size() / 2);
    OpenMovie& first = harness->Build();
    ASSERT_TRUE(harness->StepUntil([&] { return first.goMessageBox->activeSelf(); }));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "no space for the download"));
    EXPECT_EQ(Requests(r.patchFile) + Requests("a.bundle"), 0u);
    EXPECT_EQ(Installed("a.bundle"), r.oldBytes);

    // Room at the start, and none left once the patch is in: the pass ends there, without the
    // whole bundle's download, which could not fit either.
    log->Clear();
    Serve({r.Index(r.patch), std::nullopt}, nullptr, 1 << 20);
    ASSERT_TRUE(disk);
    FakeHttpClient::Response held = FakeHttpClient::Ok(r.patch);
    held.hold = true;
    harness->http().On(base + r.patchFile, held);
    OpenMovie& second = harness->Build();
    ASSERT_TRUE(harness->StepUntil([&] { return Requests(r.patchFile) > 0; }));
    disk->Fill(r.newBytes.size() / 2);
    harness->http().Release(base + r.patchFile);
    ASSERT_TRUE(harness->StepUntil([&] { return second.goMessageBox->activeSelf(); }));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "no space left to write"));
    EXPECT_FALSE(log->Contains(LogLevel::Warning, "downloading the whole bundle"));
    EXPECT_EQ(Requests("a.bundle"), 0u);
    EXPECT_EQ(Installed("a.bundle"), r.oldBytes);
    disk->Unfill();
    EXPECT_EQ(harness->BundleFiles(),
              (std::vector<std::string>{"a.bundle", "assetinfo.bundle", "digests.cache",
                                        "hybridscripts.bundle"}));
}

}  // namespace
}  // namespace tavelo
