// ReleaseTrial: the trial's state in the settings store, the kept folder, the failed releases
// and the return to the last good release.
#include "launcher/release_trial.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "common/settings_keys.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/open_movie_internal.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

namespace keys = settings_keys;

// Counted in bytes of the text that Printable returns, so escapes it may add count too.
constexpr std::size_t kMaxReportedError = 200;
// Second field of the kReturning mark. It records whether a kept release existed when the return
// began, which the kept folder itself can no longer tell once its manifest has moved back.
constexpr const char* kWithKept = "kept";
constexpr const char* kWithNothing = "none";

// The content version that the manifest at `path` names, or "".
std::string ManifestVersion(const std::string& path) {
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        return "";
    }
    return std::string(qx::ManifestContentVersion(*text));
}

bool Exists(const std::string& path) { return engine::Files::IsRegularFile(path); }

}  // namespace

std::string ReportedError(std::string_view error) {
    std::string line = launcher::Printable(error);
    if (line.size() > kMaxReportedError) {
        line.resize(kMaxReportedError);
    }
    return line;
}

ReleaseTrial::ReleaseTrial(engine::SettingsStore& settings, const std::string& dataPath)
    : settings_(settings),
      installed_(ContentFolder::Installed(dataPath)),
      kept_(dataPath + "/" + kKeptFolder) {}

bool ReleaseTrial::HasKept() const { return Exists(kept_.Manifest()); }

void ReleaseTrial::BeginReplacing(const std::string& installed, const std::string& offered,
                                  bool leaving) {
    // With 1.0 good and 1.1 on trial, an offer of 1.2 sets keeping_ but leaves the kept folder as
    // it is: 1.0 stays the release to return to. Keep and Installing both depend on this flag, so
    // this call has to come before them.
    keeping_ = !leaving && offered != installed;
    if (!keeping_ || HasKept() || !Exists(installed_.Manifest())) {
        return;
    }
    // A kept folder without a manifest is what a kill left of one being dropped or begun.
    std::error_code error;
    std::filesystem::remove_all(kept_.path(), error);
    kept_.Create();
    // The signature before the manifest: the manifest's arrival is what makes the folder kept.
    if (const auto signature = engine::Files::ReadAll(installed_.Signature())) {
        engine::Files::WriteAtomic(kept_.Signature(), *signature);
    }
    engine::Files::WriteAtomic(kept_.Manifest(), *engine::Files::ReadAll(installed_.Manifest()));
}

// Moves the installed bundle aside before a new one takes its name. Bundles that the new release
// doesn't replace stay in the installed folder, so the kept folder holds only the differences.
void ReleaseTrial::Keep(std::string_view name) {
    if (!keeping_ || !HasKept()) {
        return;
    }
    const std::string from = installed_.Bundle(name);
    const std::string to = kept_.Bundle(name);
    // One kept already is the last good one's; the installed one is a release on trial.
    if (Exists(from) && !Exists(to)) {
        engine::Files::Replace(from, to);
    }
}

void ReleaseTrial::Installing(const std::string& version) {
    if (!keeping_) {
        return;
    }
    // Stored before the manifest is: a kill between the two leaves a mark that names a release
    // that is not installed, which reads as no trial.
    EndTrial();
    settings_.SetString(keys::kTrialRelease, version);
}

void ReleaseTrial::InstallingPackaged() {
    keeping_ = false;
    EndTrial();
    DropKept();
}

void ReleaseTrial::DropKept() {
    std::error_code error;
    // The manifest goes first: a kill during remove_all then leaves a folder that HasKept doesn't
    // count, and BeginReplacing clears it before keeping anew.
    std::filesystem::remove(kept_.Manifest(), error);
    std::filesystem::remove_all(kept_.path(), error);
}

std::string ReleaseTrial::OnTrial(const std::string& installedVersion) const {
    const std::string release = settings_.GetString(keys::kTrialRelease);
    return !release.empty() && release == installedVersion ? release : "";
}

int ReleaseTrial::Failures() const { return settings_.GetInt(keys::kTrialFailures); }

// The mark outlives the process. A launch that ends without clearing it is seen by WasRunning in
// the next one.
void ReleaseTrial::SetRunning(bool running) {
    if (running) {
        settings_.SetInt(keys::kTrialRunning, 1);
    } else if (settings_.HasKey(keys::kTrialRunning)) {
        settings_.DeleteKey(keys::kTrialRunning);
    }
}

bool ReleaseTrial::WasRunning() const { return settings_.GetInt(keys::kTrialRunning) != 0; }

int ReleaseTrial::Fail(const std::string& error) {
    const int failures = Failures() + 1;
    settings_.SetInt(keys::kTrialFailures, failures);
    settings_.SetString(keys::kTrialError, ReportedError(error));
    // This failure is counted now, so the run must not read as a cut-off one as well.
    SetRunning(false);
    return failures;
}

std::string ReleaseTrial::LastError() const { return settings_.GetString(keys::kTrialError); }

void ReleaseTrial::Confirm() {
    EndTrial();
    DropKept();
}

