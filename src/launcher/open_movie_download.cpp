// OpenMovie: the bundle downloads from the content servers, the installation of the packaged
// content and the copy of single packaged bundles into the persistent folder.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/utility.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/trace.h"
#include "engine/url.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/bundle_versions.h"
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

// AtomicFile's temporary files end in ".tmp-" and six characters.
constexpr std::string_view kTemporarySuffix = ".tmp-XXXXXX";
// A download that breaks off after bytes came (a connection the server closed while the app was
// suspended, a stall, a reset) goes on from its kept bytes after each of these pauses in turn,
// or starts over where no bytes could be kept (the server's validators are none that the
// client keeps), and counts as failed only when it breaks off once more. One that got no byte
// at all (refused, no such host) counts at once.
constexpr double kResumeDelaysSeconds[] = {0.5, 1, 2};
// A download this small is checked at once on the main thread: that takes less than handing it
// to a worker thread would, and it takes its bundle's name in the frame in which it arrived.
constexpr std::uintmax_t kCheckAtOnceBytes = 256 * 1024;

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

// The bytes that the downloads of `bundles` still have to write into `folder`: their listed
// sizes, less what broken-off downloads of them keep.
std::uintmax_t BytesToFetch(const BundleList& bundles, const std::string& folder) {
    std::uintmax_t bytes = 0;
    for (const qx::AssetBundleInfo& entry : bundles) {
        std::error_code error;
        const std::uintmax_t kept = std::filesystem::file_size(
            folder + entry.name + ".bundle" + std::string(kStagingSuffix), error);
        const auto size = static_cast<std::uintmax_t>(entry.size);
        bytes += error || kept > size ? size : size - kept;
    }
    return bytes;
}

}  // namespace

std::string OpenMovie::PackagedLocation(const std::string& file) const {
    return player().files().packagePath() + "/" + file;
}

// Files of interrupted writes: a bundle or manifest written only in part, a download not yet
// checked, or one that broke off. They never stand under a bundle's name, so removing them only
// frees their space. A broken-off download with its validators beside it is kept when
// `keepResumable`: the next download of its bundle goes on from its bytes. Either file without
// the other cannot be resumed and goes.
void OpenMovie::RemoveInterruptedWrites(bool keepResumable) const {
    const std::filesystem::path folder =
        std::filesystem::path(player().files().persistentDataPath()) / "Bundles";
    const std::string validatorsSuffix =
        std::string(kStagingSuffix) + std::string(engine::kValidatorsSuffix);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        bool remove = name.size() > kTemporarySuffix.size() &&
                      name.compare(name.size() - kTemporarySuffix.size(), 5, ".tmp-") == 0;
        if (name.ends_with(kStagingSuffix)) {
            remove = !keepResumable || !engine::Files::IsRegularFile(engine::ValidatorsPath(path));
        } else if (name.ends_with(validatorsSuffix)) {
            remove = !keepResumable || !engine::Files::IsRegularFile(path.substr(
                                           0, path.size() - engine::kValidatorsSuffix.size()));
        }
        if (remove) {
            std::filesystem::remove(entry.path(), error);
        }
    }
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
    int completed = 0;
    const int total = static_cast<int>(serverBundles.size());
    downloadTotal_ = DownloadBytes(serverBundles, manifest);
    downloadStart_ = bytesReceived_;
    span->SetCount("bytes", downloadTotal_);
    SetProgress(0.01f);
    const std::string folder = player().files().persistentDataPath() + "/Bundles/";
    if (!RoomToWrite(PatchBytesToWrite(serverBundles, manifest))) {
        co_return;
    }
    // A patch that failed leaves its bundle to the whole download; a full disk ends it all.
    bool failed = false;
    co_await PatchPass(serverBundles, manifest, completed, total, failed);
    for (int pass = 0; pass < 2 && !failed && !serverBundles.empty(); ++pass) {
        const std::string base = pass == 0 ? Domains().AssetURL() : Domains().AssetURL2();
        if (!RoomToWrite(BytesToFetch(serverBundles, folder))) {
            co_return;
        }
        co_await DownloadPass(base, serverBundles, completed, total, failed);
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
    if (!manifest.data.empty()) {
        InstallManifest(manifest);
    }
    span->SetCount("received", bytesReceived_);
    span.reset();
    co_await HandOffAfterCopies(0);
}

