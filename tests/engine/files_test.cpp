/*
 * Checks file access on a real disk: atomic replacement, reading, and the probe that says why a
 * folder cannot be used. Each test works in its own temporary folder and lists it afterwards, so a
 * forgotten temporary file shows up as an extra name. Failures are made with real obstacles, such
 * as a folder in the way, a locked folder, another user's folder and a full file system. Where the
 * machine does not allow such an obstacle, some checks are skipped.
 */
#include "tavelo/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace tavelo::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sorted because a directory iterator gives its entries in no fixed order. Hidden files are listed
// too, so a leftover temporary file cannot go unseen.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, WriteAtomicReplacesTheWholeFileAndLeavesNothingBehind) {
    testing::TempDir dir;
    std::string target = dir.path() + "/assetinfo.bundle";
    Files::WriteAtomic(target, "old manifest, longer than the new one");
    // The length is given because the text holds a zero byte: 3 + 1 + 8 = 12. Built from the
    // pointer alone, the string would end after "new".
    const std::string bytes("new\0manifest", 12);
    Files::WriteAtomic(target, bytes);
    EXPECT_EQ(Files::ReadAll(target), bytes);
    EXPECT_THAT(Names(dir.path()), ElementsAre("assetinfo.bundle"));
    // A rename carries over the mode of the temporary file, so a private mode such as 0600 would
    // stay on the target and show here.
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // readable like any other file the app writes
}

TEST(Files, AFailedWriteLeavesTheTargetAsItWas) {
    testing::TempDir dir;
    try {
        Files::WriteAtomic(dir.path() + "/no/such/folder/file", "x");
        FAIL() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(dir.path() + "/no/such/folder/file"));
    }
    // A folder in the way of the rename.
    fs::create_directory(dir.path() + "/taken");
    // A file cannot be renamed over a folder, so this fails after the content has been written.
    // The listing below shows that the temporary file was removed all the same.
    EXPECT_THROW(Files::WriteAtomic(dir.path() + "/taken", "x"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir.path() + "/taken"));
    EXPECT_THAT(Names(dir.path()), ElementsAre("taken"));
    // A folder that cannot be written, even by root.
    const std::string target = dir.Write("locked/settings", "old");
    {
        // The inner scope lifts the lock before the checks and before the temporary folder is
        // cleaned up.
        testing::ReadOnly locked(dir.path() + "/locked");
        EXPECT_THROW(Files::WriteAtomic(target, "new"), std::runtime_error);
    }
    EXPECT_EQ(Files::ReadAll(target), "old");
    EXPECT_THAT(Names(dir.path() + "/locked"), ElementsAre("settings"));
}

TEST(Files, AnAtomicFileAppearsOnlyWhenCommitted) {
    testing::TempDir dir;
    std::string target = dir.Write("hybridscripts.bundle", "old");
    {
        AtomicFile file(target);
        file.Write("part one, ");
        file.Write("part two");
        EXPECT_EQ(Files::ReadAll(target), "old");
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
        // The temporary file has to sit beside its target, since a rename does not work across
        // file systems.
        EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), fs::path(dir.path()));
    }  // dropped without a commit
    EXPECT_EQ(Files::ReadAll(target), "old");
    EXPECT_THAT(Names(dir.path()), ElementsAre("hybridscripts.bundle"));

    // The same writes again, this time committed. The new content appears under the old name, and
    // a later Write is refused as a misuse by the caller, hence logic_error rather than
    // runtime_error.
    AtomicFile file(target);
    file.Write("part one, ");
    file.Write("part two");
    file.Commit();
    EXPECT_EQ(Files::ReadAll(target), "part one, part two");
    EXPECT_THROW(file.Write("more"), std::logic_error);
    EXPECT_THAT(Names(dir.path()), ElementsAre("hybridscripts.bundle"));
}

TEST(Files, ReadAllAndTextAssetsReadOnlyRegularFiles) {
    testing::TempDir dir;
    Files files(dir.path() + "/data", dir.path() + "/package", dir.path() + "/assets");
    dir.Write("assets/Config/LocalizeText4.txt", "20000020\t提示\n");
    // A folder that bears the name of a text asset: the name alone would match, so the kind of
    // entry has to be checked as well.
    fs::create_directories(dir.path() + "/assets/Config/Folder.txt");
    EXPECT_EQ(files.LoadTextAsset("Config/LocalizeText4"), "20000020\t提示\n");
    EXPECT_EQ(files.LoadTextAsset("Config/LocalizeText9"), std::nullopt);
    EXPECT_EQ(files.LoadTextAsset("Config/Folder"), std::nullopt);
    EXPECT_EQ(Files::ReadAll(dir.path() + "/missing"), std::nullopt);
    EXPECT_EQ(Files::ReadAll(dir.path() + "/assets"), std::nullopt);
    // An empty file gives an empty text and not nullopt, so callers can tell it from a missing
    // one.
    EXPECT_EQ(Files::ReadAll(dir.Write("empty", "")), "");
    EXPECT_TRUE(Files::IsRegularFile(dir.path() + "/empty"));
    EXPECT_FALSE(Files::IsRegularFile(dir.path() + "/assets"));
}

