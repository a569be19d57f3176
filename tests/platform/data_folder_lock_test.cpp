// The data folder's lock: one holder at a time, across processes, gone with its holder.
#include "platform/desktop/data_folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace tavelo::engine {
namespace {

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

}  // namespace
}  // namespace tavelo::engine
