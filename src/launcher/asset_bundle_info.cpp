#include "launcher/asset_bundle_info.h"

#include <algorithm>

#include "common/text.h"
#include "engine/log.h"
#include "launcher/name_index.h"

namespace qx {
namespace {

// The bundle whose file would be the manifest, "assetinfo.bundle".
constexpr std::string_view kManifestName = "assetinfo";

// The next line of `text`, taken off it: up to "\n", without a "\r" before it.
std::string_view TakeLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// The first five ":"-separated fields of `line` (the fifth up to a sixth ":"), or false when it
// has fewer.
bool TakeFields(std::string_view line, std::string_view (&fields)[5]) {
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = line.find(':');
        if (end == std::string_view::npos) {
            return false;
        }
        fields[i] = line.substr(0, end);
        line.remove_prefix(end + 1);
    }
    fields[4] = line.substr(0, line.find(':'));
    return true;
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

std::string_view ManifestContentVersion(std::string_view text) {
    const std::vector<std::string_view> header = tavelo::SplitText(TakeLine(text), '|');
    const std::size_t mark =
        header.size() == 3 ? header[0].find(kManifestHeaderMark) : std::string_view::npos;
    return mark == std::string_view::npos ? std::string_view()
                                          : header[0].substr(mark + kManifestHeaderMark.size());
}

std::vector<AssetBundleInfo> ParseManifestText(std::string_view text) {
    std::vector<AssetBundleInfo> entries;
    if (text.empty()) {
        return entries;
    }
    std::string_view rest = text;
    std::vector<std::string_view> header = tavelo::SplitText(TakeLine(rest), '|');
    if (header.size() != 3 || header[0].find(kManifestHeaderMark) == std::string_view::npos) {
        return entries;
    }
    // Room for every line, so that the list holds no more than it needs.
    const auto lineCount = tavelo::CountOf(rest, '\n') + 1;
    entries.reserve(lineCount);
    tavelo::launcher::NameIndex<std::size_t> names(lineCount);  // each name's entry
    auto refuse = [](std::string_view name, const std::string& why) {
        tavelo::engine::Log::Error("bundle manifest: refused the bundle name \"" +
                                   std::string(name) + "\": " + why);
    };
    auto skip = [](std::string_view name, const std::string& why) {
        tavelo::engine::Log::Error("bundle manifest: skipped the line of " + std::string(name) +
                                   ": " + why);
    };
    for (std::string_view line; !rest.empty() && !(line = TakeLine(rest)).empty();) {
        std::string_view fields[5];
        if (!TakeFields(line, fields)) {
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
        // A bundle whose version or size cannot be compared is left out, like a line of too few
        // fields, so that the rest of the manifest still counts.
        const auto version = tavelo::ParseDecimal<std::int32_t>(fields[2]);
        const auto size = tavelo::ParseDecimal<std::int32_t>(fields[4]);
        if (!version || !size || *version < 0 || *size < 0) {
            skip(name, "its version or size is not a decimal integer of 0 or more");
            continue;
        }
        if (!names.TryAdd(name, entries.size()).second) {
            skip(name, "the name is listed twice; its first line counts");
            continue;
        }
        entries.push_back({std::string(name), "", std::string(fields[3]), *version, *size});
    }
    return entries;
}

}  // namespace qx