// A download that cannot fit would fill the disk and still install nothing: it ends at once,
// as a failed download, and the next launch with room goes on from here.
bool OpenMovie::RoomToWrite(std::uintmax_t needed) {
    const std::string folder = player().files().persistentDataPath() + "/Bundles/";
    const auto free = FreeBytes(folder);
    if (!free || *free >= needed) {
        return true;
    }
    Log::Error("content: no space for the download: " + std::to_string(needed) +
               " bytes to write, " + std::to_string(*free) + " free in " + folder +
               "; free some space and start the app again");
    NoteFailure("no space: " + std::to_string(needed) + " bytes to download, " +
                std::to_string(*free) + " free");
    ShowNetworkError(kServerUnreachable, kFailureNoServer, "");
    return false;
}

// The state and the steps of one download pass. Every download of the pass is made at once
// into one queue of `download_concurrency` places, so the transport starts each as soon as one
// ends; the frames only look at what changed. A download lands beside its bundle and takes the
// bundle's name only once its size and digest are those of the manifest. A small one is checked
// in the frame in which it arrived; larger ones are checked off the main thread, those of one
// frame together, while the next ones arrive. So the tip line may name the next bundle while
// the percentage still counts the one being checked. A download that breaks off keeps its
// bytes for the next download of its bundle, in this launch or the next; one that fails its
// check starts from zero then.
class OpenMovie::DownloadPassRun {
public:
    DownloadPassRun(OpenMovie& movie, const std::string& base, const BundleList& serverBundles,
                    int& completed, int total, bool& failed)
        : movie_(movie),
          folder_(movie.player().files().persistentDataPath() + "/Bundles/"),
          completed_(completed),
          total_(total),
          failed_(failed) {
        engine::HttpOptions options = ContentOptions(movie.player());
        options.queue = std::make_shared<engine::HttpQueue>(
            std::max(1, movie.player().config().content.download_concurrency));
        options.resume = true;
        for (auto it = serverBundles.rbegin(); it != serverBundles.rend(); ++it) {
            Download& d = downloads_.emplace_back();
            d.entry = *it;
            d.staging = movie.BundlePath(it->name) + std::string(kStagingSuffix);
            d.url = base + it->name + ".bundle";
            d.options = options;
            d.options.downloadPath = d.staging;
            d.options.maxBytes = it->size;  // so a longer answer never fills the disk
            d.request = movie.player().http().Get(d.url, d.options);
        }
        left_ = downloads_.size();
        movie_.pass_ = this;
    }
    // Whatever way the pass ends, no download of it goes on; an abort returns only once its
    // transfer can no longer put anything in place.
    ~DownloadPassRun() {
        movie_.pass_ = nullptr;
        for (Download& d : downloads_) {
            if (d.request) {
                d.request->Abort();
            }
            d.request.reset();
            d.check.reset();
        }
    }
    DownloadPassRun(const DownloadPassRun&) = delete;
    DownloadPassRun& operator=(const DownloadPassRun&) = delete;

