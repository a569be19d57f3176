// OpenMovie::DownloadPass: the downloads of one pass, whole bundles or patches, from their
// requests to the bundles put in place.
#include "launcher/download_pass.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "common/utility.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/bundle_patch.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/config.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

// A whole download that breaks off after bytes came (a connection the server closed while the
// app was suspended, a stall, a reset) goes on from its kept bytes after each of these pauses in
// turn, or starts over where no bytes could be kept (the server's validators are none that the
// client keeps), and counts as failed only when it breaks off once more. One that got no byte
// at all (refused, no such host) counts at once. A patch is not waited for: its whole bundle
// comes in its place, and its kept bytes stay for a later launch.
constexpr double kResumeDelaysSeconds[] = {0.5, 1, 2};
// A download this small is checked at once on the main thread: that takes less than handing it
// to a worker thread would, and it takes its bundle's name in the frame in which it arrived.
constexpr std::uintmax_t kCheckAtOnceBytes = 256 * 1024;

// What a download listed at `size` bytes still has to write into `path`: less what a broken-off
// download there keeps.
std::uintmax_t BytesLeft(const std::string& path, std::int64_t size) {
    std::error_code error;
    const std::uintmax_t kept = std::filesystem::file_size(path, error);
    const auto listed = static_cast<std::uintmax_t>(size);
    return error || kept > listed ? listed : listed - kept;
}

std::string DigestNow(const std::string& path) {
    try {
        return qx::Utility::SHA1File(path);
    } catch (const std::exception& e) {
        Log::Error("cannot hash " + path + ": " + e.what());
        return "";
    }
}

}  // namespace

// The check and application of one downloaded patch, on a thread of its own: the patch's
// digest, the application into the bundle's staging file and the result's digest. `error`
// says why the patch was not good, or is empty.
class OpenMovie::DownloadPass::PatchJob {
public:
    PatchJob(std::string oldPath, std::string patchPath, std::string outPath,
             const PatchIndex::Entry& patch, const qx::AssetBundleInfo& bundle)
        : thread_([=, this] {
              Run(oldPath, patchPath, outPath, patch, bundle);
              done_.store(true, std::memory_order_release);
          }) {}
    ~PatchJob() { thread_.join(); }  // the application in hand is not cut short
    PatchJob(const PatchJob&) = delete;
    PatchJob& operator=(const PatchJob&) = delete;

    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    // Meaningful once IsDone() holds.
    const std::string& error() const { return error_; }
    // The system's error of a file that could not be read or written, if that was why.
    const std::error_code& systemError() const { return systemError_; }
    bool noSpace() const {
        return systemError_ == std::errc::no_space_on_device ||
               systemError_ == std::error_code(EDQUOT, std::generic_category());
    }

private:
    void Run(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
             const PatchIndex::Entry& patch, const qx::AssetBundleInfo& bundle) {
        try {
            const std::string digest = qx::Utility::SHA1File(patchPath);
            if (digest != patch.digest) {
                error_ = "the patch has SHA-1 " + digest + ", the index lists " + patch.digest;
                return;
            }
            BundlePatch::Apply(oldPath, patchPath, outPath,
                               static_cast<std::uint64_t>(bundle.size));
            const std::string result = qx::Utility::SHA1File(outPath);
            if (result != bundle.md5) {
                error_ = "the result has SHA-1 " + result + ", the manifest lists " +
                         Printable(bundle.md5);
            }
        } catch (const std::system_error& e) {
            error_ = e.what();
            systemError_ = e.code();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }

    std::string error_;
    std::error_code systemError_;
    std::atomic<bool> done_{false};
    std::thread thread_;  // last, so that it starts once the rest is in place
};

std::vector<OpenMovie::DownloadPass::Item> OpenMovie::DownloadPass::Wholes(
    const BundleList& bundles, const std::string& base, const ContentFolder& content) {
    std::vector<Item> items;
    for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
        items.push_back(
            {*it, base + it->name + ".bundle", content.Staging(it->name), it->size, std::nullopt});
    }
    return items;
}

std::vector<OpenMovie::DownloadPass::Item> OpenMovie::DownloadPass::Patches(
    const BundleList& bundles, const ServerManifest& manifest, const ContentFolder& content) {
    std::vector<Item> items;
    for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
        const auto patch = manifest.patches.find(it->name);
        if (patch != manifest.patches.end()) {
            items.push_back({*it, manifest.base + patch->second.file,
                             content.PatchStaging(it->name), patch->second.size, patch->second});
        }
    }
    return items;
}

