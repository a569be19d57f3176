/*
 * Takes write access away in the constructor and gives it back in the destructor. The effective
 * user at construction picks the method, and the stored choice makes the destructor undo the same
 * one.
 */
#include "support/read_only.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/process.h"

namespace tavelo::testing {

namespace fs = std::filesystem;

ReadOnly::ReadOnly(std::string path) : path_(std::move(path)), immutable_(geteuid() == 0) {
    if (immutable_) {
        if (Run("/usr/bin/chattr", {"+i", path_}).status != 0) {
            throw std::runtime_error("cannot make " + path_ + " immutable (chattr +i)");
        }
        return;
    }
    // Clears just the write bits, so mode 0644 becomes 0444.
    fs::permissions(path_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool ReadOnly::Possible() {
    // The machine's own namespace maps every id onto itself: "0 0 4294967295".
    std::ifstream map("/proc/self/uid_map");
    // For a map of "0 1000 1" the count is "1", so root gets false. An unreadable map leaves the
    // count empty, with the same result.
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    return geteuid() != 0 || count == "4294967295";
}

ReadOnly::~ReadOnly() {
    if (immutable_) {
        Run("/usr/bin/chattr", {"-i", path_});
        return;
    }
    // The error code keeps a failure, such as a path already removed, from throwing out of the
    // destructor.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace tavelo::testing
