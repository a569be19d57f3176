#include "launcher/asset_bundle_info.h"

#include <charconv>

#include "common/text.h"
#include "engine/log.h"

namespace qx {
namespace {

bool ParseInt(std::string_view text, std::int32_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::vector<AssetBundleInfo> ParseManifestText(std::string_view text) {
    std::vector<AssetBundleInfo> entries;
    if (text.empty()) {
        return entries;
    }
    std::vector<std::string_view> lines = tavelo::SplitLines(text);
    std::vector<std::string_view> header = tavelo::SplitText(lines[0], '|');
    if (header.size() != 3 || header[0].find(kManifestHeaderMark) == std::string_view::npos) {
        return entries;
    }
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        std::vector<std::string_view> fields = tavelo::SplitText(lines[i], ':');
        if (fields.size() < 5) {
            continue;
        }
        AssetBundleInfo entry;
        entry.name = std::string(fields[1]);
        entry.md5 = std::string(fields[3]);
        if (!IsPlainFileName(fields[1])) {
            tavelo::engine::Log::Error("bundle manifest: refused the bundle name \"" + entry.name +
                                       "\": not a plain file name");
            continue;
        }
        if (!ParseInt(fields[2], entry.version) || !ParseInt(fields[4], entry.size)) {
            tavelo::engine::Log::Error("bundle manifest: skipped the line of " + entry.name +
                                       ": its version or size is not a decimal integer");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace qx