    bool Unsettled() const { return left_ > 0; }
    // Whether a frame has something to look at: a download that started, arrived, was checked
    // or is due to go on.
    bool Changed() const {
        return StartedNext() ||
               std::any_of(downloads_.begin(), downloads_.end(), [this](const Download& d) {
                   return !d.settled && (d.resumeAt ? ResumeDue(d)
                                         : d.check  ? d.check->IsDone()
                                                    : d.request->IsDone());
               });
    }
    // The tip line names the latest download that started.
    void ShowStarted() {
        const std::size_t shown = started_;
        while (StartedNext()) {
            downloads_[started_].span =
                std::make_unique<engine::TraceSpan>("download " + downloads_[started_].entry.name);
            ++started_;
        }
        if (started_ != shown) {
            ShowTip(started_ - 1);
        }
    }
    // The bytes that the downloads still under way have received.
    std::int64_t BytesInFlight() const {
        std::int64_t bytes = 0;
        for (const Download& d : downloads_) {
            if (!d.settled && !d.resumeAt && d.request) {
                bytes += static_cast<std::int64_t>(d.request->BytesReceived());
            }
        }
        return bytes;
    }
    // Checks what arrived and puts in place what passed; what is too large to check here goes
    // to the worker threads, and its check is taken up in a later frame.
    void TakeArrivals() {
        std::vector<Download*> toCheck;
        for (Download& d : downloads_) {
            if (d.settled) {
                continue;
            }
            if (d.resumeAt) {
                if (ResumeDue(d)) {
                    d.resumeAt.reset();
                    d.request = movie_.player().http().Get(d.url, d.options);
                }
                continue;
            }
            if (!d.check && !d.digest) {
                if (!d.request->IsDone() || !Arrived(d)) {
                    continue;
                }
                if (d.size > kCheckAtOnceBytes) {
                    toCheck.push_back(&d);
                    continue;
                }
                d.digest = DigestNow(d.staging);
            }
            if (d.check) {
                if (!d.check->IsDone()) {
                    continue;
                }
                d.digest = d.check->digests()[d.checkIndex];
                d.check.reset();
            }
            Settle(d, PutInPlace(d));
        }
        CheckOffThread(toCheck);
    }
    // The bundles written leave `serverBundles`.
    void RemoveWrittenFrom(BundleList& serverBundles) const {
        RemoveWritten(serverBundles, written_);
    }

private:
    struct Download {
        qx::AssetBundleInfo entry;
        std::string staging;
        std::string url;
        engine::HttpOptions options;
        std::shared_ptr<engine::HttpRequest> request;
        int resumes = 0;                     // of the bytes kept after a break
        std::int64_t received = 0;           // by its attempts before the one under way
        std::optional<double> resumeAt;      // player time at which the next one starts
        std::shared_ptr<FileDigests> check;  // the checks of the frame it arrived in
        std::size_t checkIndex = 0;
        std::uintmax_t size = 0;            // once arrived
        std::optional<std::string> digest;  // once checked
        std::unique_ptr<engine::TraceSpan> span;
        bool settled = false;
    };

    bool StartedNext() const {
        return !failed_ && started_ < downloads_.size() &&
               downloads_[started_].request->IsStarted();
    }

    // The launch's summary counts the bundles put in place from their spans, with the bytes
    // that each one's downloads received.
    void Settle(Download& d, bool installed = false) {
        const auto bytes = static_cast<std::int64_t>(d.request->BytesReceived());
        movie_.bytesReceived_ += bytes;
        d.received += bytes;
        d.settled = true;
        --left_;
        if (d.span) {
            d.span->SetCount("bytes", d.received);
            if (installed) {
                d.span->SetCount("installed", 1);
            }
            d.span.reset();
        }
        // Several run at once: when the one the tip line names is done, it names one still
        // under way, so that the line never speaks of a bundle that is in.
        if (tip_ == static_cast<std::size_t>(&d - downloads_.data())) {
            for (std::size_t i = started_; i-- > 0;) {
                if (!downloads_[i].settled) {
                    ShowTip(i);
                    break;
                }
            }
        }
    }

    void ShowTip(std::size_t index) {
        tip_ = index;
        movie_.SetLodingTips("Downloading " + downloads_[index].entry.name + "...");
    }

    bool ResumeDue(const Download& d) const { return movie_.player().time() >= *d.resumeAt; }

