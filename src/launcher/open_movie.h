#pragma once
// OpenMovie: the controller of the launcher scene, the app's first scene. It owns what the
// player sees before the game starts (the logo, the loading bar with its percentage and tip
// line, a message box with one or two buttons), serves every launcher text through Localize,
// and runs the launcher's flow as its own operations and tasks, ending in the hand-off to the
// game logic shipped inside the content.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/scene_object.h"
#include "engine/task.h"
#include "engine/ui.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/content_folder.h"
#include "launcher/content_trust.h"
#include "launcher/digest_cache.h"
#include "launcher/patch_index.h"
#include "launcher/release_statement.h"
#include "launcher/release_trial.h"
#include "tavelo/exit_status.h"
#include "tavelo/http_client.h"

namespace tavelo {

class DomainNameMgr;

// What a failure report is about, its `itype`, and the data that goes with it.
inline constexpr int kFailureNoNetwork = 3;  // the reachability probe found none: its text
inline constexpr int kFailureNoServer = 4;   // nothing left to try, or no content: no data
// The statement of the release this device plays has expired, and it plays on: the release's
// counter and expiry. No box; the operator must renew the statement.
inline constexpr int kFailureReleaseExpired = 5;
// A release failed its trial twice and the device went back to the last good one (or to the
// app's packaged content): "release VERSION rolled back on DEVICE: ERROR".
inline constexpr int kFailureRolledBack = 6;
// A release's life on the device, each posted once per device and release: "release VERSION
// installed on DEVICE" (its first hand-off on trial), "release VERSION failed on DEVICE: ERROR"
// (a failed trial, to be tried again) and "release VERSION confirmed on DEVICE".
inline constexpr int kReleaseLife = 7;
// ShowNetworkError's `bNotConnectServer`: the server could not be reached, which the box says
// and a report tells; or the network itself is down, which the box says without a report.
inline constexpr bool kServerUnreachable = true;
inline constexpr bool kNetworkUnreachable = false;

// The scene's objects and widgets that the controller drives. The scene sets them before the
// controller is created; the controller never creates them.
struct OpenMovieReferences {
    engine::ComponentRef<engine::UITexture> txLogo;  // faded in over fInTime
    engine::ObjectRef goChinese;                     // start screen for languages 4 and 1
    engine::ObjectRef goEnglish;                     // start screen for every other language
    engine::ObjectRef goLoading;                     // bar, percentage and tip line
    engine::ComponentRef<engine::UISlider> sdLoading;
    engine::ComponentRef<engine::UILabel> lbLoading;  // the percentage as a bare integer
    engine::ComponentRef<engine::UILabel> lbLoadingTips;
    engine::ObjectRef goMessageBox;
    engine::ComponentRef<engine::UILabel> lbTitle;
    engine::ComponentRef<engine::UILabel> lbContent;
    engine::ComponentRef<engine::UILabel> lbConfirm;   // confirm caption of the two-button row
    engine::ComponentRef<engine::UILabel> lbConfirm2;  // confirm caption of the one-button row
    engine::ComponentRef<engine::UILabel> lbCancel;
    engine::ObjectRef goFull;  // the two-button row
    engine::ObjectRef goOK;    // the one-button row
};

class OpenMovie : public engine::Component, public OpenMovieReferences {
public:
    using Callback = std::function<void()>;

    explicit OpenMovie(const OpenMovieReferences& references) : OpenMovieReferences(references) {}

    // Creation: the persistent folders, the start screen of the stored language, its
    // localisation table and the initial texts.
    void Awake() override;
    // First frame: the domain manager settles the domain set, then the version check starts
    // the launcher's flow. A data folder that cannot keep the launch's files ends it before
    // that, with the box whose button quits the app with kExitNoStorage.
    void Start() override;
    // The logo fade.
    void Update() override;
    // A task of the flow that ends by an error would leave the launcher waiting for good: the
    // flow stops there with the box of a launch that cannot hand off. A failed report is only
    // logged, as every failed report is.
    void OnTaskFailed(const std::string& task, const std::string& error) override;
    // A clean quit (status 0) before a new release is confirmed is no failed trial: the release
    // stays on trial, as it was.
    void OnApplicationQuit() override;

