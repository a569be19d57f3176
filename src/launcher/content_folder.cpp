// ContentFolder: the paths of a content folder, its free space, the clearing of writes that
// never finished and the mark of a settled folder.
#include "launcher/content_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tavelo/files.h"
#include "tavelo/http_client.h"

namespace tavelo {
namespace {

constexpr std::string_view kBundleSuffix = ".bundle";
// A download's suffix: every file whose name ends in it is one under way or broken off.
constexpr std::string_view kDownloadSuffix = ".download";
constexpr std::string_view kPatchSuffix = ".patch";
// AtomicFile's temporary files end in ".tmp-" and six characters.
constexpr std::string_view kTemporarySuffix = ".tmp-XXXXXX";

}  // namespace

std::string ContentFolder::Bundle(std::string_view name) const {
    std::string path = path_ + "/";
    path += name;
    path += kBundleSuffix;
    return path;
}

std::string ContentFolder::Manifest() const { return path_ + "/" + kManifestName; }

std::string ContentFolder::Signature() const { return path_ + "/" + kSignatureName; }

std::string ContentFolder::Staging(std::string_view name) const {
    return Bundle(name) + std::string(kDownloadSuffix);
}

std::string ContentFolder::PatchStaging(std::string_view name) const {
    return Bundle(name) + std::string(kPatchSuffix) + std::string(kDownloadSuffix);
}

void ContentFolder::Create() const {
    std::error_code error;
    std::filesystem::create_directories(path_, error);
}

std::optional<std::uintmax_t> ContentFolder::FreeBytes() const {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path_, error);
    return error ? std::nullopt : std::optional(space.available);
}

bool ContentFolder::OutOfRoom(std::uintmax_t needed) const {
    return FreeBytes().value_or(UINTMAX_MAX) < needed;
}

bool ContentFolder::Settled() const {
    return ::access((path_ + "/" + kSettledName).c_str(), F_OK) == 0;
}

void ContentFolder::Unsettle() const {
    if (::unlink((path_ + "/" + kSettledName).c_str()) != 0) {
        return;  // not settled: a launch before this one left writes to look for already
    }
    const int folder = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

std::vector<std::string> ContentFolder::RemoveInterruptedWrites() const {
    std::vector<std::string> kept;
    if (Settled()) {
        return kept;
    }
    const std::string validatorsSuffix =
        std::string(kDownloadSuffix) + std::string(engine::kValidatorsSuffix);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        bool remove = name.size() > kTemporarySuffix.size() &&
                      name.compare(name.size() - kTemporarySuffix.size(), 5, ".tmp-") == 0;
        if (name.ends_with(kDownloadSuffix)) {
            remove = !engine::Files::IsRegularFile(engine::ValidatorsPath(path));
            if (!remove) {
                kept.push_back(path);
            }
        } else if (name.ends_with(validatorsSuffix)) {
            remove = !engine::Files::IsRegularFile(
                path.substr(0, path.size() - engine::kValidatorsSuffix.size()));
        }
        if (remove) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    return kept;
}

// The mark needs no flush: a mark lost in a crash only costs the next launch one look.
void ContentFolder::Settle(const std::vector<std::string>& kept) const {
    for (const std::string& download : kept) {
        std::error_code error;
        std::filesystem::remove(download, error);
        std::filesystem::remove(engine::ValidatorsPath(download), error);
    }
    if (!Settled()) {
        const int mark =
            ::open((path_ + "/" + kSettledName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (mark >= 0) {
            ::close(mark);
        }
    }
}

}  // namespace tavelo
