// The data folder's lock on a desktop: flock(2) on "tavelo.lock", with the holder's id inside.
#include "platform/desktop/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

DataFolderBusy::DataFolderBusy(const std::string& folder, pid_t holder)
    : std::runtime_error(
          "the data folder " + folder + " is in use by " +
          (holder > 0 ? "process " + std::to_string(holder) : std::string("another process"))),
      holder_(holder) {}

DataFolderLock::DataFolderLock(const std::string& folder, bool wait,
                               const std::function<void(pid_t holder)>& onWait) {
    const std::string path = folder + "/" + kFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A folder this process cannot write: it changes nothing there, so it locks an existing
        // lock file for reading, or goes without when there is none.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            return;
        }
    }
    if (fd_ < 0) {
        Fail("cannot open the lock file " + path);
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
