#pragma once
// The exclusive lock of an app data folder: one process at a time reads and writes a folder
// (its bundles, domain files, settings store, log), so two launches never fetch into the same
// files at once.
//
// The lock is an flock(2) on the file "tavelo.lock" in the folder, which holds the decimal id of
// the process that has it. The system lets go of it however that process ends, a kill
// included; the file itself stays. The lock file is taken only as a plain file of its own: a
// symbolic link is never followed and a second name of another file never written, so neither
// can make the lock truncate what it names. A folder that the process cannot write is locked
// through its existing lock file, or not at all when it has none: the process changes nothing
// there. Not for use by two threads of one process on one folder.
#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tavelo::engine {

// Another process holds the folder. `holder()` is its process id, or 0 when it has not written
// it yet (it took the lock a moment ago).
class DataFolderBusy : public std::runtime_error {
public:
    DataFolderBusy(const std::string& folder, pid_t holder);
    pid_t holder() const { return holder_; }

private:
    pid_t holder_;
};

// The folder's lock file cannot be taken: it is a symbolic link, not a plain file, or another
// user's that this one cannot open (a launch as root leaves one). Skipping it would let two
// processes use the folder at once, so the folder is not used; the message says what to do.
class LockFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DataFolderLock {
public:
    static constexpr const char* kFileName = "tavelo.lock";

    // Takes the lock of `folder`, which must exist. When another process holds it: throws
    // DataFolderBusy, or with `wait` calls `onWait` once with the holder's id (0 when not yet
    // known) and blocks until it is free. Throws LockFileRefused for a lock file that is not
    // a plain file of its own or that this user cannot open in a folder it may write, and
    // std::system_error when the lock file cannot be opened or locked otherwise.
    explicit DataFolderLock(const std::string& folder, bool wait = false,
                            const std::function<void(pid_t holder)>& onWait = nullptr);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Whether `folder` has ever been locked: its lock file is there.
    static bool EverLocked(const std::string& folder);

private:
    int fd_ = -1;
};

}  // namespace tavelo::engine
