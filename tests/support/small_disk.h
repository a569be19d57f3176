#pragma once
// A small file system of a test's own, to fill up: a tmpfs mounted over a folder in a mount
// namespace of the test process (the programs it starts see it too, the rest of the machine
// does not). Mounting needs root; where it is not allowed the test skips with one line.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tavelo::testing {

class SmallDisk {
public:
    // A tmpfs of `bytes` over `folder` (made when missing), or nothing when this process may
    // not mount one.
    static std::unique_ptr<SmallDisk> Mount(const std::string& folder, std::uintmax_t bytes);
    ~SmallDisk();  // unmounts
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Makes the file system `bytes` large, keeping what it holds.
    void Resize(std::uintmax_t bytes) const;
    // Fills the file system with one file until at most `leave` bytes are free; Unfill
    // removes that file again.
    void Fill(std::uintmax_t leave = 0) const;
    void Unfill() const;
    // The bytes free now.
    std::uintmax_t Free() const;

private:
    explicit SmallDisk(std::string folder) : folder_(std::move(folder)) {}
    std::string FillerPath() const { return folder_ + "/filler"; }

    std::string folder_;
};

// The line with which a test that needs a SmallDisk skips where it cannot have one.
inline constexpr const char* kNoSmallDisk =
    "cannot mount a small tmpfs here (needs root and mount namespaces)";

}  // namespace tavelo::testing
