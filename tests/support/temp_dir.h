#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <string>

namespace tavelo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `content` to `relative` under the folder, creating parent folders.
    std::string Write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace tavelo::testing
