#include "support/read_only.h"

#include <unistd.h>

#include <filesystem>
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
    fs::permissions(path_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

ReadOnly::~ReadOnly() {
    if (immutable_) {
        Run("/usr/bin/chattr", {"-i", path_});
        return;
    }
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace tavelo::testing