std::uintmax_t OpenMovie::DownloadPass::BytesToWrite(const std::vector<Item>& items) {
    std::uintmax_t bytes = 0;
    for (const Item& item : items) {
        if (item.patch) {
            bytes += static_cast<std::uintmax_t>(item.bundle.size);
        }
        bytes += BytesLeft(item.path, item.size);
    }
    return bytes;
}

OpenMovie::DownloadPass::DownloadPass(OpenMovie& movie, std::vector<Item> items, int written,
                                      int total)
    : movie_(movie), content_(movie.Content()), writtenBefore_(written), total_(total) {
    engine::HttpOptions options = ContentOptions(movie.player());
    options.queue = std::make_shared<engine::HttpQueue>(
        std::max(1, movie.player().config().content.download_concurrency));
    options.resume = true;
    for (Item& item : items) {
        Download& d = downloads_.emplace_back();
        d.options = options;
        d.options.downloadPath = item.path;
        d.options.maxBytes = item.size;  // so a longer answer never fills the disk
        d.request = movie.player().http().Get(item.url, d.options);
        d.item = std::move(item);
    }
    left_ = downloads_.size();
    movie_.pass_ = this;
}

OpenMovie::DownloadPass::~DownloadPass() {
    movie_.pass_ = nullptr;
    for (Download& d : downloads_) {
        if (d.request) {
            d.request->Abort();
        }
        d.request.reset();
        d.digests.reset();
        d.job.reset();
    }
}

engine::Task OpenMovie::DownloadPass::Run() {
    while (left_ > 0) {
        co_await engine::WaitUntil([this] { return Changed(); });
        ShowStarted();
        TakeArrivals();
    }
}

std::int64_t OpenMovie::DownloadPass::BytesInFlight() const {
    std::int64_t bytes = 0;
    for (const Download& d : downloads_) {
        if (!d.settled && !d.resumeAt && d.request) {
            bytes += static_cast<std::int64_t>(d.request->BytesReceived());
        }
    }
    return bytes;
}

bool OpenMovie::DownloadPass::Changed() const {
    return StartedNext() ||
           std::any_of(downloads_.begin(), downloads_.end(), [this](const Download& d) {
               return !d.settled && (d.resumeAt    ? ResumeDue(d)
                                     : Checking(d) ? CheckDone(d)
                                                   : d.request->IsDone());
           });
}

bool OpenMovie::DownloadPass::StartedNext() const {
    return !result_.failed && started_ < downloads_.size() &&
           downloads_[started_].request->IsStarted();
}

void OpenMovie::DownloadPass::ShowStarted() {
    const std::size_t shown = started_;
    while (StartedNext()) {
        Download& d = downloads_[started_];
        d.span = std::make_unique<engine::TraceSpan>((d.item.patch ? "patch " : "download ") +
                                                     d.item.bundle.name);
        ++started_;
    }
    if (started_ != shown) {
        ShowTip(started_ - 1);
    }
}

void OpenMovie::DownloadPass::ShowTip(std::size_t index) {
    tip_ = index;
    movie_.SetLodingTips("Downloading " + downloads_[index].item.bundle.name + "...");
}

void OpenMovie::DownloadPass::TakeArrivals() {
    std::vector<Download*> toHash;
    for (Download& d : downloads_) {
        if (d.settled) {
            continue;
        }
        if (d.resumeAt) {
            if (ResumeDue(d)) {
                d.resumeAt.reset();
                d.request = movie_.player().http().Get(d.item.url, d.options);
            }
            continue;
        }
        if (!Checking(d)) {
            if (!d.request->IsDone() || !Arrived(d)) {
                continue;
            }
            if (d.item.patch) {
                StartPatchJob(d);
                continue;
            }
            if (d.size > kCheckAtOnceBytes) {
                toHash.push_back(&d);
                continue;
            }
            d.digest = DigestNow(d.item.path);
        } else if (!CheckDone(d)) {
            continue;
        } else if (d.digests) {
            d.digest = d.digests->digests()[d.digestIndex];
            d.digests.reset();
        }
        Settle(d, PutInPlace(d));
    }
    HashOffThread(toHash);
}

