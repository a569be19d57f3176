#include "launcher/asset_bundle_info.h"

#include <unordered_set>

#include "common/text.h"
#include "engine/log.h"

namespace qx {
namespace {

// The bundle whose file would be the manifest, "assetinfo.bundle".
constexpr std::string_view kManifestName = "assetinfo";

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
    entries.reserve(lines.size() - 1);
    std::unordered_set<std::string_view> names;
    names.reserve(lines.size() - 1);
    auto refuse = [](std::string_view name, const std::string& why) {
        tavelo::engine::Log::Error("bundle manifest: refused the bundle name \"" +
                                   std::string(name) + "\": " + why);
    };
    auto skip = [](std::string_view name, const std::string& why) {
        tavelo::engine::Log::Error("bundle manifest: skipped the line of " + std::string(name) +
                                   ": " + why);
    };
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        std::vector<std::string_view> fields = tavelo::SplitText(lines[i], ':');
        if (fields.size() < 5) {
            continue;
        }
        const std::string_view name = fields[1];
        if (name.size() > kMaxBundleNameBytes) {
            // Only its start: the whole name may be megabytes.
            refuse(std::string(name.substr(0, 32)) + "...",
                   std::to_string(name.size()) + " bytes, longer than the " +
                       std::to_string(kMaxBundleNameBytes) + " a name may have");
            continue;
        }
        if (!IsPlainFileName(name)) {
            refuse(name, "not a plain file name");
            continue;
        }
        if (name == kManifestName) {
            refuse(name, "its file would be the manifest itself");
            continue;
        }
        AssetBundleInfo entry;
        entry.name = std::string(name);
        entry.md5 = std::string(fields[3]);
        // A bundle whose version or size cannot be compared is left out, like a line of too few
        // fields, so that the rest of the manifest still counts.
        const auto version = tavelo::ParseDecimal<std::int32_t>(fields[2]);
        const auto size = tavelo::ParseDecimal<std::int32_t>(fields[4]);
        if (!version || !size || *version < 0 || *size < 0) {
            skip(name, "its version or size is not a decimal integer of 0 or more");
            continue;
        }
        entry.version = *version;
        entry.size = *size;
        if (!names.insert(name).second) {
            skip(name, "the name is listed twice; its first line counts");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace qx
