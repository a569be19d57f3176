#pragma once
// OpenMovie::DownloadPass: one pass of the content downloads. Its items are bundles to download,
// each whole from a content server or as the patch that turns its installed file into its new
// content. Every request of the pass is made at once into one queue of `download_concurrency`
// places, so the transport starts each as soon as one ends; the frames only look at what
// changed. A download lands beside its bundle and takes the bundle's name only once what it
// gives has the manifest's size and SHA-1: a whole bundle is checked in the frame in which it
// arrived when it is small, else off the main thread with the others of its frame while the
// next ones arrive; a patch is checked and applied on a thread of its own. So the tip line may
// name the next bundle while the percentage still counts the one being checked.
//
// The pass's result names the bundles put in place. Each other bundle stays for the next pass:
// a patch that is not used leaves its bundle to the whole download, a whole bundle that is not
// the listed one is fetched again from the next content server. A failure ends the downloads:
// a whole bundle's request that failed, or a full disk. A download that breaks off keeps its
// bytes for the next download of it, in this launch or the next; one that fails its check
// starts from zero then.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/task.h"
#include "engine/trace.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/content_folder.h"
#include "launcher/file_digests.h"
#include "launcher/open_movie.h"
#include "launcher/patch_index.h"
#include "tavelo/http_client.h"

namespace tavelo {

class OpenMovie::DownloadPass {
public:
    struct Item {
        qx::AssetBundleInfo bundle;
        std::string url;
        std::string path;       // where the download arrives
        std::int64_t size = 0;  // what the download is listed at: the bundle's size or its patch's
        std::optional<PatchIndex::Entry> patch;  // the bundle comes as this patch
    };
    struct Result {
        std::vector<std::string> written;  // the bundles put in place
        bool failed = false;               // nothing more is to be downloaded
    };

    // The whole downloads of `bundles` from content root `base`, last entry first.
    static std::vector<Item> Wholes(const BundleList& bundles, const std::string& base,
                                    const ContentFolder& content);
    // The patches that `manifest` plans for `bundles`, last entry first.
    static std::vector<Item> Patches(const BundleList& bundles, const ServerManifest& manifest,
                                     const ContentFolder& content);
    // The bytes that `items` still write: each download (less what a broken-off one of it
    // keeps) and each patch's result, of its bundle's listed size.
    static std::uintmax_t BytesToWrite(const std::vector<Item>& items);

    // Starts the downloads of `items`. `written` of the `total` bundles of the download phase
    // were put in place before this pass: the percentage counts on from there.
    DownloadPass(OpenMovie& movie, std::vector<Item> items, int written, int total);
    // Whatever way the pass ends, no download of it goes on; an abort returns only once its
    // transfer can no longer put anything in place, and a patch being applied is let finish.
    ~DownloadPass();
    DownloadPass(const DownloadPass&) = delete;
    DownloadPass& operator=(const DownloadPass&) = delete;

    // Goes on until every download of the pass has settled.
    engine::Task Run();
    const Result& result() const { return result_; }
    // The bytes that the downloads still under way have received.
    std::int64_t BytesInFlight() const;

private:
    class PatchJob;  // a patch's check and application, off the main thread

    struct Download {
        Item item;
        engine::HttpOptions options;
        std::shared_ptr<engine::HttpRequest> request;
        int resumes = 0;                 // of the bytes kept after a break
        std::int64_t received = 0;       // by its attempts before the one under way
        std::optional<double> resumeAt;  // player time at which the next attempt starts
        // The check of a whole bundle, with the others that arrived in its frame.
        std::shared_ptr<FileDigests> digests;
        std::size_t digestIndex = 0;
        std::unique_ptr<PatchJob> job;
        std::uintmax_t size = 0;            // a whole bundle's, once arrived
        std::optional<std::string> digest;  // a whole bundle's, once checked
        std::unique_ptr<engine::TraceSpan> span;
        bool settled = false;
    };

    // Whether a frame has something to look at: a download that started, arrived, was checked
    // or is due to go on.
    bool Changed() const;
    bool StartedNext() const;
    // The tip line names the latest download that started.
    void ShowStarted();
    void ShowTip(std::size_t index);
    // Checks what arrived and puts in place what passed; what is too large to check here goes
    // to the worker threads, and its check is taken up in a later frame.
    void TakeArrivals();
    bool Arrived(Download& d);
    bool ResumeDue(const Download& d) const;
    bool ResumeLater(Download& d);
    void StartPatchJob(Download& d);
    static bool Checking(const Download& d) { return d.digests || d.job; }
    static bool CheckDone(const Download& d);
    static void HashOffThread(const std::vector<Download*>& toHash);
    bool PutInPlace(Download& d);
    void Settle(Download& d, bool installed = false);
    void NotUsed(const Download& d, const std::string& why, const std::string& note);
    void Fail(Download& d);
    void NoSpace(Download& d, const std::string& path, const std::string& why);
    void StopAfter(const Download& d);

    OpenMovie& movie_;
    const ContentFolder content_;
    const int writtenBefore_;
    const int total_;
    std::vector<Download> downloads_;
    Result result_;
    std::size_t started_ = 0;     // downloads whose start the tip line has shown
    std::size_t tip_ = SIZE_MAX;  // the download the tip line names
    std::size_t left_ = 0;        // not settled yet
};

}  // namespace tavelo
