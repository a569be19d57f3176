#pragma once
// What the launcher controller's files share: the names of its tasks, and the small helpers
// that several of its steps use.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/player.h"
#include "tavelo/config.h"
#include "tavelo/http_client.h"

namespace tavelo::launcher {

inline constexpr const char* kVersionTask = "DownloadVersionInfo";
inline constexpr const char* kManifestTask = "DownloadAssetBundleInfo";
inline constexpr const char* kLocalCopyTask = "CopyStreamingAssets";
inline constexpr const char* kPlayInstalledTask = "PlayInstalledRelease";
inline constexpr const char* kReportTask = "SubmitNetWorkError";
inline constexpr const char* kDownloadTask = "DownloadAssetBundle";
inline constexpr const char* kCopyTask = "CopyAssetBundleToPersistent";
inline constexpr const char* kTrialTask = "ConfirmAfterRunning";

// The installed manifest lists what is installed only where a bundle's file is there and intact.
inline constexpr bool kOnlyIntactFiles = true;

// Removes a download's bytes and its validators.
inline void RemoveStaging(const std::string& staging) {
    std::error_code error;
    std::filesystem::remove(staging, error);
    std::filesystem::remove(engine::ValidatorsPath(staging), error);
}

// A name from the content as it can stand in a log line: control characters escaped.
inline std::string Printable(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Manifests, signatures and bundles may take long on a slow network, but not stand still.
inline engine::HttpOptions ContentOptions(const engine::Player& player) {
    engine::HttpOptions options;
    options.stallSeconds = player.config().content.stall_timeout_s;
    return options;
}

}  // namespace tavelo::launcher
