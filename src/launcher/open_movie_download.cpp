// OpenMovie: the bundle downloads from the content servers, the installation of the packaged
// content and the copy of single packaged bundles into the persistent folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/trace.h"
#include "engine/url.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/bundle_versions.h"
#include "launcher/content_folder.h"
#include "launcher/download_pass.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/http_client.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

// The packaged content folder is the one place that may be read through a file:// address.
engine::HttpOptions PackagedOptions(const engine::Player& player) {
    engine::HttpOptions options = ContentOptions(player);
    options.allowFile = true;
    return options;
}

// The address of a packaged file that is not a plain file here: the packaged folder may be an
// address itself, or else is reached as a file:// one.
std::string PackagedUrl(const std::string& location) {
    if (location.find("://") != std::string::npos) {
        return location;
    }
    std::string url = "file://";
    for (const auto& part : std::filesystem::absolute(location).relative_path()) {
        url += "/" + engine::EscapeDataString(part.string());
    }
    return url;
}

// Copies a packaged bundle file in pieces, so memory does not grow with its size, through a
// temporary file renamed over the target. False when there is no such file or it is empty.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!engine::Files::IsRegularFile(from) || !in ||
        in.peek() == std::ifstream::traits_type::eof()) {
        return false;
    }
    engine::AtomicFile file(to);
    std::vector<char> piece(1 << 20);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        file.Write({piece.data(), static_cast<std::size_t>(in.gcount())});
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + from);
    }
    file.Commit();
    return true;
}

}  // namespace

std::string OpenMovie::PackagedLocation(const std::string& file) const {
    return player().files().packagePath() + "/" + file;
}

std::shared_ptr<engine::HttpRequest> OpenMovie::StartReadPackaged(
    const std::string& location, std::optional<std::string>& bytes) {
    if (engine::Files::IsRegularFile(location)) {
        bytes = engine::Files::ReadAll(location);
        return nullptr;
    }
    return player().http().Get(PackagedUrl(location), PackagedOptions(player()));
}

engine::Task OpenMovie::ReadPackaged(std::shared_ptr<engine::HttpRequest> request,
                                     std::optional<std::string>& bytes) {
    if (!request) {
        co_return;
    }
    co_await *request;
    if (!request->HasError()) {
        bytes = request->Body();
    }
}

engine::Task OpenMovie::DownloadAssetBundle(BundleList serverBundles, ServerManifest manifest) {
    std::optional<engine::TraceSpan> span(std::in_place, "downloads");  // the whole phase
    const int total = static_cast<int>(serverBundles.size());
    int written = 0;
    downloadTotal_ = DownloadBytes(serverBundles, manifest);
    downloadStart_ = bytesReceived_;
    span->SetCount("bytes", downloadTotal_);
    SetProgress(0.01f);
    // The patches first, then whole from the primary content server, then from the secondary
    // what the primary did not give. A bundle that a pass does not put in place is left to the
    // next one; a failed pass ends the downloads.
    const ContentFolder content = Content();
    content.Unsettle();
    bool failed = false;
    for (int pass = 0; pass < 3 && !failed && !serverBundles.empty(); ++pass) {
        std::vector<DownloadPass::Item> items =
            pass == 0 ? DownloadPass::Patches(serverBundles, manifest, content)
                      : DownloadPass::Wholes(
                            serverBundles, pass == 1 ? Domains().AssetURL() : Domains().AssetURL2(),
                            content);
        if (!RoomToWrite(DownloadPass::BytesToWrite(items))) {
            co_return;
        }
        DownloadPass run(*this, std::move(items), written, total);
        co_await run.Run();
        written += static_cast<int>(run.result().written.size());
        RemoveWritten(serverBundles, run.result().written);
        failed = run.result().failed;
    }
    if (failed) {
        ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
        co_return;
    }
    SetLodingTips(Localize(10020004, "Loading..."));
    if (!serverBundles.empty()) {
        // Both servers sent bytes that are not the listed bundles: without them there is no
        // game to start, so the player hears it as a failed download.
        Log::Error("content: " + std::to_string(serverBundles.size()) +
                   " bundles could not be written from either content server");
        ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
        co_return;
    }
    // Written also when it is the one installed: its write makes the bundles' renames durable.
    if (!manifest.data.empty()) {
        InstallManifest(manifest);
    }
    span->SetCount("received", bytesReceived_);
    span.reset();
    BundleList installed = std::move(manifest.bundles);
    co_await HandOffAfterCopies(0, std::move(installed));  // at once after the downloads
}

