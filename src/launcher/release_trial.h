#pragma once
// ReleaseTrial: a new release's trial on this device, and the last good release kept for it.
//
// A release that a pass installs over another is on trial from its hand-off until the game
// logic confirms it. Meanwhile the files that the pass replaced (the bundles that changed, and
// the manifest with its signature) wait in the kept folder beside "Bundles", moved there rather
// than copied, so the extra disk is the bytes of the bundles that changed. The confirmation
// drops them. A trial that fails twice rolls back: the kept files go back into "Bundles" and the
// release is marked failed, never to be installed again. A trial fails when the game cannot be
// started, when the game logic reports an error before the confirmation, or when the process
// ends before it (the running mark, stored before the hand-off, is still there at the next
// launch); one failure is forgiven, so that a single kill or force-quit rolls nothing back.
//
// The state lies in the settings store (every write durable) and in the two folders; every step
// that changes them is one rename or one write, and each state between two steps is one that a
// launch reads correctly: a rollback that was interrupted is finished by the next launch
// (FinishInterruptedRollback) before anything reads the content. Main thread.
#include <string>
#include <string_view>
#include <vector>

#include "launcher/content_folder.h"
#include "tavelo/settings_store.h"

namespace tavelo {

class ReleaseTrial {
public:
    // The folder, beside "Bundles" in the persistent data folder, of the last good release's
    // replaced files.
    static constexpr const char* kKeptFolder = "KeptBundles";

    ReleaseTrial(engine::SettingsStore& settings, const std::string& dataPath);

    // The installed content and the kept files.
    const ContentFolder& installed() const { return installed_; }
    const ContentFolder& kept() const { return kept_; }
    // Whether a last good release is kept: its manifest is in the kept folder.
    bool HasKept() const;

    // Keeping. A pass is about to install release `offered` over the installed content of
    // version `installed` ("" when none is installed). The files it replaces are kept when it
    // is a new release over one worth going back to: not when the installed release is being
    // left (`leaving`: a halted, revoked or failed one), nor when the pass only mends the
    // installed release. A last good release already kept (the installed one is itself on
    // trial) stays the one kept.
    void BeginReplacing(const std::string& installed, const std::string& offered, bool leaving);
    // Before bundle `name` of the installed content is replaced: moved to the kept folder when
    // this pass keeps and the folder does not hold it yet.
    void Keep(std::string_view name);
    // Before the manifest of release `version` is installed by a pass that began keeping: the
    // release will be on trial from its hand-off.
    void Installing(const std::string& version);
    // The app's packaged content is about to be installed: it is on no trial, and the kept
    // files go.
    void InstallingPackaged();
    // The kept files go (manifest first, so a kill mid-way leaves nothing that reads as kept).
    void DropKept();

    // The trial.
    // The release on trial, or "": only while it is the installed one (`installedVersion`).
    std::string OnTrial(const std::string& installedVersion) const;
    // How often the release on trial has failed (0 or 1 while it is on trial).
    int Failures() const;
    // The running mark: stored just before the hand-off of a release on trial, cleared by its
    // confirmation or by a clean quit. Still there at a launch, the last run ended before the
    // confirmation.
    void SetRunning(bool running);
    bool WasRunning() const;
    // A failed trial of the release on trial, for `error` (one line, at most 200 bytes once
    // escaped); the running mark goes. Returns how often it has failed now.
    int Fail(const std::string& error);
    // The error of the last failed trial.
    std::string LastError() const;
    // The release on trial is good: the trial ends and the kept files go.
    void Confirm();
    // Whether a report of `event` ("installed", "failed", "confirmed") on `version` has been
    // posted by this device; Reported notes that it has. Each is posted at most once.
    bool HasReported(const std::string& version, const std::string& event) const;
    void Reported(const std::string& version, const std::string& event);

    // Releases marked failed: never installed again. `counter` is the signed release's counter,
    // 0 for an unsigned release; a release is known by its content version.
    void MarkFailed(const std::string& version, long long counter);
    bool IsFailed(const std::string& version) const;

    // Going back to the last good release. One step of it: a rename of `from` over `to`, or,
    // with `from` empty, the removal of `to`.
    struct Step {
        std::string from;
        std::string to;
    };
    // The steps of the return under way (none without one) that put the kept files back,
    // bundles first and the manifest last (so the installed manifest never lists a bundle that
    // is not yet back); with nothing kept, the removal of the installed manifest and its
    // signature, so that nothing reads as the release left. The plan is read from what is still
    // in the kept folder: after an interruption it holds only the steps not made yet.
    std::vector<Step> RestoreSteps() const;
    static void Apply(const Step& step);
    // Goes back from release `version`: BeginGoingBack, then every step, then the kept folder
    // goes and the trial ends. True when a kept release was put back; false when nothing was
    // kept and the installed content was only set aside.
    bool GoBack(const std::string& version);
    // Stores that the return from `version` is under way, and whether it has a kept release to
    // put back: from here on a launch finishes it.
    void BeginGoingBack(const std::string& version);
    // A return that a kill interrupted is made whole; true when there was one.
    bool FinishInterruptedRollback();
    // The return under way, or "".
    std::string Returning() const;

private:
    void EndTrial();

    engine::SettingsStore& settings_;
    ContentFolder installed_;
    ContentFolder kept_;
    bool keeping_ = false;
};

// What a failure report or the log says of an error: one line, control characters escaped, at
// most 200 bytes.
std::string ReportedError(std::string_view error);

}  // namespace tavelo
