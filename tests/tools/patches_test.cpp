// The patches that content build writes beside a release, from the releases before it.
#include "tools/content/patches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/content_signature.h"
#include "common/utility.h"
#include "launcher/bundle_patch.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

// Releases 1.14.1 to 1.14.3 under one root: "a" changes a little in each, "b" is rewritten
// whole in 1.14.2, "c" never changes.
class PatchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // replace changes the string in place and returns it, and a braced list is evaluated from
        // left to right. So the first release gets the original, the second has "edit" at 100, and
        // the third has "edit" and also "more" at 150000. Both edits put four bytes over four, so
        // the size stays 200000. The b bundles of the last two releases come from equal arguments
        // and are equal.
        std::string a = RandomBytes(200'000, 1);
        const std::vector<std::vector<std::string>> releases = {
            {a, RandomBytes(50'000, 2)},
            {a.replace(100, 4, "edit"), RandomBytes(50'000, 3)},
            {a.replace(150'000, 4, "more"), RandomBytes(50'000, 3)},
        };
        for (std::size_t i = 0; i < releases.size(); ++i) {
            TempDir source;
            source.Write("a.bundle", releases[i][0]);
            source.Write("b.bundle", releases[i][1]);
            source.Write("c.bundle", "the same in every release");
            // Each turn overwrites the list, so after the loop it describes 1.14.3, the release
            // that the tests write patches for.
            bundles = tools::BuildRelease(source.path(), out.path(), Version(i), "");
        }
    }
    // Counts from zero: Version(0) is 1.14.1 and Version(2) is 1.14.3. Folder takes the same
    // index.
    static std::string Version(std::size_t i) { return "1.14." + std::to_string(i + 1); }
    std::string Folder(std::size_t i) const { return tools::ReleaseFolder(out.path(), Version(i)); }

    TempDir out;
    std::vector<qx::AssetBundleInfo> bundles;  // of the last release
};

TEST_F(PatchesTest, OnlyChangedBundlesGetPatchesAndOnlySmallOnesAreKept) {
    std::vector<tools::PatchOutcome> heard;
    // Three earlier releases are asked for though just two exist, which is no error. The callback
    // hears of patches that are dropped as well, so it gets three outcomes while the returned
    // index has two entries.
    const std::vector<PatchIndex::Entry> index =
        tools::WritePatches(out.path(), Version(2), bundles, 3, "", BundlePatch::kDefaultLevel,
                            [&](const tools::PatchOutcome& outcome) { heard.push_back(outcome); });

    // "a" from both earlier contents; "b" from 1.14.1 only (1.14.2 holds its content already)
    // and not kept, since two unrelated random contents share nothing.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].fromVersion, "1.14.2");
    EXPECT_EQ(heard[1].fromVersion, "1.14.1");
    EXPECT_EQ(heard[2].entry.name, "b");
    EXPECT_FALSE(heard[2].kept);
    ASSERT_EQ(index.size(), 2u);
    const auto parsed =
        PatchIndex::Parse(engine::Files::ReadAll(Folder(2) + PatchIndex::kFileName).value());
    ASSERT_TRUE(parsed);
    // The index file must read back as the very entries that were returned, in the same order.
    EXPECT_EQ(parsed->entries(), index);
    for (const PatchIndex::Entry& entry : index) {
        SCOPED_TRACE(entry.file);
        EXPECT_EQ(entry.name, "a");
        // The field md5 is compared with SHA1File further down, so it holds a SHA-1 digest here. A
        // kept patch is at most half as large as the bundle it makes, so for 200000 bytes the
        // limit is 100000.
        EXPECT_EQ(entry.newDigest, bundles[0].md5);
        EXPECT_LE(entry.size * 2, bundles[0].size);
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(Folder(2) + entry.file)), entry.size);
        EXPECT_EQ(qx::Utility::SHA1File(Folder(2) + entry.file), entry.digest);
    }
    // Each patch turns its earlier content into the new one.
    const std::string result = out.path() + "/result";
    // The entries run from the nearest release backwards: index[1] starts from 1.14.1 and must be
    // applied to the bundle in Folder(0). Applied to another content it could not give the new
    // one.
    BundlePatch::Apply(Folder(0) + "a.bundle", Folder(2) + index[1].file, result,
                       static_cast<std::uint64_t>(bundles[0].size));
    EXPECT_EQ(qx::Utility::SHA1File(result), bundles[0].md5);
    // The empty key leaves the index unsigned, and no signature file is written.
    EXPECT_FALSE(fs::exists(Folder(2) + PatchIndex::kSignatureName));
}

TEST_F(PatchesTest, FewerReleasesOrNoneReplaceWhatAnEarlierBuildWrote) {
    // Leaves two patches in the folder for the next build to clear. With one earlier release, just
    // the patch from 1.14.2 may remain; the other would be a file that no index names.
    tools::WritePatches(out.path(), Version(2), bundles, 3, "", BundlePatch::kDefaultLevel);
    EXPECT_EQ(
        tools::WritePatches(out.path(), Version(2), bundles, 1, "", BundlePatch::kDefaultLevel)
            .size(),
        1u);
    std::vector<std::string> patches;
    for (const auto& file : fs::directory_iterator(Folder(2))) {
        if (file.path().extension() == ".patch") {
            patches.push_back(file.path().filename().string());
        }
    }
    EXPECT_EQ(patches.size(), 1u);

    // With no earlier releases the index goes as well as the patches, since an index left behind
    // would name files that are gone.
    EXPECT_TRUE(
        tools::WritePatches(out.path(), Version(2), bundles, 0, "", BundlePatch::kDefaultLevel)
            .empty());
    for (const auto& file : fs::directory_iterator(Folder(2))) {
        EXPECT_NE(file.path().extension(), ".patch");
    }
    EXPECT_FALSE(fs::exists(Folder(2) + PatchIndex::kFileName));
}

TEST_F(PatchesTest, ASignedReleaseSignsItsIndexWithTheSameKey) {
    // The signature is checked against the exact bytes of the index file. The second check, with
    // the public key of an unrelated pair, shows that verification depends on the key.
    const ContentSignature::KeyPair keys = ContentSignature::GenerateKeyPair();
    tools::WritePatches(out.path(), Version(2), bundles, 3, keys.privateKey,
                        BundlePatch::kDefaultLevel);
    const std::string index = engine::Files::ReadAll(Folder(2) + PatchIndex::kFileName).value();
    const std::string signature =
        engine::Files::ReadAll(Folder(2) + PatchIndex::kSignatureName).value();
    EXPECT_TRUE(ContentSignature::Verify(index, signature, keys.publicKey));
    EXPECT_FALSE(
        ContentSignature::Verify(index, signature, ContentSignature::GenerateKeyPair().publicKey));
}

}  // namespace
}  // namespace tavelo::testing
