// OpenMovie: the trial of a new release, its confirmation, and the rollback of one that failed
// its trial twice.
#include <exception>
#include <string>
#include <utility>

#include "engine/log.h"
#include "engine/player.h"
#include "engine/task.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "launcher/release_rollout.h"
#include "launcher/release_statement.h"
#include "launcher/release_trial.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;

// Gives a new release two tries on this device, then goes back to what was kept before it.
// `trial_` counts the failures; `trialRelease_` and `trialFailed_` say whether this run's trial is
// still open. ResumeTrial judges how an earlier run ended and TrialFailed takes the errors of this
// one; at the second failure both call RollBack. ConfirmRelease ends the trial well, unless it
// failed first.
constexpr const char* kEndedBeforeConfirmation =
    "the app ended before the game logic confirmed the release";

}  // namespace

void OpenMovie::ResumeTrial() {
    try {
        // Comes before the installed version is read, since finishing the return can change the
        // installed manifest.
        if (trial_->FinishInterruptedRollback()) {
            Log::Info("content: finished the return to the last good release that was cut off");
        }
    } catch (const std::exception& e) {
        Log::Error(std::string("content: cannot finish the return to the last good release: ") +
                   e.what());
    }
    const std::string release = trial_->OnTrial(InstalledContentVersion());
    if (release.empty()) {
        return;
    }
    // A run still marked as running did not reach a normal quit and counts as a failure: a count
    // of 1 allows another try, 2 goes on to RollBack.
    if (trial_->WasRunning()) {
        if (trial_->Fail(kEndedBeforeConfirmation) < 2) {
            Log::Warning("content: release " + release + " was on trial and " +
                         kEndedBeforeConfirmation + ": it is tried once more");
            ReportRelease(release, "failed", kEndedBeforeConfirmation);
            return;
        }
    } else if (trial_->Failures() < 2) {
        // No cut-off run and a try left: the trial goes on. Two failures already counted mean that
        // a rollback is still due, attempted below.
        return;
    }
    try {
        RollBack(release, trial_->LastError());
    } catch (const std::exception& e) {
        Log::Error("content: cannot roll back release " + release + ": " + e.what());
    }
}

// True means the rollback went through; false means that a try is left or that RollBack threw.
bool OpenMovie::TrialFailed(const std::string& release, const std::string& error, bool atHandOff) {
    trialFailed_ = true;
    // `release` is a reference, so a caller must not pass `trialRelease_` itself: this line would
    // empty it before its later uses.
    trialRelease_.clear();
    if (trial_->Fail(error) < 2) {
        Log::Warning("content: release " + release +
                     " failed its trial; the next launch tries it once more");
        ReportRelease(release, "failed", error);
        return false;
    }
    bool restored = false;
    try {
        restored = RollBack(release, error);
    } catch (const std::exception& e) {
        Log::Error("content: cannot roll back release " + release + ": " + e.what());
        return false;
    }
    if (!atHandOff) {
        // The game logic runs on: the next launch starts the last good release.
        return true;
    }
    if (restored) {
        StartGame();
    } else {
        StartTask(launcher::kLocalCopyTask, CopyStreamingAssets());
    }
    return true;
}

bool OpenMovie::RollBack(const std::string& release, const std::string& error) {
    const long long counter =
        trust_.SignaturesRequired() ? ReleaseState::Load(player().settings()).counter : 0;
    // Marked first: whatever happens next, the release is not installed again.
    trial_->MarkFailed(release, counter);
    const bool restored = trial_->GoBack(release);
    installed_.reset();  // another manifest is installed now: the hand-off reads it afresh
    Log::Warning("content: release " + release + " failed its trial twice (" +
                 ReportedError(error) + "): " +
                 (restored ? "the last good release " + InstalledContentVersion() + " is back"
                           : std::string("nothing was kept, so the app's packaged content is "
                                         "installed")) +
                 "; the release is never installed again");
    // Sent directly, not through ReportRelease, so the once-per-event rule does not hold it back.
    SendCollect(kFailureRolledBack, "release " + release + " rolled back on " + ReportedDevice() +
                                        ": " + ReportedError(error));
    return restored;
}

void OpenMovie::ConfirmRelease() {
    if (trialRelease_.empty() || trialFailed_) {
        return;
    }
    std::string release;
    // Emptying the member makes a second call return at the check above; the local keeps the name
    // for the log and the report.
    std::swap(release, trialRelease_);
    trial_->Confirm();
    Log::Info("content: release " + release +
              " is confirmed; the last good release kept for it is dropped");
    ReportRelease(release, "confirmed", "");
}

engine::Task OpenMovie::ConfirmAfterRunning(double seconds) {
    co_await engine::WaitSeconds(seconds);
    ConfirmRelease();
}

void OpenMovie::OnGameLogicError(const std::string& error) {
    if (!trialRelease_.empty() && !trialFailed_) {
        const std::string release = trialRelease_;  // TrialFailed ends this run's trial
        TrialFailed(release, error, false);
    }
}

void OpenMovie::OnApplicationQuit() {
    // Here only a quit with exit code 0 clears the mark; after another code, ResumeTrial can count
    // the run as a failure.
    if (!trialRelease_.empty() && !trialFailed_ && player().exitCode() == 0) {
        trial_->SetRunning(false);
    }
}

void OpenMovie::ReportRelease(const std::string& release, const std::string& event,
                              const std::string& error) {
    if (trial_->HasReported(release, event)) {
        return;
    }
    // Noted before sending: a report that gets lost is not repeated, and a second "failed" of the
    // same release is not sent.
    trial_->Reported(release, event);
    SendCollect(kReleaseLife, "release " + release + " " + event + " on " + ReportedDevice() +
                                  (error.empty() ? "" : ": " + ReportedError(error)));
}

std::string OpenMovie::ReportedDevice() const {
    return DeviceTag(player().deviceUniqueIdentifier());
}

}  // namespace tavelo
