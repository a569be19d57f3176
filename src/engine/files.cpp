/*
 * Reads, replaces and appends to files through POSIX calls, and checks that a folder can be used.
 * Reading reports failure as an empty optional, while writing throws with the system's error text.
 * A whole-file write goes to a temporary file beside the target, which Commit flushes and renames
 * over it, so readers see either the old content or the new. Until that rename the target is
 * untouched, and destroying the AtomicFile removes the temporary.
 */
#include "tavelo/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tavelo::engine {
namespace fs = std::filesystem;

namespace {

// Reads errno, so call it before any other system call can overwrite the value.
std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// A rename is only durable once its folder is flushed too. For "data/a.json" that is "data", for a
// bare "a.json" the current folder. Failures are ignored, as the rename itself has already
// succeeded.
void SyncFolderOf(const std::string& path) {
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("cannot write", path);
        }
        // write may take fewer bytes than offered: if 4 of 10 go out, the next round offers the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

Files::Files(std::string persistentDataPath, std::string packagePath, std::string assetsPath)
    : persistent_(std::move(persistentDataPath)),
      package_(std::move(packagePath)),
      assets_(std::move(assetsPath)) {}

std::optional<std::string> Files::LoadTextAsset(const std::string& name) const {
    return ReadText((fs::path(assets_) / (name + ".txt")).string());
}

bool Files::IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Returns an empty text for a usable folder, else a phrase to put after its name. It tries the
// real operations in turn: create, list, then make a file.
std::string Files::FolderProblem(const std::string& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A missing folder is no problem yet, as it is created below.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return "cannot be reached: " + ec.message();
    }
    if (fs::exists(status) && !fs::is_directory(status)) {
        return "is a file, not a folder";
    }
    fs::create_directories(folder, ec);
    if (ec) {
        return "cannot be created: " + ec.message();
    }
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    ::closedir(listing);
    std::string probe = (fs::path(folder) / ".tavelo-probe-XXXXXX").string();
    // mkstemp fills in the X's within `probe` itself, so the unlink below removes the file that
    // was really created.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        // A full disk or used-up quota doesn't count against the folder, whose permissions are
        // fine.
        return errno == ENOSPC || errno == EDQUOT
                   ? ""
                   : std::string("cannot be written: ") + std::strerror(errno);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return "";
}

std::optional<std::string> Files::ReadAll(const std::string& path) {
    // Not blocking, so that a pipe in the file's place is refused rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    // Read into a text of the file's size, then on to the end in case it grew meanwhile: one
    // allocation and no copy for manifests and caches of megabytes.
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // The spare byte leaves room for the read that finds the end: a 100-byte file fills 100 of
        // 101, and the next read returns 0 without any doubling. An empty file gives an empty
        // text, not nullopt.
        bytes.emplace(static_cast<std::size_t>(info.st_size) + 1, '\0');
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes->size()) {
                bytes->resize(bytes->size() * 2);
            }
            const ssize_t got = ::read(fd, bytes->data() + filled, bytes->size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                // A failed read drops what came before it, so callers never take part of a file
                // for the whole.
                bytes.reset();
                break;
            }
            if (got == 0) {
                bytes->resize(filled);
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string> Files::ReadText(const std::string& path) {
    std::optional<std::string> text = ReadAll(path);
    // Drops a leading UTF-8 byte order mark, which ReadAll keeps.
    if (text && text->starts_with("\xEF\xBB\xBF")) {
        text->erase(0, 3);
    }
    return text;
}

void Files::WriteAtomic(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.Write(bytes);
    file.Commit();
}

// Unlike Rename, also flushes the folder, so the new name survives a power loss.
void Files::Replace(const std::string& from, const std::string& to) {
    Rename(from, to);
    SyncFolderOf(to);
}

void Files::Rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throw SystemError("cannot rename " + from + " over", to);
    }
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    // Beside the target, because rename only works within one file system.
    std::string pattern = target_ + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        throw SystemError("cannot create a temporary file for", target_);
    }
    temp_ = name.data();
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Write(std::string_view bytes) {
    if (fd_ < 0) {
        throw std::logic_error("write to a closed file " + target_);
    }
    WriteAll(fd_, bytes, temp_);
}

void AtomicFile::Commit() {
    if (fd_ < 0) {
        throw std::logic_error("commit of a closed file " + target_);
    }
    // mkstemp creates the file readable by its owner alone, hence the wider mode. The flush must
    // precede the rename, or a crash could leave the target's name on incomplete data. If either
    // call fails, the destructor still cleans up.
    if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) {
        throw SystemError("cannot flush", temp_);
    }
    ::close(fd_);
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        // Built before the unlink, which could change errno.
        auto error = SystemError("cannot rename over", target_);
        ::unlink(temp_.c_str());
        temp_.clear();
        throw error;
    }
    // The temporary name no longer exists, so Discard must have nothing left to unlink.
    temp_.clear();
    SyncFolderOf(target_);
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

AppendFile::AppendFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw SystemError("cannot open", path_);
    }
}

std::int64_t AppendFile::Size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

AppendFile::~AppendFile() { ::close(fd_); }

void AppendFile::Write(std::string_view bytes) { WriteAll(fd_, bytes, path_); }

void AppendFile::Truncate() {
    // With O_APPEND the next write lands at the new end, offset 0, without a seek.
    if (::ftruncate(fd_, 0) != 0) {
        throw SystemError("cannot empty", path_);
    }
}

// Write alone doesn't flush; callers that need the bytes on disk call this afterwards.
void AppendFile::Sync() {
    if (::fsync(fd_) != 0) {
        throw SystemError("cannot flush", path_);
    }
}

}  // namespace tavelo::engine