// What the app does in its data folder, tried at once: a folder it cannot make, list or write
// is said with the reason, and the try leaves nothing behind.
TEST(Files, FolderProblemSaysWhyTheAppCannotKeepItsFilesInAFolder) {
    testing::TempDir dir;
    // An empty answer means the folder is usable. The probe makes missing parents and leaves the
    // folder in place, but nothing in it.
    EXPECT_EQ(Files::FolderProblem(dir.path() + "/made/with/parents"), "");
    EXPECT_TRUE(fs::is_directory(dir.path() + "/made/with/parents"));
    EXPECT_THAT(Names(dir.path() + "/made/with/parents"), ::testing::IsEmpty());
    dir.Write("file", "");
    EXPECT_EQ(Files::FolderProblem(dir.path() + "/file"), "is a file, not a folder");
    EXPECT_EQ(Files::FolderProblem(dir.path() + "/file/data"),
              "cannot be reached: Not a directory");
    if (testing::ReadOnly::Possible()) {
        fs::create_directory(dir.path() + "/locked");
        testing::ReadOnly locked(dir.path() + "/locked");
        EXPECT_THAT(Files::FolderProblem(dir.path() + "/locked"), HasSubstr("cannot be written: "));
        EXPECT_THAT(Files::FolderProblem(dir.path() + "/locked/data"),
                    HasSubstr("cannot be created: "));
    }
    // A folder of another user's that this one may not list.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::create_directory(dir.path() + "/private");
    // Others get no rights at all on this folder, while its parent stays open to them, so the
    // other user reaches it and then fails to list it.
    fs::permissions(dir.path() + "/private", fs::perms::owner_write | fs::perms::owner_exec);
    const auto unreadable =
        testing::AsAnotherUser([&] { return Files::FolderProblem(dir.path() + "/private"); });
    // Comes before the skip, which returns from the test: the owner needs the rights back for the
    // folder to be cleaned up.
    fs::permissions(dir.path() + "/private", fs::perms::owner_all);
    if (!unreadable) {
        GTEST_SKIP() << testing::kNoOtherUser;
    }
    EXPECT_EQ(*unreadable, "cannot be read: Permission denied");
}

// A disk that is full is no reason to refuse a folder: a launch that needs no download starts,
// and one that does says "no space" where the download does not fit.
TEST(Files, FolderProblemTakesAFullDiskForAUsableFolder) {
    testing::TempDir dir;
    // A small tmpfs in a mount namespace of a child process's own, its bytes and its files filled
    // to the last.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The new namespace and the private propagation keep the mount away from the rest of the
        // machine. The two inodes are the mount's root and the filler file, so no third entry can
        // be made. Exit code 77 tells the parent that the setup was not possible.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") != 0) {
            ::_exit(77);
        }
        {
            std::ofstream filler(dir.path() + "/filler", std::ios::binary);
            const std::string block(4096, 'f');
            // The flush brings a failed write to light at once instead of leaving it in the
            // buffer. At 4 KiB a block, 64 KiB hold 16 blocks, so the loop ends at the next one.
            while (filler.write(block.data(), block.size()).flush()) {
            }
        }
        std::ofstream more(dir.path() + "/more");
        more << "x" << std::flush;
        ::_exit(more ? 2 : Files::FolderProblem(dir.path()).empty() ? 0 : 1);
    }
    // The child reports by exit code: 77 for no setup, 2 for a disk that still took a file, 1 for
    // a folder refused, 0 for one accepted. It leaves through _exit, so it does not run the
    // destructors of the parent's objects it has copies of.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 77) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
    }
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_NE(WEXITSTATUS(raw), 2) << "the disk did not fill";
    EXPECT_EQ(WEXITSTATUS(raw), 0) << "a full disk was taken for a folder that cannot be written";
}

}  // namespace
}  // namespace tavelo::engine