    // The button handlers that the scene binds.
    void OnClickConfirm();
    void OnClickCancel();

    // The launcher's own operations.

    // The table's text for `idx`, or `value` when the table lacks it.
    std::string Localize(int idx, const std::string& value) const;
    // Two buttons. A second box replaces the texts and callbacks of the first; nothing queues.
    void ShowMessage(const std::string& title, const std::string& content, Callback confirmCallback,
                     Callback cancelCallback);
    // One button; `callback` runs on confirm.
    void ShowMessageOK(const std::string& title, const std::string& content, Callback callback);
    // Shows the loading group with `progress` (0 to 1) and its whole percentage.
    void SetProgress(float progress);
    void SetLodingTips(const std::string& text);
    // Start the version check anew, stopping a running one first.
    void CheckVersion();
    void RecheckVersion();
    // The forced update's only button: opens the app download link and quits.
    void OnConfirmDownloadApk();

    // Failure handling. After a failed version check the domain manager's reachability probe
    // answers OnNetworkReachability; with a network the next domain or a fresh domain list is
    // tried, otherwise (and whenever content cannot be fetched) ShowNetworkError shows the box
    // whose button quits the app and posts the signed failure report.
    void OnNetworkReachability(bool isReachable, const std::string& data);
    void ReqDomainNameBack(bool bUpdate);
    void ShowNetworkError(bool bNotConnectServer, int itype, const std::string& data);
    // Posts a failure report without showing anything.
    void SendCollect(int itype, const std::string& data);
    // Whether a report's post has not been answered yet. Its transfer goes on without frames,
    // so an app that ends at once can wait for this without running the game any further.
    bool ReportsInFlight() const;

    // The hand-off: loads the metadata images listed in "Bundles/hybrid.bundle" and the game
    // assembly "Bundles/hybridscripts.bundle" into the hot-update runtime, invokes QX.Launch.Start
    // and stores the local time of the hand-off under "QX_LAST_CHECK_SECONDS". When the game
    // cannot be started, the error box whose button quits the app with kExitNoHandOff.
    void StartGame();
    void LoadMetadataForAOTAssemblies();
    // Whether the game's entry point has been invoked and has returned.
    bool handedOff() const { return handedOff_; }
    // The game logic says that the release it runs started well: a release on trial is
    // confirmed, and the last good release kept for it goes. Nothing when no release is on
    // trial, before the hand-off, or once this run's trial has failed.
    void ConfirmRelease();
    // Why the launch ends without the game, for the one line that a person at the command line
    // reads whatever the box says: set when the network error box or the box of a launch that
    // cannot hand off is shown. Server answers in it are quoted as they came.
    const std::string& endReason() const { return endReason_; }
    // The bytes of the content download under way, for a view that shows them beside the
    // percentage: those received so far (in flight included) and all that the download will
    // transfer; both 0 before any download. Main thread.
    struct DownloadProgress {
        std::int64_t received = 0;
        std::int64_t total = 0;
    };
    DownloadProgress downloadProgress() const;

private:
    using BundleList = std::vector<qx::AssetBundleInfo>;
    // A server manifest that counted: its exact bytes and, when manifests are signed, the
    // signature that verified them; the content root it came from, where its patch index and
    // patches lie too; and the patches offered for bundles to download, by bundle name.
    struct ServerManifest {
        std::string data;
        std::string signature;
        std::string base;
        std::map<std::string, PatchIndex::Entry> patches = {};
        bool forged = false;      // a server gave a manifest other than the one the release signs
        BundleList bundles = {};  // its entries, once parsed
    };
    // The request for a server's manifest and, when releases are signed, for its signature.
    struct ManifestRequest {
        std::string base;
        std::shared_ptr<engine::HttpRequest> manifest;
        std::shared_ptr<engine::HttpRequest> signature;
    };
    // The requests for a server's patch index and, when releases are signed, its signature.
    struct PatchIndexRequests {
        std::string base;
        std::shared_ptr<engine::HttpRequest> index;
        std::shared_ptr<engine::HttpRequest> signature;
    };
    // What the manifest comparison asks for before it checks the installed bundles: the
    // primary server's manifest with its signature and its patch index (none without a primary
    // content root), and the packaged manifest, read at once when it lies in a file.
    struct ManifestRequests {
        std::optional<ManifestRequest> primary;
        std::optional<PatchIndexRequests> patchIndex;
        std::shared_ptr<engine::HttpRequest> packagedRequest;
        std::optional<std::string> packaged;
    };

