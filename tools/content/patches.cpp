// The patches of a release and their index, written beside its manifest.
#include "tools/content/patches.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/content_signature.h"
#include "common/utility.h"
#include "launcher/bundle_patch.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPatchSuffix = ".patch";

// The number that orders releases, or nothing for a folder that is no release's.
std::optional<int> ReleaseNumberOf(const std::string& version) {
    try {
        return ReleaseNumber(version);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

struct EarlierRelease {
    std::string version;
    std::string folder;
    std::map<std::string, qx::AssetBundleInfo> bundles;  // by name
};

// The `count` releases under `out` before `version`, the latest first.
std::vector<EarlierRelease> EarlierReleases(const std::string& out, const std::string& version,
                                            int count) {
    const std::optional<int> number = ReleaseNumberOf(version);
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(out) / "release", ec)) {
        const std::string other = entry.path().filename().string();
        const std::optional<int> otherNumber = ReleaseNumberOf(other);
        if (number && otherNumber && *otherNumber < *number) {
            found.emplace_back(*otherNumber, other);
        }
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<EarlierRelease> releases;
    for (const auto& [n, other] : found) {
        if (static_cast<int>(releases.size()) >= count) {
            break;
        }
        EarlierRelease release{other, ReleaseFolder(out, other), {}};
        const std::optional<std::string> manifest =
            engine::Files::ReadAll(release.folder + "assetinfo.bundle");
        if (!manifest) {
            continue;  // not a release, or not one that a launcher could have installed
        }
        for (qx::AssetBundleInfo& bundle : qx::ParseManifestText(*manifest)) {
            release.bundles.emplace(bundle.name, std::move(bundle));
        }
        releases.push_back(std::move(release));
    }
    return releases;
}

}  // namespace

std::vector<PatchIndex::Entry> WritePatches(
    const std::string& out, const std::string& version,
    const std::vector<qx::AssetBundleInfo>& bundles, int fromReleases,
    const std::string& privateKey, int level,
    const std::function<void(const PatchOutcome&)>& onPatch) {
    const std::string folder = ReleaseFolder(out, version);
    const std::vector<EarlierRelease> earlier = fromReleases > 0
                                                    ? EarlierReleases(out, version, fromReleases)
                                                    : std::vector<EarlierRelease>{};
    std::vector<PatchIndex::Entry> index;
    std::set<std::string> kept;  // patch file names
    for (const qx::AssetBundleInfo& bundle : bundles) {
        const std::string newPath = folder + bundle.name + ".bundle";
        std::set<std::string> patched;  // old digests already patched from
        for (const EarlierRelease& release : earlier) {
            const auto old = release.bundles.find(bundle.name);
            if (old == release.bundles.end() || old->second.md5 == bundle.md5 ||
                !patched.insert(old->second.md5).second) {
                continue;
            }
            const std::string oldPath = release.folder + bundle.name + ".bundle";
            if (qx::Utility::SHA1File(oldPath) != old->second.md5) {
                continue;  // missing or altered: a launcher holding it could not be patched
            }
            PatchIndex::Entry entry;
            entry.name = bundle.name;
            entry.oldDigest = old->second.md5;
            entry.file = bundle.name + "." + entry.oldDigest + std::string(kPatchSuffix);
            entry.newDigest = bundle.md5;
            const std::string temp = folder + entry.file + ".tmp";
            entry.size =
                static_cast<std::int64_t>(BundlePatch::Make(oldPath, newPath, temp, level));
            const bool small = entry.size * 2 <= static_cast<std::int64_t>(bundle.size);
            if (small) {
                entry.digest = qx::Utility::SHA1File(temp);
                fs::rename(temp, folder + entry.file);
                kept.insert(entry.file);
                index.push_back(entry);
            } else {
                fs::remove(temp);
            }
            if (onPatch) {
                onPatch({entry, release.version, bundle.size, small});
            }
        }
    }

    // What an earlier build of this release left and this one did not make again.
    std::error_code ec;
    for (const fs::directory_entry& file : fs::directory_iterator(folder, ec)) {
        const std::string name = file.path().filename().string();
        if (name.ends_with(kPatchSuffix) && !kept.contains(name)) {
            fs::remove(file.path(), ec);
        }
    }
    const std::string indexPath = folder + PatchIndex::kFileName;
    const std::string sigPath = folder + PatchIndex::kSignatureName;
    // The old signature goes first, so that no signature ever stands beside an index it does
    // not sign.
    fs::remove(sigPath, ec);
    if (index.empty()) {
        fs::remove(indexPath, ec);
        return index;
    }
    const std::string text = PatchIndex::Format(index);
    engine::Files::WriteAtomic(indexPath, text);
    if (!privateKey.empty()) {
        engine::Files::WriteAtomic(sigPath, ContentSignature::Sign(text, privateKey) + "\n");
    }
    return index;
}

}  // namespace tavelo::tools
