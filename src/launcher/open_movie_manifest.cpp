// OpenMovie: the manifest comparison, which settles every bundle of the server manifest as up to
// date, copied from the package, already on disk or to be downloaded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/trace.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/bundle_versions.h"
#include "launcher/content_folder.h"
#include "launcher/digest_cache.h"
#include "launcher/file_digests.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/http_client.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

// A download of this many megabytes or more is the player's to allow first.
constexpr float kAskFromMegabytes = 40.0f;

// The size in megabytes as the pattern "0.#" shows a float: the value to 7 significant digits,
// then rounded half away from zero to one decimal, which is left out when it is 0. So 40.049999
// is 40.05000 first and shows 40.1.
std::string OneDecimal(float megabytes) {
    if (!(megabytes > 0) || !std::isfinite(megabytes)) {
        return "0";
    }
    // The 7 digits d.dddddd and the power of ten of the first: the value is digits x 10^(e-6).
    char text[32];
    std::snprintf(text, sizeof text, "%.6e", static_cast<double>(megabytes));
    std::string digits(text, 8);
    digits.erase(1, 1);
    const int e = std::atoi(text + 9);
    if (e >= 6) {
        return digits + std::string(static_cast<std::size_t>(e - 6), '0');
    }
    // In tenths: the digits are 10^(5-e) tenths each; below 10^-2 nothing is left of them.
    std::int64_t tenths = 0;
    if (e >= -2) {
        std::int64_t unit = 1;
        for (int i = e; i < 5; ++i) {
            unit *= 10;
        }
        tenths = (std::stoll(digits) + unit / 2) / unit;
    }
    std::string shown = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        shown += "." + std::to_string(tenths % 10);
    }
    return shown;
}

