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
    // False as root of a user namespace other than the machine's (the emulated suites' end-to-end
    // tests run in one): there neither the immutable attribute nor file modes keep a write out.
    static bool Possible();
    static constexpr const char* kNotPossible =
        "nothing is unwritable to root of a user namespace (the emulator's)";
    ~ReadOnly();
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

private:
    std::string path_;
    bool immutable_;
};

}  // namespace tavelo::testing
