#pragma once
// Makes a file or folder unwritable for the lifetime of the object, also for root, which file
// modes do not stop: as root the immutable attribute is set (chattr +i), otherwise the write
// bits are cleared. Either is undone on destruction, so a TempDir can still remove it.
#include <string>

namespace tavelo::testing {

class ReadOnly {
public:
    // Throws std::runtime_error when the path cannot be made unwritable.
    explicit ReadOnly(std::string path);
    ~ReadOnly();
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

private:
    std::string path_;
    bool immutable_;
};

}  // namespace tavelo::testing
