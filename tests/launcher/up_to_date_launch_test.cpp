// The launch that finds its content up to date: it asks for everything the next step needs as
// soon as the address is known, rewrites nothing, and does not look through a settled folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/content_signature.h"
#include "engine/log.h"
#include "launcher/content_folder.h"
#include "launcher/fake_runtime.h"
#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/launcher_harness.h"
#include "support/signed_release.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using testing::FakeHttpClient;
using testing::FakeRuntime;
using testing::LauncherHarness;
using testing::TestPlayerOptions;
using Bundles = std::vector<LauncherHarness::Bundle>;

const Bundles kRelease{{"a", 2, "bundle a"}, {"hybridscripts", 2, "game"}};
const std::string kContent = "http://cdn1.test/release/1.14.223/android/";

// A launcher offered release 1.14.223 of kRelease on kContent, signed with `key` when given.
struct Offered {
    explicit Offered(const ContentSignature::KeyPair* key = nullptr) {
        testing::TestRelease release;
        release.record = {{"minor", "1.14.223"},
                          {"domains", {{"clientResource", "http://cdn1.test"}}}};
        release.manifest = manifest;
        auto& config = harness.test().config();
        if (key != nullptr) {
            config.content.public_key = {key->publicKey};
            harness.http().On(
                kContent + ContentFolder::kSignatureName,
                FakeHttpClient::Ok(ContentSignature::Sign(manifest, key->privateKey)));
        }
        harness.ServeVersion(
            harness.domain(),
            testing::ServedRecord(release, key ? key->privateKey : "", config.keys.server_values));
        harness.ServeRelease(kContent, kRelease);
    }
    // The release installed as the server offers it.
    void Install() {
        harness.WriteData("Bundles/assetinfo.bundle", manifest);
        for (const LauncherHarness::Bundle& b : kRelease) {
            harness.WriteData("Bundles/" + b.name + ".bundle", b.bytes);
        }
    }
    std::string Path(const std::string& file) { return harness.test().Path("Bundles/" + file); }
    // What tells a file from another written in its place.
    ino_t Inode(const std::string& file) {
        struct stat info {};
        return ::stat(Path(file).c_str(), &info) == 0 ? info.st_ino : 0;
    }
    bool HandOff() {
        return harness.StepUntil([&] {
            return harness.movie().handedOff() || harness.movie().goMessageBox->activeSelf();
        }) && harness.movie().handedOff();
    }

    const std::string manifest = LauncherHarness::ManifestText(kRelease);
    engine::ScopedMemoryLog log;
    FakeRuntime runtime;
    LauncherHarness harness{TestPlayerOptions{.runtime = &runtime}};
};

TEST(UpToDateLaunch, TheSignatureIsAskedForWithTheManifest) {
    const ContentSignature::KeyPair key = ContentSignature::GenerateKeyPair();
    Offered w(&key);
    FakeHttpClient::Response held = FakeHttpClient::Ok(w.manifest);
    held.hold = true;
    w.harness.http().On(kContent + ContentFolder::kManifestName, held);
    w.harness.Build();
    ASSERT_TRUE(w.harness.StepUntil(
        [&] { return !w.harness.http().SentTo(kContent + ContentFolder::kManifestName).empty(); }));

    EXPECT_EQ(w.harness.http().SentTo(kContent + ContentFolder::kSignatureName).size(), 1u);
    w.harness.http().Release(kContent + ContentFolder::kManifestName);
    EXPECT_TRUE(w.HandOff()) << w.harness.movie().endReason();
    EXPECT_EQ(w.harness.http().SentTo(kContent + ContentFolder::kSignatureName).size(), 1u);
}

// Signed or not, the installed manifest and its signature stay the files they were; the folder,
// settled before, is taken at its word and not looked through (a leftover would stay), and
// stays settled.
TEST(UpToDateLaunch, NothingIsWrittenAgainAndASettledFolderIsNotLookedThrough) {
    const ContentSignature::KeyPair key = ContentSignature::GenerateKeyPair();
    for (const ContentSignature::KeyPair* signer :
         {static_cast<const ContentSignature::KeyPair*>(nullptr), &key}) {
        SCOPED_TRACE(signer ? "signed" : "unsigned");
        Offered w(signer);
        w.Install();
        if (signer) {
            w.harness.WriteData("Bundles/assetinfo.bundle.sig",
                                ContentSignature::Sign(w.manifest, signer->privateKey));
        }
        w.harness.WriteData(std::string("Bundles/") + ContentFolder::kSettledName, "");
        w.harness.WriteData("Bundles/a.bundle.tmp-Q1w2E3", "not looked for");
        const ino_t manifest = w.Inode(ContentFolder::kManifestName);
        const ino_t signature = w.Inode(ContentFolder::kSignatureName);
        w.harness.Build();
        ASSERT_TRUE(w.HandOff()) << w.harness.movie().endReason();

        EXPECT_EQ(w.Inode(ContentFolder::kManifestName), manifest);
        EXPECT_EQ(w.Inode(ContentFolder::kSignatureName), signature);
        EXPECT_TRUE(engine::Files::IsRegularFile(w.Path(ContentFolder::kSettledName)));
        EXPECT_TRUE(engine::Files::IsRegularFile(w.Path("a.bundle.tmp-Q1w2E3")));
        EXPECT_EQ(w.runtime.started, std::vector<std::string>{"game"});
    }
}

// A write cut off by a kill is looked for by the next launch only when the folder is not
// settled: the mark goes before the launch's first write and comes back with the hand-off.
TEST(UpToDateLaunch, ALaunchThatWritesUnsettlesTheFolderFirstAndSettlesItAtTheHandOff) {
    Offered w;
    w.harness.WriteData(std::string("Bundles/") + ContentFolder::kSettledName, "");
    FakeHttpClient::Response held = FakeHttpClient::Ok("bundle a");
    held.hold = true;
    w.harness.http().On(kContent + "a.bundle", held);
    w.harness.Build();
    ASSERT_TRUE(w.harness.StepUntil(
        [&] { return !w.harness.http().SentTo(kContent + "a.bundle").empty(); }));
    EXPECT_FALSE(engine::Files::IsRegularFile(w.Path(ContentFolder::kSettledName)));

    w.harness.http().Release(kContent + "a.bundle");
    ASSERT_TRUE(w.HandOff()) << w.harness.movie().endReason();
    EXPECT_TRUE(engine::Files::IsRegularFile(w.Path(ContentFolder::kSettledName)));
}

// The hand-off checks the game against the manifest entries that the comparison parsed; the
// installed file is not read again (here it is altered behind the launch's back meanwhile).
TEST(UpToDateLaunch, TheHandOffChecksTheGameAgainstTheManifestTheComparisonParsed) {
    Offered w;
    w.Install();
    w.harness.Build();
    ASSERT_TRUE(w.harness.StepUntil(
        [&] { return !w.harness.http().SentTo(kContent + ContentFolder::kManifestName).empty(); }));
    w.harness.WriteData(
        "Bundles/assetinfo.bundle",
        LauncherHarness::ManifestText({{"a", 2, "bundle a"}, {"hybridscripts", 2, "other"}}));
    ASSERT_TRUE(w.HandOff()) << w.harness.movie().endReason();
    EXPECT_EQ(w.runtime.started, std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace tavelo
