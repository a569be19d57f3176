// The data folder's lock: one holder at a time, across processes, gone with its holder.
#include "platform/desktop/data_folder_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "support/other_user.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The holder a second taker meets; 0 when the lock was free and taken.
pid_t HolderSeen(const std::string& folder) {
    try {
        DataFolderLock lock(folder);
        // The lock ends with this scope, so asking about a free folder leaves it free.
        return 0;
    } catch (const DataFolderBusy& e) {
        return e.holder();
    }
}

TEST(DataFolderLock, ASecondTakerHearsTheHoldersIdUntilTheLockIsLetGo) {
    testing::TempDir dir;
    // Held in an optional so that reset() can let the lock go in the middle of the test.
    std::optional<DataFolderLock> held(std::in_place, dir.path());
    // The second taker is in the same process and is refused all the same.
    EXPECT_EQ(HolderSeen(dir.path()), ::getpid());
    held.reset();
    EXPECT_EQ(HolderSeen(dir.path()), 0);
}

TEST(DataFolderLock, AWaitingTakerIsToldOnceAndGetsTheLockWhenItIsLetGo) {
    testing::TempDir dir;
    std::optional<DataFolderLock> held(std::in_place, dir.path());
    std::atomic<bool> taken{false};
    int notices = 0;
    pid_t told = 0;
    // The notice count and id are written by this thread and read only after join; the flag is
    // atomic because it is read while the thread runs.
    std::thread waiter([&] {
        DataFolderLock lock(dir.path(), true, [&](pid_t holder) {
            ++notices;
            told = holder;
        });
        taken = true;
    });
    // Time enough for a waiter that ignored the lock to set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken);
    held.reset();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(told, ::getpid());
}

TEST(DataFolderLock, AKilledHolderLeavesTheFolderFree) {
    testing::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DataFolderLock lock(dir.path());
        // Written only once the lock is held, so the parent's read returns no earlier.
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(HolderSeen(dir.path()), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL runs no destructor, so the end of the process alone must have released the lock.
    EXPECT_EQ(HolderSeen(dir.path()), 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The lock writes its holder's id only into the folder's own plain lock file: what a symbolic
// link or a second name (a hard link) points at stays as it was, and the folder is refused with
// what to do, never used without the lock.
TEST(DataFolderLock, ALockFileThatIsNotAPlainFileOfItsOwnIsRefusedAndWhatItNamesLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string& target, const std::string& lock)> make;
        const char* says;
    };
    const Case cases[] = {
        {"a symbolic link", [](auto& target, auto& lock) { fs::create_symlink(target, lock); },
         "is a symbolic link, which the lock never follows: remove it"},
        {"a hard link", [](auto& target, auto& lock) { fs::create_hard_link(target, lock); },
         "is also the name of another file (a hard link), which the lock never writes"},
        {"a folder", [](auto&, auto& lock) { fs::create_directory(lock); },
         "is not a plain file: move it out of the way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string target = dir.Write("precious", "kept as it is\n");
        const std::string folder = dir.path() + "/data";
        fs::create_directory(folder);
        const std::string lock = folder + "/" + DataFolderLock::kFileName;
        c.make(target, lock);
        try {
            DataFolderLock taken(folder);
            ADD_FAILURE() << "the lock was taken";
        } catch (const LockFileRefused& e) {
            EXPECT_THAT(e.what(), HasSubstr("the lock file " + lock + " " + c.says));
        }
        EXPECT_EQ(Files::ReadAll(target), "kept as it is\n");
    }
}

// A launch as root (sudo) leaves its lock file, which only root may open, in the player's own
// folder. A launch as the player refuses the folder, saying whose the file is and what to do:
// going on without the lock let two such launches use the folder at once.
TEST(DataFolderLock, AnotherUsersLockFileInAFolderThisUserMayWriteIsRefused) {
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string folder = dir.path() + "/data";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), testing::AnotherUserId(), static_cast<gid_t>(-1)), 0);
    const std::string lock = dir.Write("data/tavelo.lock", "4242\n");
    // Root's own file for another user; this user's own, unopenable, when the test is no root.
    ASSERT_EQ(::chmod(lock.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
    const std::string owner = ::getpwuid(::geteuid())->pw_name;

    const std::optional<std::string> said = testing::AsAnotherUser([&]() -> std::string {
        try {
            DataFolderLock taken(folder);
            return "taken";
        } catch (const std::exception& e) {
            return e.what();
        }
    });
    if (!said) {
        GTEST_SKIP() << testing::kNoOtherUser;
    }
    EXPECT_THAT(*said, HasSubstr("the lock file " + lock + " belongs to " + owner));
    EXPECT_THAT(*said, HasSubstr("give the folder back to this user (sudo chown -R "));
    ::chmod(lock.c_str(), 0600);
    EXPECT_EQ(Files::ReadAll(lock), "4242\n");
}

}  // namespace
}  // namespace tavelo::engine