void ReleaseTrial::EndTrial() {
    for (const char* key :
         {keys::kTrialRelease, keys::kTrialFailures, keys::kTrialRunning, keys::kTrialError}) {
        settings_.DeleteKey(key);
    }
}

// The stored text is the version followed by its events, separated by spaces, so neither may
// contain white space. Reports of another version count as none.
bool ReleaseTrial::HasReported(const std::string& version, const std::string& event) const {
    std::istringstream words(settings_.GetString(keys::kTrialReports));
    std::string word;
    if (!(words >> word) || word != version) {
        return false;
    }
    while (words >> word) {
        if (word == event) {
            return true;
        }
    }
    return false;
}

void ReleaseTrial::Reported(const std::string& version, const std::string& event) {
    const std::string reports = settings_.GetString(keys::kTrialReports);
    // The space keeps "1.1" from matching "1.10 a". With "1.1 a" stored, event b of 1.1 gives "1.1
    // a b", while b of 1.2 starts afresh as "1.2 b".
    const bool same = reports == version || reports.starts_with(version + " ");
    settings_.SetString(keys::kTrialReports, (same ? reports : version) + " " + event);
}

// Adds one line per version, such as "1.2 17" for counter 17. A version already listed keeps its
// first counter.
void ReleaseTrial::MarkFailed(const std::string& version, long long counter) {
    if (IsFailed(version)) {
        return;
    }
    settings_.SetString(keys::kFailedReleases, settings_.GetString(keys::kFailedReleases) +
                                                   version + " " + std::to_string(counter) + "\n");
}

bool ReleaseTrial::IsFailed(const std::string& version) const {
    std::istringstream lines(settings_.GetString(keys::kFailedReleases));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.substr(0, line.find(' ')) == version) {
            return true;
        }
    }
    return false;
}

std::string ReleaseTrial::Returning() const {
    const std::string mark = settings_.GetString(keys::kReturning);
    return mark.substr(0, mark.find('\t'));
}

// Worked out from the mark and from what is still on disk, so after a kill a second call gives
// just the steps that remain.
std::vector<ReleaseTrial::Step> ReleaseTrial::RestoreSteps() const {
    const std::string mark = settings_.GetString(keys::kReturning);
    std::vector<Step> steps;
    if (mark.empty()) {
        return steps;
    }
    if (!mark.ends_with(std::string("\t") + kWithKept)) {
        // Nothing to go back to: the release left stops reading as installed.
        if (ManifestVersion(installed_.Manifest()) == Returning()) {
            // The signature before the manifest: a kill between them leaves the manifest naming
            // the release left, so the next run still comes here and finishes.
            steps.push_back({"", installed_.Signature()});
            steps.push_back({"", installed_.Manifest()});
        }
        return steps;
    }
    if (HasKept()) {
        // The signature of the release left goes before any file changes, so it never stands
        // beside the restored manifest.
        steps.push_back({"", installed_.Signature()});
        std::error_code error;
        // The steps are collected before any is applied, so no file moves while the folder is
        // being read.
        for (const auto& entry : std::filesystem::directory_iterator(kept_.path(), error)) {
            const std::string name = entry.path().filename().string();
            if (name != ContentFolder::kManifestName && name != ContentFolder::kSignatureName &&
                entry.is_regular_file(error)) {
                steps.push_back({entry.path().string(), installed_.path() + "/" + name});
            }
        }
        // After the bundles, because HasKept turns false once this manifest has moved: a rerun
        // would then skip any bundle still in the kept folder.
        steps.push_back({kept_.Manifest(), installed_.Manifest()});
    }
    // Outside the block above, so that a rerun after a kill between manifest and signature still
    // brings the signature back.
    if (Exists(kept_.Signature())) {
        steps.push_back({kept_.Signature(), installed_.Signature()});
    }
    return steps;
}

void ReleaseTrial::Apply(const Step& step) {
    if (step.from.empty()) {
        std::error_code error;
        std::filesystem::remove(step.to, error);
    } else {
        engine::Files::Replace(step.from, step.to);
    }
}

bool ReleaseTrial::GoBack(const std::string& version) {
    // Read first, since finishing the return drops the kept folder.
    const bool withKept = HasKept();
    BeginGoingBack(version);
    FinishInterruptedRollback();
    return withKept;
}

void ReleaseTrial::BeginGoingBack(const std::string& version) {
    settings_.SetString(keys::kReturning, version + "\t" + (HasKept() ? kWithKept : kWithNothing));
}

// Runs the return from its mark, both straight after BeginGoingBack and after a kill. Returns
// false when no return was under way.
bool ReleaseTrial::FinishInterruptedRollback() {
    if (!settings_.HasKey(keys::kReturning)) {
        return false;
    }
    for (const Step& step : RestoreSteps()) {
        Apply(step);
    }
    DropKept();
    EndTrial();
    // The mark goes after the files and the trial's state are settled: a kill before this line
    // repeats the work, and steps already done are not listed again.
    settings_.DeleteKey(keys::kReturning);
    keeping_ = false;
    return true;
}

}  // namespace tavelo