// A download that cannot fit would fill the disk and still install nothing: it ends at once,
// as a failed download, and the next launch with room goes on from here.
bool OpenMovie::RoomToWrite(std::uintmax_t needed) {
    const ContentFolder content = Content();
    const auto free = content.FreeBytes();
    if (!free || *free >= needed) {
        return true;
    }
    Log::Error("content: no space for the download: " + std::to_string(needed) +
               " bytes to write, " + std::to_string(*free) + " free in " + content.path() + "/" +
               "; free some space and start the app again");
    NoteFailure("no space: " + std::to_string(needed) + " bytes to download, " +
                std::to_string(*free) + " free");
    ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
    return false;
}

OpenMovie::DownloadProgress OpenMovie::downloadProgress() const {
    return {bytesReceived_ - downloadStart_ + (pass_ != nullptr ? pass_->BytesInFlight() : 0),
            downloadTotal_};
}

engine::Task OpenMovie::CopyStreamingAssets() {
    Content().Create();
    // The app's own content needs no trial, and nothing kept is worth going back to from it.
    trial_->InstallingPackaged();
    const std::string packagedManifest = PackagedLocation(ContentFolder::kManifestName);
    std::optional<std::string> packaged;
    const auto request = StartReadPackaged(packagedManifest, packaged);
    co_await ReadPackaged(request, packaged);
    BundleList internalBundles;
    std::optional<BundleList> installed;  // without a packaged manifest, the installed one stays
    if (packaged) {
        internalBundles = qx::ParseManifestText(*packaged);
        installed = internalBundles;
        InstallManifest({std::move(*packaged), "", ""});
    }
    for (const qx::AssetBundleInfo& entry : internalBundles) {
        StartTask(kCopyTask, CopyAssetBundleToPersistent(entry.name,
                                                         PackagedLocation(entry.name + ".bundle")));
    }
    co_await HandOffAfterCopies(5, std::move(installed));  // the local copy's five frame ends
}

engine::Task OpenMovie::CopyAssetBundleToPersistent(std::string assetName, std::string assetPath) {
    engine::TraceSpan span("copy " + assetName);
    const ContentFolder content = Content();
    content.Unsettle();
    const std::string target = content.Bundle(assetName);
    try {
        if (engine::Files::IsRegularFile(assetPath) && std::filesystem::file_size(assetPath) > 0) {
            trial_->Keep(assetName);
        }
        if (CopyFile(assetPath, target)) {
            co_return;
        }
    } catch (const std::exception& e) {
        Log::Error("content: cannot copy " + assetPath + ": " + e.what());
        co_return;
    }
    // Not a file here, or an empty one: the package may lie where only a request reaches it.
    const std::string staging = content.Staging(assetName);
    engine::HttpOptions options = PackagedOptions(player());
    options.downloadPath = staging;
    const auto request = player().http().Get(PackagedUrl(assetPath), options);
    co_await *request;
    std::error_code error;
    if (request->HasError() || std::filesystem::file_size(staging, error) == 0 || error) {
        std::filesystem::remove(staging, error);
        co_return;
    }
    try {
        trial_->Keep(assetName);
        engine::Files::Replace(staging, target);
    } catch (const std::exception& e) {
        Log::Error(std::string("content: ") + e.what());
    }
}

}  // namespace tavelo
