// OpenMovie: the plan of the bundles that arrive as patches against the installed ones. The
// server's patch index lies beside its manifest; a bundle to download whose installed file is
// the old content of one of its patches downloads that patch instead, which the download pass
// applies (download_pass.h). Every way this can fail ends in the whole download of that bundle
// in the same launch, with one log line; but a full disk ends the downloads, as it does for
// whole bundles.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/log.h"
#include "engine/player.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "launcher/patch_index.h"
#include "tavelo/http_client.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

}  // namespace

OpenMovie::PatchIndexRequests OpenMovie::StartPatchIndex(const std::string& base) {
    PatchIndexRequests requests{base, nullptr, nullptr};
    requests.index = player().http().Get(base + PatchIndex::kFileName, ContentOptions(player()));
    if (trust_.SignaturesRequired()) {
        requests.signature =
            player().http().Get(base + PatchIndex::kSignatureName, ContentOptions(player()));
    }
    return requests;
}

engine::Task OpenMovie::PlanPatches(PatchIndexRequests requests, const BundleList& remaining,
                                    const DigestCache& digests, ServerManifest& manifest) {
    // Only a bundle whose file is installed can be patched: a first install needs no index.
    const bool anyInstalled =
        std::any_of(remaining.begin(), remaining.end(), [&](const qx::AssetBundleInfo& entry) {
            const std::string* digest = digests.Checked(entry.name);
            return digest != nullptr && !digest->empty();
        });
    if (!anyInstalled) {
        co_return;
    }
    co_await *requests.index;
    const std::string where = requests.base + PatchIndex::kFileName;
    if (requests.index->HasError()) {
        Log::Info("content: no patch index at " + where + " (" + requests.index->Error() +
                  "); whole bundles are downloaded");
        co_return;
    }
    if (requests.signature) {
        co_await *requests.signature;
        // Signed by the key that signed the release, as the manifest is.
        const bool verified = !requests.signature->HasError() &&
                              trust_.Verify(requests.index->Body(), requests.signature->Body());
        if (!verified) {
            Log::Warning("content: refused the patch index " + where + ": " +
                         (requests.signature->HasError()
                              ? "no signature (" + requests.signature->Error() + ")"
                              : std::string("its signature does not verify")) +
                         "; whole bundles are downloaded");
            co_return;
        }
    }
    const std::optional<PatchIndex> index = PatchIndex::Parse(requests.index->Body());
    if (!index) {
        Log::Warning("content: " + where + " is not a patch index; whole bundles are downloaded");
        co_return;
    }
    for (const qx::AssetBundleInfo& entry : remaining) {
        const std::string* installed = digests.Checked(entry.name);
        if (installed == nullptr || installed->empty()) {
            continue;
        }
        // A patch only pays when it is smaller than what it replaces.
        const PatchIndex::Entry* patch = index->Find(entry.name, *installed, entry.md5);
        if (patch != nullptr && patch->size < entry.size) {
            manifest.patches.emplace(entry.name, *patch);
        }
    }
}

std::int64_t OpenMovie::DownloadBytes(const BundleList& bundles, const ServerManifest& manifest) {
    std::int64_t bytes = 0;
    for (const qx::AssetBundleInfo& entry : bundles) {
        const auto patch = manifest.patches.find(entry.name);
        bytes += patch == manifest.patches.end() ? entry.size : patch->second.size;
    }
    return bytes;
}

}  // namespace tavelo