    // Whether `d` broke off after bytes came and may be tried again: from its kept bytes, or
    // from zero when the client kept none; if so its next attempt is set.
    bool ResumeLater(Download& d) {
        if (d.request->Result() != engine::HttpResult::ConnectionError ||
            d.request->BytesReceived() == 0 ||
            d.resumes >= static_cast<int>(std::size(kResumeDelaysSeconds))) {
            return false;
        }
        const double delay = kResumeDelaysSeconds[d.resumes++];
        std::error_code error;
        const std::uintmax_t kept = std::filesystem::file_size(d.staging, error);
        Log::Warning("content: " + d.request->url() + " broke off (" + d.request->Error() + "); " +
                     (error || kept == 0 ? std::string("starting over")
                                         : "going on from byte " + std::to_string(kept)) +
                     " in " + std::to_string(static_cast<int>(delay * 1000)) + " ms (resume " +
                     std::to_string(d.resumes) + " of " +
                     std::to_string(std::size(kResumeDelaysSeconds)) + ")");
        movie_.bytesReceived_ += static_cast<std::int64_t>(d.request->BytesReceived());
        d.received += static_cast<std::int64_t>(d.request->BytesReceived());
        d.resumeAt = movie_.player().time() + delay;
        return true;
    }

    // A download whose request is done: true when its bytes are there to be checked; else it is
    // settled here, refused, failed or set to go on later.
    bool Arrived(Download& d) {
        if (d.request->Result() == engine::HttpResult::DataProcessingError &&
            OutOfRoom(folder_, BytesToFetch({d.entry}, folder_))) {
            // The disk filled up under the write: the pass fails like a broken-off download, so
            // nothing more is fetched; what is kept stays for the next launch.
            Log::Error("content: no space left to write " + d.staging + ": " + d.request->Error() +
                       "; free some space and start the app again");
            Fail(d);
            return false;
        }
        if (d.request->Result() == engine::HttpResult::DataProcessingError) {
            // Longer than listed, or not storable here: as with a wrong digest, the entry stays
            // for the next pass, which starts it from zero.
            Log::Error("content: refused " + d.request->url() + ": " + d.request->Error());
            movie_.NoteFailure(d.request->url() + ": refused, " + d.request->Error());
            RemoveStaging(d.staging);
            Settle(d);
            return false;
        }
        if (ResumeLater(d)) {
            return false;
        }
        std::error_code error;
        d.size = std::filesystem::file_size(d.staging, error);
        if (d.request->HasError() || d.size == 0 || error) {
            Fail(d);
            return false;
        }
        return true;
    }

    // A download that failed ends the pass: the downloads after it stop, so the bundles written
    // are those before it, as when they go one at a time; those still arrive, are checked and
    // kept. What broke off stays to be resumed; an empty answer leaves nothing.
    void Fail(Download& d) {
        const std::string why = d.request->HasError() ? d.request->Error() : "an empty answer";
        Log::Error("content: cannot download " + d.request->url() + ": " + why);
        movie_.NoteFailure(d.request->url() + ": " + why);
        failed_ = true;
        Settle(d);
        if (!d.request->HasError()) {
            RemoveStaging(d.staging);
        }
        for (auto other = downloads_.begin() + (&d - downloads_.data()) + 1;
             other != downloads_.end(); ++other) {
            if (other->settled || other->check) {
                continue;
            }
            other->request->Abort();
            Settle(*other);
            if (!other->request->HasError()) {
                RemoveStaging(other->staging);  // whole, so nothing to resume
            }
        }
    }

    static std::string DigestNow(const std::string& path) {
        try {
            return qx::Utility::SHA1File(path);
        } catch (const std::exception& e) {
            Log::Error("cannot hash " + path + ": " + e.what());
            return "";
        }
    }

