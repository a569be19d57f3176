#pragma once
// A file of lines that only grows while the server runs (ROOT/reports.jsonl), read as it grows:
// each Read hands on the whole lines added since the last one, a MiB at a time, and starts over
// from the top when the file was replaced or cut short. A line still being written waits for
// the next Read; one longer than a MiB is skipped. Not thread-safe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tavelo::tools {

class LinesTail {
public:
    explicit LinesTail(std::filesystem::path file) : file_(std::move(file)) {}

    // Calls `restart` first when what was read before is no longer the file's (it is gone, was
    // replaced or cut short), then `take` for each whole line added, in order.
    void Read(const std::function<void()>& restart,
              const std::function<void(std::string_view)>& take);

private:
    std::filesystem::path file_;
    std::uintmax_t offset_ = 0;    // the bytes read: whole lines
    std::uintmax_t identity_ = 0;  // the file's inode
};

}  // namespace tavelo::tools
