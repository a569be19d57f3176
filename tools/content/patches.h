#pragma once
// The patches of a release: for each bundle whose content changed since one of the releases
// before it under the same content root, a patch from that earlier content to the new one,
// listed in the release's patch index (see launcher/patch_index.h) and signed like its manifest.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/asset_bundle_info.h"
#include "launcher/patch_index.h"

namespace tavelo::tools {

// What became of one patch that WritePatches made.
struct PatchOutcome {
    PatchIndex::Entry entry;
    std::string fromVersion;  // the earlier release it patches from
    std::int64_t bundleSize;  // the new content's size
    bool kept;                // at most half the new content's size, so worth sending
};

// Writes the patches of release `version` under `out`, whose manifest lists `bundles`, from the
// `fromReleases` releases before it (those under OUT/release/ whose version's last number is
// lower, the highest first; 0 writes none), each made at `level` (BundlePatch's), then the
// index, signed when `privateKey` (Base64) is not empty. A patch is kept only when it is at most
// half the size of the bundle it makes; the same earlier content in several releases gives one
// patch. Earlier files whose digest is not the one their manifest lists are passed over. Patches,
// index and signature of an earlier build of the same release are replaced; with no patch kept, no
// index is left. Returns the index's entries; `onPatch` hears of every patch made, kept or not.
// Throws std::runtime_error when a file cannot be read or written.
std::vector<PatchIndex::Entry> WritePatches(
    const std::string& out, const std::string& version,
    const std::vector<qx::AssetBundleInfo>& bundles, int fromReleases,
    const std::string& privateKey, int level,
    const std::function<void(const PatchOutcome&)>& onPatch = {});

}  // namespace tavelo::tools