    // A checked download takes its bundle's name when it is the bundle that the manifest lists;
    // true when it did.
    bool PutInPlace(const Download& d) {
        if (d.size != static_cast<std::uintmax_t>(d.entry.size) || *d.digest != d.entry.md5) {
            Log::Error("content: refused " + d.request->url() + ": " + std::to_string(d.size) +
                       " bytes with SHA-1 " + *d.digest + ", the manifest lists " +
                       std::to_string(d.entry.size) + " bytes with " + Printable(d.entry.md5));
            movie_.NoteFailure(d.request->url() +
                               ": refused, not the bundle that the manifest lists");
            RemoveStaging(d.staging);
            return false;
        }
        // The installed manifest's write makes the renames before it durable.
        try {
            engine::Files::Rename(d.staging, movie_.BundlePath(d.entry.name));
        } catch (const std::exception& e) {
            Log::Error(std::string("content: ") + e.what());
            return false;
        }
        written_.push_back(d.entry.name);
        ++completed_;
        movie_.SetProgress(static_cast<float>(completed_) / static_cast<float>(total_));
        return true;
    }

    // The downloads that arrived in one frame are hashed together on the worker threads.
    static void CheckOffThread(const std::vector<Download*>& toCheck) {
        if (toCheck.empty()) {
            return;
        }
        std::vector<std::string> paths;
        for (const Download* d : toCheck) {
            paths.push_back(d->staging);
        }
        const auto check = std::make_shared<FileDigests>(std::move(paths));
        for (std::size_t i = 0; i < toCheck.size(); ++i) {
            toCheck[i]->check = check;
            toCheck[i]->checkIndex = i;
        }
    }

    OpenMovie& movie_;
    const std::string folder_;  // the bundles folder, with a final "/"
    int& completed_;
    const int total_;
    bool& failed_;
    std::vector<Download> downloads_;
    std::vector<std::string> written_;  // leave the bundle list when the pass ends
    std::size_t started_ = 0;           // downloads whose start the tip line has shown
    std::size_t tip_ = SIZE_MAX;        // the download the tip line names
    std::size_t left_ = 0;
};

OpenMovie::DownloadProgress OpenMovie::downloadProgress() const {
    return {bytesReceived_ - downloadStart_ + (pass_ != nullptr ? pass_->BytesInFlight() : 0),
            downloadTotal_};
}

engine::Task OpenMovie::DownloadPass(const std::string& base, BundleList& serverBundles,
                                     int& completed, int total, bool& failed) {
    DownloadPassRun run(*this, base, serverBundles, completed, total, failed);
    while (run.Unsettled()) {
        co_await engine::WaitUntil([&run] { return run.Changed(); });
        run.ShowStarted();
        run.TakeArrivals();
    }
    run.RemoveWrittenFrom(serverBundles);
}

engine::Task OpenMovie::CopyStreamingAssets() {
    CreateBundlesFolder(player());
    const std::string packagedManifest = PackagedLocation(kManifestName);
    std::optional<std::string> packaged;
    const auto request = StartReadPackaged(packagedManifest, packaged);
    co_await ReadPackaged(request, packaged);
    BundleList internalBundles;
    if (packaged) {
        internalBundles = qx::ParseManifestText(*packaged);
        InstallManifest({std::move(*packaged), ""});
    }
    for (const qx::AssetBundleInfo& entry : internalBundles) {
        StartTask(kCopyTask, CopyAssetBundleToPersistent(entry.name,
                                                         PackagedLocation(entry.name + ".bundle")));
    }
    co_await HandOffAfterCopies(5);
}

engine::Task OpenMovie::CopyAssetBundleToPersistent(std::string assetName, std::string assetPath) {
    engine::TraceSpan span("copy " + assetName);
    const std::string target = BundlePath(assetName);
    try {
        if (CopyFile(assetPath, target)) {
            co_return;
        }
    } catch (const std::exception& e) {
        Log::Error("content: cannot copy " + assetPath + ": " + e.what());
        co_return;
    }
    // Not a file here, or an empty one: the package may lie where only a request reaches it.
    const std::string staging = target + std::string(kStagingSuffix);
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
        engine::Files::Replace(staging, target);
    } catch (const std::exception& e) {
        Log::Error(std::string("content: ") + e.what());
    }
}

}  // namespace tavelo