    // The end of a launch that cannot hand off, for `reason`: the box whose button quits with
    // kExitNoHandOff.
    void ShowNoHandOff(const std::string& reason);
    // Why the data folder or its "Bundles" cannot keep the launch's files, naming the folder;
    // "" when they can.
    std::string StorageProblem() const;
    // The end of a launch whose storage cannot be used, for `reason`: the box whose button
    // quits with kExitNoStorage.
    void ShowNoStorage(const std::string& reason);
    // A server that failed the flow since the last usable version record, "ADDRESS: why"; the
    // network error box's reason lists them.
    void NoteFailure(std::string failure);

    // The version check's steps.
    engine::Task DownloadVersionInfo();
    // The content version and the app download link of `record` become the app's. False when
    // the record asks for a build above this one: then the forced update's box is shown, and
    // nothing else of the record is applied.
    bool ApplyVersions(const nlohmann::ordered_json& record);
    // Hands the domain settings of `record`, from `url`, to the domain manager. False when they
    // name a content root that is no web address: the record is then unusable, and the
    // failure handling goes on.
    bool ApplyDomainSettings(const nlohmann::ordered_json& record, const std::string& url);
    // Starts the manifest comparison when the record's content version is newer than `noted`
    // (the code held before the record, of version `before`), else the local copy, and says
    // which.
    void StartContentStep(int noted, const std::string& before);
    // The content version that the installed manifest names, or "" (none installed).
    std::string InstalledContentVersion() const;
    // Asks the domain manager whether the network works, after a version record that cannot be
    // used; its answer goes on with the failure handling.
    void ProbeNetwork();
    // With content.public_key set: whether `record`, from `url`, holds a release that this device
    // may take; then `record` keeps only the members that its statement signs, and what was
    // accepted is stored. Otherwise `why` says why, in one line that is also logged. A record
    // whose only fault is the expiry of its statement is taken, with one warning and nothing
    // stored, when it is the release accepted before and its manifest the one installed: then
    // the installed content is played (PlayInstalledRelease), never anything it would download.
    bool AcceptRelease(nlohmann::ordered_json& record, const std::string& url, std::string& why);
    // The installed content handed off as it is, once its bundles are checked against the
    // installed manifest: when the statement expired, after a failure report of
    // kFailureReleaseExpired (once a launch), and when the release offered failed its trial
    // here. A bundle that is missing or damaged could be mended only by a download, which an
    // expired statement does not allow: the record then counts as one that cannot be used; the
    // failed release's device installs the app's packaged content instead.
    engine::Task PlayInstalledRelease();
    engine::Task SubmitNetWorkError(int itype, std::string data);

