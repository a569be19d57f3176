// OpenMovie: bundles that arrive as patches against the installed ones. The server's patch index
// lies beside its manifest; a bundle to download whose installed file is the old content of one
// of its patches downloads that patch instead (resumable and capped at its listed size, as a
// bundle is), applies it on a worker thread into the bundle's staging file and takes the
// bundle's name only once the result has the manifest's size and SHA-1. Every way this can
// fail ends in the whole download of that bundle in the same launch, with one log line; but a
// full disk ends the downloads, as it does for whole bundles.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/content_signature.h"
#include "common/utility.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/trace.h"
#include "launcher/bundle_patch.h"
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

// A patch download lands beside its bundle under this suffix; one that broke off stays there
// with its validators, as a bundle's download does, to be resumed.
constexpr std::string_view kPatchStagingSuffix = ".patch.download";

// The check and application of one downloaded patch, on a thread of its own: the patch's
// digest, the application into the staging file and the result's digest. `error` says why
// the patch was not good, or is empty.
class PatchJob {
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

}  // namespace

OpenMovie::PatchIndexRequests OpenMovie::StartPatchIndex(const std::string& base) {
    PatchIndexRequests requests{base, nullptr, nullptr};
    requests.index = player().http().Get(base + PatchIndex::kFileName, ContentOptions(player()));
    if (!player().config().content.public_key.empty()) {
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
        const bool verified =
            release_ && !requests.signature->HasError() &&
            ContentSignature::Verify(requests.index->Body(), requests.signature->Body(),
                                     release_->signerKey);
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
    manifest.patchBase = requests.base;
}

std::int64_t OpenMovie::DownloadBytes(const BundleList& bundles, const ServerManifest& manifest) {
    std::int64_t bytes = 0;
    for (const qx::AssetBundleInfo& entry : bundles) {
        const auto patch = manifest.patches.find(entry.name);
        bytes += patch == manifest.patches.end() ? entry.size : patch->second.size;
    }
    return bytes;
}

std::uintmax_t OpenMovie::PatchBytesToWrite(const BundleList& bundles,
                                            const ServerManifest& manifest) const {
    std::uintmax_t bytes = 0;
    for (const qx::AssetBundleInfo& entry : bundles) {
        const auto patch = manifest.patches.find(entry.name);
        if (patch == manifest.patches.end()) {
            continue;
        }
        std::error_code error;
        const std::uintmax_t kept = std::filesystem::file_size(
            BundlePath(entry.name) + std::string(kPatchStagingSuffix), error);
        const auto size = static_cast<std::uintmax_t>(patch->second.size);
        bytes +=
            static_cast<std::uintmax_t>(entry.size) + (error || kept > size ? size : size - kept);
    }
    return bytes;
}

engine::Task OpenMovie::PatchPass(BundleList& serverBundles, const ServerManifest& manifest,
                                  int& completed, int total, bool& failed) {
    struct Patching {
        const qx::AssetBundleInfo* entry;
        const PatchIndex::Entry* patch;
        std::string path;  // where the patch arrives
        std::shared_ptr<engine::HttpRequest> request;
        std::int64_t received = 0;  // by the request, once it is done
        std::unique_ptr<PatchJob> job;
        std::unique_ptr<engine::TraceSpan> span;
        bool settled = false;
    };
    engine::HttpOptions options = ContentOptions(player());
    options.queue = std::make_shared<engine::HttpQueue>(
        std::max(1, player().config().content.download_concurrency));
    options.resume = true;
    std::vector<Patching> patching;
    for (auto it = serverBundles.rbegin(); it != serverBundles.rend(); ++it) {
        const auto patch = manifest.patches.find(it->name);
        if (patch == manifest.patches.end()) {
            continue;
        }
        Patching& p = patching.emplace_back();
        p.entry = &*it;
        p.patch = &patch->second;
        p.path = BundlePath(it->name) + std::string(kPatchStagingSuffix);
        options.downloadPath = p.path;
        options.maxBytes = p.patch->size;
        p.request = player().http().Get(manifest.patchBase + p.patch->file, options);
    }
    // Whatever way the pass ends, no patch download of it goes on.
    struct Cleanup {
        std::vector<Patching>& patching;
        ~Cleanup() {
            for (Patching& p : patching) {
                if (p.request) {
                    p.request->Abort();
                }
            }
        }
    } cleanup{patching};

    const std::string folder = player().files().persistentDataPath() + "/Bundles/";
    std::vector<std::string> written;
    std::size_t left = patching.size();
    auto changed = [&] {
        return std::any_of(patching.begin(), patching.end(), [](const Patching& p) {
            return !p.settled && (p.job ? p.job->IsDone() : p.request->IsDone());
        });
    };
    auto settle = [&](Patching& p) {
        p.settled = true;
        --left;
        if (p.span) {
            p.span->SetCount("bytes", p.received);
            p.span.reset();
        }
    };
    // One line says why, and the bundle stays for the whole download.
    auto fallBack = [&](Patching& p, const std::string& why) {
        Log::Warning("content: patch " + Printable(p.patch->file) + " not used (" + why +
                     "); downloading the whole bundle " + Printable(p.entry->name));
    };
    // The disk is full: as with a whole bundle, nothing more is fetched or applied, and what is
    // being applied still comes in.
    auto noSpace = [&](const std::string& path, const std::string& why) {
        if (failed) {
            return;  // said once
        }
        Log::Error("content: no space left to write " + path + ": " + why +
                   "; free some space and start the app again");
        NoteFailure("no space left to write " + path + ": " + why);
        failed = true;
        for (Patching& other : patching) {
            if (other.settled || other.job) {
                continue;
            }
            other.request->Abort();
            other.received = static_cast<std::int64_t>(other.request->BytesReceived());
            bytesReceived_ += other.received;
            settle(other);
            if (!other.request->HasError()) {
                RemoveStaging(other.path);  // whole, so nothing to resume
            }
        }
    };
    while (left > 0) {
        co_await engine::WaitUntil(changed);
        for (Patching& p : patching) {
            if (p.settled) {
                continue;
            }
            if (!p.job) {
                if (!p.request->IsDone()) {
                    continue;
                }
                p.received = static_cast<std::int64_t>(p.request->BytesReceived());
                bytesReceived_ += p.received;
                if (p.request->HasError()) {
                    settle(p);
                    const bool refused =
                        p.request->Result() == engine::HttpResult::DataProcessingError;
                    if (refused && OutOfRoom(folder, static_cast<std::uintmax_t>(p.patch->size))) {
                        noSpace(p.path, p.request->Error());
                        continue;
                    }
                    fallBack(p, p.request->url() + ": " + p.request->Error());
                    // Bytes that broke off are kept for a later launch to resume, should this
                    // one end before the bundle is in place (the hand-off clears them); a
                    // refused answer (longer than listed) is not.
                    if (refused) {
                        RemoveStaging(p.path);
                    }
                    continue;
                }
                SetLodingTips("Downloading " + p.entry->name + "...");
                p.span = std::make_unique<engine::TraceSpan>("patch " + p.entry->name);
                const std::string staging = BundlePath(p.entry->name) + std::string(kStagingSuffix);
                RemoveStaging(staging);  // the patch's result replaces any earlier bytes there
                p.job = std::make_unique<PatchJob>(BundlePath(p.entry->name), p.path, staging,
                                                   *p.patch, *p.entry);
                continue;
            }
            if (!p.job->IsDone()) {
                continue;
            }
            RemoveStaging(p.path);
            const std::string staging = BundlePath(p.entry->name) + std::string(kStagingSuffix);
            if (!p.job->error().empty()) {
                settle(p);
                RemoveStaging(staging);
                if (p.job->noSpace()) {
                    noSpace(staging, p.job->systemError().message());
                } else {
                    fallBack(p, p.job->error());
                }
                continue;
            }
            try {
                engine::Files::Rename(staging, BundlePath(p.entry->name));
            } catch (const std::exception& e) {
                settle(p);
                fallBack(p, e.what());
                continue;
            }
            // The launch's summary counts it from its span.
            p.span->SetCount("installed", 1);
            settle(p);
            Log::Info("content: patched " + Printable(p.entry->name) + " with " +
                      Printable(p.patch->file) + ", " + std::to_string(p.received) +
                      " bytes downloaded for a bundle of " + std::to_string(p.entry->size));
            written.push_back(p.entry->name);
            ++completed;
            SetProgress(static_cast<float>(completed) / static_cast<float>(total));
        }
    }
    RemoveWritten(serverBundles, written);
}

}  // namespace tavelo
