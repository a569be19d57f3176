// Patches between two contents of a bundle, and the index that lists them.
#include "launcher/bundle_patch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/log.h"
#include "launcher/patch_index.h"
#include "support/random_bytes.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using testing::RandomBytes;

// A patch made from `before` to `after` and applied to `before` again.
struct Patched {
    std::uint64_t size;
    std::string result;
};

class BundlePatchTest : public ::testing::Test {
protected:
    Patched RoundTrip(const std::string& before, const std::string& after,
                      int level = BundlePatch::kDefaultLevel) {
        engine::Files::WriteAtomic(oldPath, before);
        engine::Files::WriteAtomic(newPath, after);
        const std::uint64_t size = BundlePatch::Make(oldPath, newPath, patchPath, level);
        BundlePatch::Apply(oldPath, patchPath, outPath, after.size());
        return {size, engine::Files::ReadAll(outPath).value_or("<missing>")};
    }

    // Declared before the paths because members are initialised in this order and the paths are
    // built from it.
    testing::TempDir dir;
    const std::string oldPath = dir.path() + "/old.bundle";
    const std::string newPath = dir.path() + "/new.bundle";
    const std::string patchPath = dir.path() + "/a.patch";
    const std::string outPath = dir.path() + "/a.bundle.download";
};

TEST_F(BundlePatchTest, EveryPairComesBackExactlyAndSharedBytesCostAlmostNothing) {
    const std::string base = RandomBytes(1 << 20, 1);
    std::string edited = base;
    for (std::size_t at = 1000; at < edited.size(); at += 100'000) {
        edited[at] ^= 0x5a;  // ten scattered changes
    }
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::uint64_t maxPatch;  // bytes
    };
    // Longer than the pieces in which a result is mapped back from its file, and referring back
    // to its own earlier pieces as well as to the old content.
    const std::string fresh = RandomBytes(1'500'000, 4);
    const std::string repeating = base + fresh + base.substr(0, 500'000) + fresh.substr(0, 1 << 20);
    const std::vector<Case> cases = {
        {"equal", base, base, 1024},
        {"longer than a piece, repeating itself", base, repeating, fresh.size() + 4096},
        {"from empty", "", base, base.size() + 1024},
        {"to empty", base, "", 1024},
        {"appended", base, base + RandomBytes(4096, 2), 4096 + 1024},
        {"truncated", base, base.substr(0, base.size() / 2), 1024},
        {"cut in the middle", base, base.substr(0, 300'000) + base.substr(400'000), 1024},
        {"scattered edits", base, edited, 2048},
        {"rewritten", base, RandomBytes(base.size(), 3), base.size() + 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Patched patched = RoundTrip(c.before, c.after);
        EXPECT_TRUE(patched.result == c.after);
        EXPECT_LE(patched.size, c.maxPatch);
    }
}

TEST_F(BundlePatchTest, APatchOfEveryLevelComesBackExactly) {
    // The low levels are made on the calling thread, the high ones by zstd's workers: either
    // way Apply takes the patch, and what the two share costs little.
    const std::string before = RandomBytes(300'000, 7);
    std::string after = before.substr(0, 100'000) + "an insertion" + before.substr(100'000);
    after.replace(250'000, 5, "edits");
    for (int level = BundlePatch::kMinLevel; level <= BundlePatch::kMaxLevel; ++level) {
        SCOPED_TRACE(level);
        const Patched patched = RoundTrip(before, after, level);
        EXPECT_TRUE(patched.result == after);
        EXPECT_LE(patched.size, 1024u);
    }
}

TEST_F(BundlePatchTest, TheHighLevelsFindWhatTheOldContentSharesAllAlongALargeBundle) {
    // At level 16 zstd's own match finder reaches a few MiB back, so the long-distance matcher
    // must find the runs that the new content shares with the old one, all along it: made in
    // jobs of a few MiB each, the patch of these 40 MiB with one edit took some 250 KiB.
    const std::string before = RandomBytes(40 << 20, 8);
    std::string after = before;
    after.replace(20 << 20, 5, "edits");
    const Patched patched = RoundTrip(before, after, 16);
    EXPECT_TRUE(patched.result == after);
    EXPECT_LE(patched.size, 16u << 10);
}

TEST_F(BundlePatchTest, ALevelOutsideTheRangeIsRefusedBeforeAnythingIsWritten) {
    engine::Files::WriteAtomic(oldPath, "old content");
    engine::Files::WriteAtomic(newPath, "new content");
    for (const int level : {BundlePatch::kMinLevel - 1, BundlePatch::kMaxLevel + 1, -3}) {
        SCOPED_TRACE(level);
        try {
            BundlePatch::Make(oldPath, newPath, patchPath, level);
            ADD_FAILURE() << "made a patch";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "patch level " + std::to_string(level) +
                                                 ": the levels are 1 (fastest) to 19 "
                                                 "(smallest patches)");
        }
        EXPECT_FALSE(std::filesystem::exists(patchPath));
    }
}

TEST_F(BundlePatchTest, ApplyRefusesWhatWouldNotGiveTheListedContent) {
    const std::string before = RandomBytes(300'000, 4);
    std::string after = before;
    after.replace(1000, 50, std::string(50, 'x'));
    engine::Files::WriteAtomic(oldPath, before);
    engine::Files::WriteAtomic(newPath, after);
    BundlePatch::Make(oldPath, newPath, patchPath);
    const std::string patch = engine::Files::ReadAll(patchPath).value();
    std::string spoilt = patch;
    spoilt[spoilt.size() / 2] ^= 0x01;

    struct Case {
        const char* name;
        std::string old;
        std::string patch;
        std::uint64_t size;
        bool refusedUnwritten;  // before a byte of the result is written
    };
    const std::vector<Case> cases = {
        {"other old content", RandomBytes(before.size(), 5), patch, after.size(), false},
        {"a spoilt byte", before, spoilt, after.size(), false},
        {"cut short", before, patch.substr(0, patch.size() - 10), after.size(), true},
        {"another listed size", before, patch, after.size() + 1, true},
        {"a smaller listed size", before, patch, after.size() - 1, true},
        {"not a patch", before, "not a patch at all", after.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Files::WriteAtomic(oldPath, c.old);
        engine::Files::WriteAtomic(patchPath, c.patch);
        std::filesystem::remove(outPath);
        EXPECT_THROW(BundlePatch::Apply(oldPath, patchPath, outPath, c.size), std::runtime_error);
        EXPECT_EQ(std::filesystem::exists(outPath), !c.refusedUnwritten);
    }
}

TEST_F(BundlePatchTest, AResultThatDoesNotFitTheDiskIsAnErrorOfItsOwnNotASignal) {
    const std::string before = RandomBytes(4 << 20, 6);
    std::string after = before;
    after.replace(1000, 5, "edits");
    engine::Files::WriteAtomic(oldPath, before);
    engine::Files::WriteAtomic(newPath, after);
    BundlePatch::Make(oldPath, newPath, patchPath);
    const std::string disk = dir.path() + "/disk";
    // In a child, so that a signal the apply may raise shows as that child's end.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto small = testing::SmallDisk::Mount(disk, 1 << 20);
        if (!small) {
            ::_exit(77);
        }
        try {
            BundlePatch::Apply(oldPath, patchPath, disk + "/a.bundle.download", after.size());
        } catch (const std::system_error& e) {
            ::_exit(e.code() == std::errc::no_space_on_device ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << testing::kNoSmallDisk;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: another error than a full disk, 3: not a system error, 4: no error at all";
}

TEST(PatchIndex, ReadsWhatItWritesAndSkipsLinesThatAreNoPatch) {
    const std::string a(40, 'A');
    const std::string b(40, 'B');
    const std::string c(40, 'C');
    // In each entry the second field is the content the patch starts from and the last is the
    // content it leads to; Find matches the name and these two.
    const std::vector<PatchIndex::Entry> entries = {
        {"ui", a, "ui." + a + ".patch", 120, b, c},
        {"ui", b, "ui." + b + ".patch", 90, a, c},
        {"map", a, "map." + a + ".patch", 7, b, c},
    };
    const std::optional<PatchIndex> index = PatchIndex::Parse(PatchIndex::Format(entries));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries().size(), 3u);
    EXPECT_EQ(*index->Find("ui", b, c), entries[1]);
    // No entry starts from c, although two "ui" entries lead to it.
    EXPECT_EQ(index->Find("ui", c, c), nullptr);
    EXPECT_EQ(index->Find("ui", a, b), nullptr);  // another result than the manifest's

    // Made only now, so the count below covers just the bad index.
    engine::ScopedMemoryLog log;
    // Each refused line differs from the good last line in one respect, so none can be refused for
    // another reason. The good one comes last to show that reading goes on after the others.
    const std::string bad =
        "tavelo patch index 1\n"
        "x:" +
        a + ":../x.patch:1:" + b + ":" + c + "\n" +      // a path
        "x:" + a + ":x.patch:0:" + b + ":" + c + "\n" +  // no bytes
        "x:abc:x.patch:1:" + b + ":" + c + "\n" +        // no digest
        "x:" + a + ":x.patch:1:" + b + "\n" +            // five fields
        "x:" + a + ":x.patch:1:" + b + ":" + c + "\n";
    const std::optional<PatchIndex> partly = PatchIndex::Parse(bad);
    ASSERT_TRUE(partly);
    ASSERT_EQ(partly->entries().size(), 1u);
    EXPECT_EQ(partly->entries()[0].file, "x.patch");
    EXPECT_EQ(log->Count(engine::LogLevel::Error), 4u);
    // A wrong first line refuses the whole text, here the header of a manifest, instead of giving
    // an index with no entries.
    EXPECT_FALSE(PatchIndex::Parse("JWGame Version = 1|android|1\n"));
}

}  // namespace
}  // namespace tavelo