// `format` with every "{0}" replaced by `arg`, "{{" by "{" and "}}" by "}", as texts with
// placeholders are filled. Nothing when `format` is not a format of one argument: another
// placeholder, or a brace that neither opens "{0}" nor is doubled.
std::optional<std::string> FormatOne(std::string_view format, std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '{' && format.substr(i).starts_with("{0}")) {
            out += arg;
            i += 2;
        } else if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
            out += c;
            ++i;
        } else if (c == '{' || c == '}') {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

engine::Task OpenMovie::HashBundles(const std::vector<std::string>& names, DigestCache& digests) {
    const std::vector<std::string> stale = digests.Stale(names);
    std::int64_t bytes = 0;
    for (const std::string& name : stale) {
        bytes += digests.SizeOf(name);
    }
    // The worker threads hand their digests over in the next frame, up to a frame's time away:
    // a few files that take less to hash are hashed here and now.
    constexpr std::int64_t kHashedInFrame = 4 << 20;
    if (bytes <= kHashedInFrame) {
        for (const std::string& name : stale) {
            digests.Record(name, FileDigests::Digest(digests.PathOf(name)));
        }
    } else {
        std::vector<std::string> paths;
        paths.reserve(stale.size());
        for (const std::string& name : stale) {
            paths.push_back(digests.PathOf(name));
        }
        FileDigests hashed(std::move(paths));
        co_await hashed;
        for (std::size_t i = 0; i < stale.size(); ++i) {
            digests.Record(stale[i], hashed.digests()[i]);
        }
    }
    digests.Save();
}

engine::Task OpenMovie::ParseAssetBundleInfo(const std::string& data, bool isPersistent,
                                             BundleList& bundles, DigestCache& digests) {
    bundles = qx::ParseManifestText(data);
    if (!isPersistent) {
        co_return;
    }
    engine::TraceSpan span("verify-local");
    std::vector<std::string> names;
    names.reserve(bundles.size());
    for (const qx::AssetBundleInfo& entry : bundles) {
        names.push_back(entry.name);
    }
    co_await HashBundles(names, digests);
    std::erase_if(bundles, [&](const qx::AssetBundleInfo& entry) {
        const std::string* digest = digests.Checked(entry.name);
        return digest == nullptr || digest->empty() || *digest != entry.md5;
    });
}

engine::Task OpenMovie::FetchServerManifest(ManifestRequest request, ServerManifest& manifest) {
    // The comparison goes on in the first frame after the answer, or at once when the answer
    // came in during the local check.
    co_await *request.manifest;
    const engine::HttpRequest& answer = *request.manifest;
    if (answer.HasError() || answer.Body().empty()) {
        const std::string why = answer.HasError() ? answer.Error() : "an empty answer";
        Log::Warning("content: no manifest from " + answer.url() + ": " + why);
        NoteFailure(answer.url() + ": " + why);
        co_return;
    }
    if (!request.signature) {
        manifest = {answer.Body(), "", request.base};
        co_return;
    }
    // A signed release: the manifest counts only when it is the one the release statement names,
    // with the signature of the statement's key beside it.
    if (!trust_.SignsManifest(answer.Body())) {
        const std::string why = "it is not the manifest that the release statement signs";
        Log::Error("content: refused the manifest of " + request.base + ": " + why);
        NoteFailure(answer.url() + ": refused, " + why);
        manifest.forged = true;
        co_return;
    }
    const engine::HttpRequest& signature = *request.signature;
    co_await signature;
    if (signature.HasError() || !trust_.Verify(answer.Body(), signature.Body())) {
        const std::string why = signature.HasError() ? "no signature (" + signature.Error() + ")"
                                                     : std::string("its signature does not verify");
        Log::Error("content: refused the manifest of " + request.base + ": " + why);
        NoteFailure(answer.url() + ": refused, " + why);
        co_return;
    }
    manifest = {answer.Body(), signature.Body(), request.base};
}

// The manifest and, when manifests are signed, its signature go out together: the signature's
// address is known with the manifest's, and waiting for the manifest first would cost a frame.
OpenMovie::ManifestRequest OpenMovie::StartServerManifest(const std::string& base) {
    ManifestRequest request{
        base, player().http().Get(base + ContentFolder::kManifestName, ContentOptions(player())),
        nullptr};
    if (trust_.SignaturesRequired()) {
        request.signature =
            player().http().Get(base + ContentFolder::kSignatureName, ContentOptions(player()));
    }
    return request;
}

engine::Task OpenMovie::FetchServerManifests(ManifestRequests& requests, ServerManifest& manifest) {
    const std::string secondary = Domains().AssetURL2();
    if (!requests.primary) {
        co_return;
    }
    co_await FetchServerManifest(std::move(*requests.primary), manifest);
    if (manifest.data.empty() && !secondary.empty()) {
        ManifestRequest request = StartServerManifest(secondary);
        co_await FetchServerManifest(std::move(request), manifest);
    }
}

// The manifest goes in after its signature's old copy is gone, so the folder never shows a
// signature beside a manifest that it does not sign. A manifest that cannot be written is only
// logged: the bundles are in place, and the next launch checks them against the server again.
void OpenMovie::KeepOnlyExact(const BundleList& serverBundles, BundleList& bundles) {
    std::erase_if(bundles, [&](const qx::AssetBundleInfo& entry) {
        return std::none_of(serverBundles.begin(), serverBundles.end(),
                            [&](const qx::AssetBundleInfo& server) {
                                return server.name == entry.name && server.md5 == entry.md5;
                            });
    });
}

void OpenMovie::InstallManifest(const ServerManifest& manifest) {
    const ContentFolder content = Content();
    content.Unsettle();
    try {
        trial_->Installing(std::string(qx::ManifestContentVersion(manifest.data)));
        std::error_code error;
        std::filesystem::remove(content.Signature(), error);
        engine::Files::WriteAtomic(content.Manifest(), manifest.data);
        if (!manifest.signature.empty()) {
            engine::Files::WriteAtomic(content.Signature(), manifest.signature);
        }
    } catch (const std::exception& e) {
        Log::Error(std::string("content: cannot install the manifest: ") + e.what());
    }
}

bool OpenMovie::IsInstalled(const ServerManifest& manifest,
                            const std::optional<std::string>& installed) const {
    return installed == manifest.data &&
           engine::Files::ReadAll(Content().Signature()).value_or("") == manifest.signature;
}

// The manifests from elsewhere are asked for before the installed bundles are checked, so that
// they come in meanwhile rather than each costing a frame's wait after the check.
OpenMovie::ManifestRequests OpenMovie::StartManifestRequests() {
    ManifestRequests requests;
    if (const std::string primary = Domains().AssetURL(); !primary.empty()) {
        requests.primary = StartServerManifest(primary);
        requests.patchIndex = StartPatchIndex(primary);
    }
    requests.packagedRequest =
        StartReadPackaged(PackagedLocation(ContentFolder::kManifestName), requests.packaged);
    return requests;
}

engine::Task OpenMovie::ReadLocalLists(const std::optional<std::string>& installed,
                                       ManifestRequests& requests, DigestCache& digests,
                                       BundleList& externalBundles, BundleList& internalBundles) {
    if (installed) {
        co_await ParseAssetBundleInfo(*installed, kOnlyIntactFiles, externalBundles, digests);
    }
    co_await ReadPackaged(requests.packagedRequest, requests.packaged);
    if (requests.packaged) {
        internalBundles = qx::ParseManifestText(*requests.packaged);
    }
    // A bundle installed earlier gives way to a newer one shipped in the package.
    DropOutranked(externalBundles, BundleVersions(internalBundles));
}

bool OpenMovie::ReadServerList(const ServerManifest& manifest, BundleList& serverBundles) {
    if (!manifest.data.empty()) {
        serverBundles = qx::ParseManifestText(manifest.data);
        if (serverBundles.empty()) {
            NoteFailure(manifest.base + ContentFolder::kManifestName + ": lists no bundles");
        }
    }
    if (manifest.data.empty() && manifest.forged) {
        // As a record that cannot be used: the next domain's servers may be honest, and its
        // record is compared with the content version held before this one.
        qx::Values::BundleVersion = versionBeforeRelease_;
        ProbeNetwork();
        return false;
    }
    if (serverBundles.empty()) {
        ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
        return false;
    }
    return true;
}

engine::Task OpenMovie::BundlesToDownload(const BundleList& externalBundles,
                                          const BundleList& internalBundles,
                                          const BundleList& serverBundles, DigestCache& digests,
                                          BundleList& remaining) {
    const std::vector<ServerBundle> settled = SettleServerBundles(
        BundleVersions(externalBundles), BundleVersions(internalBundles), serverBundles);
    std::vector<std::string> open;
    for (std::size_t i = serverBundles.size(); i-- > 0;) {
        const qx::AssetBundleInfo& server = serverBundles[i];
        if (settled[i] == ServerBundle::InPackage) {
            StartTask(kCopyTask, CopyAssetBundleToPersistent(
                                     server.name, PackagedLocation(server.name + ".bundle")));
        } else if (settled[i] == ServerBundle::Open) {
            open.push_back(server.name);
        }
    }
    co_await HashBundles(open, digests);
    for (std::size_t i = 0; i < serverBundles.size(); ++i) {
        if (settled[i] != ServerBundle::Open) {
            continue;
        }
        const std::string* digest = digests.Checked(serverBundles[i].name);
        if (digest == nullptr || digest->empty() || *digest != serverBundles[i].md5) {
            remaining.push_back(serverBundles[i]);
        }
    }
}

void OpenMovie::StartDownload(BundleList remaining, ServerManifest manifest) {
    // The player is asked by the bundles' listed sizes, also for those that come as patches:
    // that is what they take on the disk, and a patch's result is known only once it is
    // written.
    std::int64_t bytes = 0;
    for (const qx::AssetBundleInfo& entry : remaining) {
        bytes += entry.size;
    }
    const float megabytes = static_cast<float>(bytes) / 1024.0f / 1024.0f;
    if (megabytes < kAskFromMegabytes) {
        StartTask(kDownloadTask, DownloadAssetBundle(std::move(remaining), std::move(manifest)));
        return;
    }
    // The box's callbacks outlive this call: they own what the download needs.
    auto download = std::make_shared<std::pair<BundleList, ServerManifest>>(std::move(remaining),
                                                                            std::move(manifest));
    constexpr const char* kQuestion =
        "亲爱的玩家，应用有更新，\n需要下载{0}M 更新文件，是否继续?\n(取消更新应用会自动退出)";
    const std::string size = OneDecimal(megabytes);
    std::optional<std::string> question = FormatOne(Localize(20000154, kQuestion), size);
    if (!question) {
        Log::Error(
            "OpenMovie: the localisation text 20000154 is not a format of {0} alone; the "
            "built-in text is shown");
        question = FormatOne(kQuestion, size);
    }
    ShowMessage(
        Localize(20000001, "提示"), *question,
        [this, download] {
            StartTask(kDownloadTask,
                      DownloadAssetBundle(std::move(download->first), std::move(download->second)));
        },
        [this] { player().Quit(kExitDownloadDeclined); });
}

engine::Task OpenMovie::DownloadAssetBundleInfo() {
    std::optional<engine::TraceSpan> span(std::in_place, "manifest");
    const ContentFolder content = Content();
    content.Create();
    ManifestRequests requests = StartManifestRequests();
    DigestCache digests(content.path(), player().config().content.verify != "full");
    const std::optional<std::string> installed = engine::Files::ReadAll(content.Manifest());
    BundleList externalBundles;
    BundleList internalBundles;
    co_await ReadLocalLists(installed, requests, digests, externalBundles, internalBundles);
    ServerManifest manifest;
    co_await FetchServerManifests(requests, manifest);
    BundleList serverBundles;
    if (!ReadServerList(manifest, serverBundles)) {
        co_return;
    }
    if (leaving_) {
        KeepOnlyExact(serverBundles, externalBundles);
        KeepOnlyExact(serverBundles, internalBundles);
    }
    // From here on the installed bundles may be replaced, by copies from the package first.
    trial_->BeginReplacing(InstalledContentVersion(),
                           std::string(qx::ManifestContentVersion(manifest.data)), leaving_);
    BundleList remaining;
    co_await BundlesToDownload(externalBundles, internalBundles, serverBundles, digests, remaining);
    if (remaining.empty()) {
        // Up to date: an equal manifest is not written again, since nothing in the folder changed.
        if (!IsInstalled(manifest, installed)) {
            InstallManifest(manifest);
        }
        span.reset();
        co_await HandOffAfterCopies(3, std::move(serverBundles));  // the comparison's three ends
        co_return;
    }
    PatchIndexRequests patchIndex =
        requests.patchIndex && manifest.base == requests.patchIndex->base
            ? std::move(*requests.patchIndex)
            : StartPatchIndex(manifest.base);
    co_await PlanPatches(std::move(patchIndex), remaining, digests, manifest);
    manifest.bundles = std::move(serverBundles);
    span.reset();
    StartDownload(std::move(remaining), std::move(manifest));
}

}  // namespace tavelo