// A download whose request is done: true when what it gives is there to be checked; else it is
// settled here, not used, failed or set to go on later.
bool OpenMovie::DownloadPass::Arrived(Download& d) {
    const bool refused = d.request->Result() == engine::HttpResult::DataProcessingError;
    if (refused && content_.OutOfRoom(BytesLeft(d.item.path, d.item.size))) {
        // The disk filled up under the write; what is kept stays for the next launch.
        NoSpace(d, d.item.path, d.request->Error());
        return false;
    }
    if (d.item.patch) {
        if (!d.request->HasError()) {
            return true;
        }
        // Bytes that broke off are kept for a later launch to resume, should this one end
        // before the bundle is in place (the hand-off clears them); a refused answer (longer
        // than listed) is not.
        if (refused) {
            RemoveStaging(d.item.path);
        }
        NotUsed(d, d.request->url() + ": " + d.request->Error(), "");
        Settle(d);
        return false;
    }
    if (refused) {
        // Longer than listed, or not storable here: as with a wrong digest, the bundle stays
        // for the next pass, which starts it from zero.
        NotUsed(d, d.request->Error(), d.request->Error());
        RemoveStaging(d.item.path);
        Settle(d);
        return false;
    }
    if (ResumeLater(d)) {
        return false;
    }
    std::error_code error;
    d.size = std::filesystem::file_size(d.item.path, error);
    if (d.request->HasError() || d.size == 0 || error) {
        Fail(d);
        return false;
    }
    return true;
}

bool OpenMovie::DownloadPass::ResumeDue(const Download& d) const {
    return movie_.player().time() >= *d.resumeAt;
}