    // The trial of a new release (open_movie_trial.cpp). At the start of a launch: a return to
    // the last good release that a kill interrupted is finished, a run that ended before it
    // confirmed the release on trial counts as a failed trial, and a second failed trial rolls
    // back.
    void ResumeTrial();
    // A failed trial of `release` in this run, for `error`. True when it was the second and the
    // device rolled back; `atHandOff`, the last good release (or the packaged content) is then
    // handed off, else the game logic runs on and the next launch starts it.
    bool TrialFailed(const std::string& release, const std::string& error, bool atHandOff);
    // Marks `release` failed, puts the last good release back (nothing kept: the installed
    // content is set aside) and posts the report. True when a kept release is back; throws when
    // the files cannot be moved.
    bool RollBack(const std::string& release, const std::string& error);
    // A game that never calls ConfirmRelease confirms its release by running `seconds`: a task,
    // so that it counts while the game hides the launcher's objects too.
    engine::Task ConfirmAfterRunning(double seconds);
    // The error of the game logic while its release is on trial.
    void OnGameLogicError(const std::string& error);
    // Posts the report of `event` in the life of `release` once per device and release.
    void ReportRelease(const std::string& release, const std::string& event,
                       const std::string& error);
    std::string ReportedDevice() const;

    // A staged release (open_movie_rollout.cpp). Which release of `record` this device takes:
    // its "minor", or the previous release (then "minor" becomes that one, and the manifest
    // comparison only keeps installed bundles that are the previous release's own), or the one
    // it has (a failed release offered with nothing to go back to). False, with `why`, when the
    // record's "rollout" cannot be read.
    bool ChooseRelease(nlohmann::ordered_json& record, std::string& why);
    void RestartVersionCheck();
    DomainNameMgr& Domains() const;
    void LoadLocalization(int language);
    // The installed content's folder.
    ContentFolder Content() const;
    std::string ReadCheckedBundle(const std::string& name);

    // The content: the manifest comparison, the downloads and the copies from the package.
    // The tasks that take references are awaited at once by the task that owns the referents;
    // their arguments are named values, since the compiler mishandles temporaries that must
    // live across a co_await.
    engine::Task DownloadAssetBundleInfo();
    ManifestRequests StartManifestRequests();
    // The local list (the installed bundles that are intact) and the packaged list, the local
    // entries that a newer packaged one outranks dropped.
    engine::Task ReadLocalLists(const std::optional<std::string>& installed,
                                ManifestRequests& requests, DigestCache& digests,
                                BundleList& externalBundles, BundleList& internalBundles);
    // The entries of manifest text `data`. With `isPersistent`, only those whose persistent
    // file exists and has the listed digest, as `digests` gives it.
    engine::Task ParseAssetBundleInfo(const std::string& data, bool isPersistent,
                                      BundleList& bundles, DigestCache& digests);
    // Checks in `digests` the named bundles' persistent files: those it cannot vouch for are
    // hashed on worker threads, and what changed is kept for the next launch.
    engine::Task HashBundles(const std::vector<std::string>& names, DigestCache& digests);
    // The server manifest from the primary content root, else from the secondary.
    engine::Task FetchServerManifests(ManifestRequests& requests, ServerManifest& manifest);
    ManifestRequest StartServerManifest(const std::string& base);
    // The answer to `request` into `manifest` when it counts; `manifest` stays empty else.
    engine::Task FetchServerManifest(ManifestRequest request, ServerManifest& manifest);
    // The entries of `manifest` into `serverBundles`. False when it has none: the flow has then
    // gone on to the failure handling.
    bool ReadServerList(const ServerManifest& manifest, BundleList& serverBundles);
    // Settles each server entry, last first: up to date, in the package (its copy is started),
    // already on disk, or left in `remaining` to download.
    engine::Task BundlesToDownload(const BundleList& externalBundles,
                                   const BundleList& internalBundles,
                                   const BundleList& serverBundles, DigestCache& digests,
                                   BundleList& remaining);
    // Starts the download of `remaining`, after the player's yes when it is large.
    void StartDownload(BundleList remaining, ServerManifest manifest);
    engine::Task DownloadAssetBundle(BundleList serverBundles, ServerManifest manifest);

