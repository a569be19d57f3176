#include "tools/serve/lines_tail.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace tavelo::tools {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;  // no report line comes near it

}  // namespace

void LinesTail::Read(const std::function<void()>& restart,
                     const std::function<void(std::string_view)>& take) {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        offset_ = 0;
        restart();
        return;
    }
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (info.st_ino != identity_ || size < offset_) {
        offset_ = 0;
        identity_ = info.st_ino;
        restart();
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> chunk(kChunkBytes);
    while (in && offset_ < size) {
        in.seekg(static_cast<std::streamoff>(offset_));
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::string_view text(chunk.data(), static_cast<std::size_t>(in.gcount()));
        const std::size_t end = text.rfind('\n');
        if (end == std::string_view::npos) {
            if (text.size() == chunk.size()) {
                offset_ += text.size();
                continue;
            }
            break;
        }
        std::size_t start = 0;
        while (start <= end) {
            const std::size_t next = text.find('\n', start);
            take(text.substr(start, next - start));
            start = next + 1;
        }
        offset_ += end + 1;
        in.clear();
    }
}

}  // namespace tavelo::tools