// Whether `d` broke off after bytes came and may be tried again: from its kept bytes, or from
// zero when the client kept none; if so its next attempt is set, and the bytes of this one are
// counted.
bool OpenMovie::DownloadPass::ResumeLater(Download& d) {
    if (d.request->Result() != engine::HttpResult::ConnectionError ||
        d.request->BytesReceived() == 0 ||
        d.resumes >= static_cast<int>(std::size(kResumeDelaysSeconds))) {
        return false;
    }
    const double delay = kResumeDelaysSeconds[d.resumes++];
    std::error_code error;
    const std::uintmax_t kept = std::filesystem::file_size(d.item.path, error);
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

// The patch's result replaces any earlier bytes in the bundle's staging file.
void OpenMovie::DownloadPass::StartPatchJob(Download& d) {
    const std::string& name = d.item.bundle.name;
    RemoveStaging(content_.Staging(name));
    d.job = std::make_unique<PatchJob>(content_.Bundle(name), d.item.path, content_.Staging(name),
                                       *d.item.patch, d.item.bundle);
}

bool OpenMovie::DownloadPass::CheckDone(const Download& d) {
    return d.job ? d.job->IsDone() : d.digests->IsDone();
}

// The whole bundles that arrived in one frame are hashed together on the worker threads.
void OpenMovie::DownloadPass::HashOffThread(const std::vector<Download*>& toHash) {
    if (toHash.empty()) {
        return;
    }
    std::vector<std::string> paths;
    for (const Download* d : toHash) {
        paths.push_back(d->item.path);
    }
    const auto digests = std::make_shared<FileDigests>(std::move(paths));
    for (std::size_t i = 0; i < toHash.size(); ++i) {
        toHash[i]->digests = digests;
        toHash[i]->digestIndex = i;
    }
}

// A checked download takes its bundle's name when it gives the bundle that the manifest lists;
// true when it did. The installed manifest's write makes the renames before it durable.
bool OpenMovie::DownloadPass::PutInPlace(Download& d) {
    const qx::AssetBundleInfo& bundle = d.item.bundle;
    const std::string staging = content_.Staging(bundle.name);
    if (d.job) {
        RemoveStaging(d.item.path);  // the patch is spent, whatever it gave
        if (!d.job->error().empty()) {
            RemoveStaging(staging);
            if (d.job->noSpace()) {
                NoSpace(d, staging, d.job->systemError().message());
            } else {
                NotUsed(d, d.job->error(), "");
            }
            return false;
        }
    } else if (d.size != static_cast<std::uintmax_t>(bundle.size) || *d.digest != bundle.md5) {
        NotUsed(d,
                std::to_string(d.size) + " bytes with SHA-1 " + *d.digest +
                    ", the manifest lists " + std::to_string(bundle.size) + " bytes with " +
                    Printable(bundle.md5),
                "not the bundle that the manifest lists");
        RemoveStaging(staging);
        return false;
    }
    try {
        movie_.trial_->Keep(bundle.name);
        engine::Files::Rename(staging, content_.Bundle(bundle.name));
    } catch (const std::exception& e) {
        NotUsed(d, e.what(), "");
        return false;
    }
    if (d.item.patch) {
        Log::Info("content: patched " + Printable(bundle.name) + " with " +
                  Printable(d.item.patch->file) + ", " +
                  std::to_string(d.received + d.request->BytesReceived()) +
                  " bytes downloaded for a bundle of " + std::to_string(bundle.size));
    }
    result_.written.push_back(bundle.name);
    movie_.SetProgress(static_cast<float>(writtenBefore_ + result_.written.size()) /
                       static_cast<float>(total_));
    return true;
}

// The launch's summary counts the bundles put in place from their spans, with the bytes that
// each one's downloads received. A download waiting to go on has no attempt under way: the
// bytes of the one that broke off are counted already.
void OpenMovie::DownloadPass::Settle(Download& d, bool installed) {
    if (d.settled) {
        return;
    }
    const auto bytes = d.resumeAt ? 0 : static_cast<std::int64_t>(d.request->BytesReceived());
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
    // Several run at once: when the one the tip line names is done, it names one still under
    // way, so that the line never speaks of a bundle that is in.
    if (tip_ == static_cast<std::size_t>(&d - downloads_.data())) {
        for (std::size_t i = started_; i-- > 0;) {
            if (!downloads_[i].settled) {
                ShowTip(i);
                break;
            }
        }
    }
}

// `d` is not used, and its bundle stays for the next pass: a patch's for the whole download,
// a whole bundle's for the next content server. `why` goes to the log; `note`, if any, among
// the failures that the end of a launch names.
void OpenMovie::DownloadPass::NotUsed(const Download& d, const std::string& why,
                                      const std::string& note) {
    if (d.item.patch) {
        Log::Warning("content: patch " + Printable(d.item.patch->file) + " not used (" + why +
                     "); downloading the whole bundle " + Printable(d.item.bundle.name));
        return;
    }
    Log::Error("content: refused " + d.request->url() + ": " + why);
    if (!note.empty()) {
        movie_.NoteFailure(d.request->url() + ": refused, " + note);
    }
}

// A whole bundle's request that failed: what broke off stays to be resumed, an empty answer
// leaves nothing.
void OpenMovie::DownloadPass::Fail(Download& d) {
    const std::string why = d.request->HasError() ? d.request->Error() : "an empty answer";
    Log::Error("content: cannot download " + d.request->url() + ": " + why);
    movie_.NoteFailure(d.request->url() + ": " + why);
    Settle(d);
    if (!d.request->HasError()) {
        RemoveStaging(d.item.path);
    }
    StopAfter(d);
}

// The disk is full: said once, and the pass ends as a failed download ends it.
void OpenMovie::DownloadPass::NoSpace(Download& d, const std::string& path,
                                      const std::string& why) {
    if (!result_.failed) {
        Log::Error("content: no space left to write " + path + ": " + why +
                   "; free some space and start the app again");
        movie_.NoteFailure("no space left to write " + path + ": " + why);
    }
    Settle(d);
    StopAfter(d);
}

// A failure ends the pass at `d`: the downloads after it stop, so the bundles written are those
// before it, as when they go one at a time; those still arrive, are checked and kept, and what
// is being checked or applied comes in. A download stopped keeps what broke off to be resumed;
// one that had arrived whole leaves nothing.
void OpenMovie::DownloadPass::StopAfter(const Download& d) {
    result_.failed = true;
    for (auto other = downloads_.begin() + (&d - downloads_.data()) + 1; other != downloads_.end();
         ++other) {
        if (other->settled || Checking(*other)) {
            continue;
        }
        other->request->Abort();
        Settle(*other);
        if (!other->request->HasError()) {
            RemoveStaging(other->item.path);
        }
    }
}

}  // namespace tavelo