    // Patches (open_movie_patches.cpp). A bundle to download whose installed file has a
    // patch's old SHA-1 comes as that patch, applied to the installed file; whatever fails on
    // that way leaves the bundle to the whole download, with one log line saying why.
    PatchIndexRequests StartPatchIndex(const std::string& base);
    // Waits for `requests` and puts into `manifest` the patches for the entries of `remaining`
    // whose installed file, as `digests` has checked it, they apply to.
    engine::Task PlanPatches(PatchIndexRequests requests, const BundleList& remaining,
                             const DigestCache& digests, ServerManifest& manifest);
    // The bytes that downloading `bundles` transfers: a patch's size for those with one.
    static std::int64_t DownloadBytes(const BundleList& bundles, const ServerManifest& manifest);
    // Whether `needed` bytes fit in the bundles folder; if not, the download ends here with the
    // network error box and a line that says so.
    bool RoomToWrite(std::uintmax_t needed);
    class DownloadPass;  // one pass of downloads: download_pass.h
    engine::Task CopyStreamingAssets();
    engine::Task CopyAssetBundleToPersistent(std::string assetName, std::string assetPath);
    // The bytes of a packaged file: read where it lies, else fetched from its address. The start
    // reads the file into `bytes` at once, or gives back the request it sent; the task waits
    // for that request, if any, and takes its body.
    std::shared_ptr<engine::HttpRequest> StartReadPackaged(const std::string& location,
                                                           std::optional<std::string>& bytes);
    engine::Task ReadPackaged(std::shared_ptr<engine::HttpRequest> request,
                              std::optional<std::string>& bytes);
    // The hand-off once `frameEnds` frames have ended and no copy is still being written, with
    // `installed` the entries of the manifest installed, against which it checks the code;
    // nothing when the flow parsed none, and the hand-off reads the installed one.
    engine::Task HandOffAfterCopies(int frameEnds, std::optional<BundleList> installed);
    void InstallManifest(const ServerManifest& manifest);
    // Whether `manifest` with its signature is the one installed, whose bytes were `installed`.
    bool IsInstalled(const ServerManifest& manifest,
                     const std::optional<std::string>& installed) const;
    // The manifest comparison's lists when the device goes to the previous release of a staged
    // one: an installed or packaged bundle counts only when it is the server's own.
    static void KeepOnlyExact(const BundleList& serverBundles, BundleList& bundles);
    std::string PackagedLocation(const std::string& file) const;

    Callback ConfirmCallback;
    Callback CancelCallback;
    float fInTime = 0.3f;  // seconds of the logo fade
    float fTime = 0;       // seconds since creation
    std::int32_t iRetryLoadTime = 0;
    std::map<std::int32_t, std::string> localizationData;
    std::string strUrl;  // the failure-report endpoint
    std::string token;   // mixed into the report's signature; a secret, never sent or logged
    bool handedOff_ = false;
    std::vector<std::string> failures_;
    std::vector<std::shared_ptr<engine::HttpRequest>> reportPosts_;  // this launch's, a handful
    std::int64_t bytesReceived_ = 0;      // by the content downloads of this launch
    std::int64_t downloadStart_ = 0;      // bytesReceived_ when the download phase began
    std::int64_t downloadTotal_ = 0;      // what the download phase will transfer
    const DownloadPass* pass_ = nullptr;  // the download pass under way
    ContentTrust trust_;                  // the configured keys and the release they accepted
    std::string versionBeforeRelease_;    // the content version before that release set it
    bool playsExpired_ = false;           // the accepted release is the installed one, expired
    bool expiryReported_ = false;  // the kFailureReleaseExpired report of this launch is posted
    std::string endReason_;
    std::string versionPath_;  // which way the version check sent the content, once it has
    std::vector<std::string> resumable_;  // broken-off downloads kept at the start, to resume
    // The installed manifest's entries, for the hand-off's check: as the flow parsed them, or as
    // the hand-off read them once when it parsed none.
    std::optional<BundleList> installed_;
    std::optional<ReleaseTrial> trial_;  // from Awake
    std::string trialRelease_;     // the release on trial that this run handed off, until confirmed
    bool trialFailed_ = false;     // this run's trial has failed: nothing confirms it any more
    bool leaving_ = false;         // the content goes back to the previous release of a staged one
    bool playsInstalled_ = false;  // the release offered failed here: the installed one is played
};

}  // namespace tavelo
