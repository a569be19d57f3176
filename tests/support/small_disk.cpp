/*
 * Mounts, resizes, fills and unmounts a size-limited tmpfs. Mount first cuts the process's mounts
 * off from the machine's, and the object it returns holds the mount until its destructor runs.
 * Fill grows one filler file, measuring the room left through Free, and Unfill deletes it.
 */
#include "support/small_disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tavelo::testing {

std::unique_ptr<SmallDisk> SmallDisk::Mount(const std::string& folder, std::uintmax_t bytes) {
    std::filesystem::create_directories(folder);
    // Once per process: later mounts share its namespace, and the test's own children see them.
    static const bool isolated = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!isolated || ::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                             ("size=" + std::to_string(bytes)).c_str()) != 0) {
        return nullptr;
    }
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
}

// MNT_DETACH lets the unmount go through while files are still open.
SmallDisk::~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }

void SmallDisk::Resize(std::uintmax_t bytes) const {
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT,
                ("size=" + std::to_string(bytes)).c_str()) != 0) {
        throw std::runtime_error("cannot resize the tmpfs at " + folder_);
    }
}

void SmallDisk::Fill(std::uintmax_t leave) const {
    std::ofstream out(FillerPath(), std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    while (Free() > leave) {
        // With 8192 bytes free and 1000 to leave, the first piece is 4096 and the next at most
        // 3096.
        const std::uintmax_t piece = std::min<std::uintmax_t>(Free() - leave, block.size());
        // Without the flush, buffered bytes would hide a full disk.
        if (!out.write(block.data(), static_cast<std::streamsize>(piece)) || !out.flush()) {
            break;  // full
        }
    }
}

void SmallDisk::Unfill() const { std::filesystem::remove(FillerPath()); }

std::uintmax_t SmallDisk::Free() const { return std::filesystem::space(folder_).available; }

}  // namespace tavelo::testing
