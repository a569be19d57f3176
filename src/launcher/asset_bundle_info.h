#pragma once
// QX.AssetBundleInfo, one entry of a bundle manifest ("assetinfo.bundle"), and the reading of
// manifest text that the launcher and the content tools share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct AssetBundleInfo {
    std::string name;
    std::string path;  // not set by the launcher
    std::string md5;   // the bundle file's SHA-1 as 40 upper-case hex digits
    std::int32_t version = 0;
    std::int32_t size = 0;
};

// The manifest header's first field contains this text.
inline constexpr std::string_view kManifestHeaderMark = "JWGame Version = ";

// Bundle names are at most this long: a file name may have 255 bytes at most, and names go
// into log lines.
inline constexpr std::size_t kMaxBundleNameBytes = 128;

// The entries of a manifest text, in line order: a header of exactly three "|"-separated fields
// whose first contains kManifestHeaderMark, then one ":"-separated line of at least five fields
// per bundle up to the end or the first empty line. A wrong header gives no entries. A line with
// fewer than five fields is skipped. So is, with an error line in the log, a line whose name is
// not a plain file name, is longer than kMaxBundleNameBytes or is "assetinfo" (whose file is the
// manifest itself), whose version or size is not a decimal integer of 0 or more, or whose name an
// earlier line already listed (the first line of a name counts).
std::vector<AssetBundleInfo> ParseManifestText(std::string_view text);

// The content version that a manifest text's header names after kManifestHeaderMark ("1.14.225"
// of "JWGame Version = 1.14.225|android|7"), as the content tools write it for people who read
// the file; empty when the text has no manifest header.
std::string_view ManifestContentVersion(std::string_view text);

// One plain file name: not empty, no "/", "\\", "..", control characters, and no leading ".".
// Names that come from downloaded content must pass before they become paths.
bool IsPlainFileName(std::string_view name);

}  // namespace qx
