// The data folder's lock on a desktop: flock(2) on "tavelo.lock", with the holder's id inside.
#include "platform/desktop/data_folder_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "tavelo/files.h"

namespace tavelo::engine {
namespace {

// The process id written in the lock file, or 0 when there is none yet.
pid_t HolderOf(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    pid_t holder = 0;
    if (n > 0) {
        std::from_chars(text, text + n, holder);
    }
    return holder > 0 ? holder : 0;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The name of user `uid`, or its number when it has none.
std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

// Whether this process may make and remove files in `folder`.
bool MayWrite(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Why the entry at `path`, as `info` tells of it, is no lock file to take; "" for a plain file
// with no other name.
std::string NotALockFile(const std::string& path, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return "the lock file " + path +
               " is a symbolic link, which the lock never follows: remove it (rm " + path + ")";
    }
    if (!S_ISREG(info.st_mode)) {
        return "the lock file " + path + " is not a plain file: move it out of the way";
    }
    if (info.st_nlink != 1) {
        return "the lock file " + path +
               " is also the name of another file (a hard link), which the lock never writes: "
               "remove it (rm " +
               path + ")";
    }
    return "";
}

// Why the lock file at `path`, which this process could not open for writing (`error`) in
// `folder`, a folder it may write, is not taken; "" when the error has another cause.
std::string WhyRefused(const std::string& folder, const std::string& path, int error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "";
    }
    if (std::string why = NotALockFile(path, info); !why.empty()) {
        return why;
    }
    if (error != EACCES && error != EPERM) {
        return "";
    }
    const std::string owner = UserName(info.st_uid);
    const std::string user = UserName(::geteuid());
    return "the lock file " + path + " belongs to " + owner + " and this user (" + user +
           ") cannot open it: a process run as " + owner +
           " made it and may have left more of its files there; once none runs there, give the "
           "folder back to this user (sudo chown -R " +
           user + " " + folder + ")";
}

}  // namespace

DataFolderBusy::DataFolderBusy(const std::string& folder, pid_t holder)
    : std::runtime_error(
          "the data folder " + folder + " is in use by " +
          (holder > 0 ? "process " + std::to_string(holder) : std::string("another process"))),
      holder_(holder) {}

DataFolderLock::DataFolderLock(const std::string& folder, bool wait,
                               const std::function<void(pid_t holder)>& onWait) {
    const std::string path = folder + "/" + kFileName;
    // Never through a symbolic link; a pipe in its place is not waited on.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && !MayWrite(folder)) {
        // A folder this process cannot write: it changes nothing there, so it locks an existing
        // lock file for reading, or goes without when there is none.
        fd_ = ::open(path.c_str(), O_RDONLY | kFlags);
        if (fd_ < 0) {
            return;
        }
    }
    if (fd_ < 0) {
        const int error = errno;
        if (std::string why = WhyRefused(folder, path, error); !why.empty()) {
            throw LockFileRefused(why);
        }
        errno = error;
        Fail("cannot open the lock file " + path);
    }
    // What it opened is the lock file only as a plain file with no other name: the id written
    // below must not land in a file that a hard link makes the lock file's.
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        errno = error;
        Fail("cannot read the lock file " + path);
    }
    if (std::string why = NotALockFile(path, info); !why.empty()) {
        ::close(fd_);
        fd_ = -1;
        throw LockFileRefused(why);
    }
    int taken = ::flock(fd_, LOCK_EX | LOCK_NB);
    if (taken != 0 && errno == EWOULDBLOCK) {
        const pid_t holder = HolderOf(fd_);
        if (!wait) {
            ::close(fd_);
            throw DataFolderBusy(folder, holder);
        }
        if (onWait) {
            onWait(holder);
        }
        do {
            taken = ::flock(fd_, LOCK_EX);
        } while (taken != 0 && errno == EINTR);
    }
    if (taken != 0) {
        const int error = errno;
        ::close(fd_);
        errno = error;
        Fail("cannot lock " + path);
    }
    // The id goes in only once the lock is held, so a reader never sees a former holder's.
    // Should it not go in, only the id that a second process prints is missing.
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd_, id.data(), id.size(), 0);
    }
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool DataFolderLock::EverLocked(const std::string& folder) {
    return Files::IsRegularFile(folder + "/" + kFileName);
}

}  // namespace tavelo::engine
