// OpenMovie: a staged release, offered to a share of the devices and the previous release to
// the rest, and a release that failed its trial here, which this device never takes again.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "common/values.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/open_movie.h"
#include "launcher/release_rollout.h"
#include "launcher/release_trial.h"

namespace tavelo {
namespace {

using engine::Log;

std::string Minor(const nlohmann::ordered_json& record) {
    const nlohmann::ordered_json& minor = record["minor"];
    return minor.is_string() ? minor.get<std::string>() : minor.dump();
}

}  // namespace

bool OpenMovie::ChooseRelease(nlohmann::ordered_json& record, std::string& why) {
    leaving_ = false;
    playsInstalled_ = false;
    if (!record.contains("minor")) {
        return true;
    }
    std::optional<ReleaseRollout> rollout;
    try {
        rollout = ReleaseRollout::Read(record);
    } catch (const std::invalid_argument& e) {
        why = e.what();
        Log::Error(std::string("version check: the version record is not usable: ") + e.what());
        return false;
    }
    const std::string minor = Minor(record);
    const std::string installed = InstalledContentVersion();
    const bool failed = trial_->IsFailed(minor);
    if (!rollout) {
        if (failed) {
            // Nothing to go back to but what the device has: the release that failed stays off.
            Log::Warning("version check: release " + minor +
                         " failed its trial on this device and is not installed again: " +
                         (installed.empty() ? std::string("the app's packaged content is played")
                                            : "the installed " + installed + " is played"));
            playsInstalled_ = !installed.empty();
            record["minor"] = installed.empty() ? qx::Values::BundleVersion : installed;
        }
        return true;
    }
    const std::string& device = player().deviceUniqueIdentifier();
    const bool onTrial = !trial_->OnTrial(installed).empty();
    const bool inShare =
        !failed && !rollout->revoked && InRolloutShare(minor, device, rollout->percent);
    // A halted release that this device has confirmed is kept: it works here.
    const bool keeps = installed == minor && !failed && !rollout->revoked && !onTrial;
    if (inShare || keeps) {
        Log::Info("version check: release " + minor + " is offered to " +
                  std::to_string(rollout->percent) + " % of the devices; this one " +
                  (inShare ? "is among them" : "keeps it, as it confirmed it"));
        return true;
    }
    if (trust_.SignaturesRequired()) {
        if (rollout->previousManifestSha256.empty()) {
            why = "the staged release " + minor +
                  " names no manifest digest for its previous release";
            Log::Error("version check: refused the version record: " + why);
            return false;
        }
        AcceptedRelease previous = *trust_.accepted();
        previous.manifestSha256 = rollout->previousManifestSha256;
        trust_.Accept(std::move(previous));
    }
    leaving_ = installed == minor;
    const std::string reason =
        failed             ? "it failed its trial on this device"
        : rollout->revoked ? "the operator revoked it"
        : rollout->percent == 0
            ? "the operator halted it"
            : "this device is outside its share of " + std::to_string(rollout->percent) + " %";
    Log::Info("version check: release " + minor + " is not taken (" + reason +
              "): the previous release " + rollout->previousMinor + " is");
    if (leaving_ && trial_->HasKept()) {
        // The release goes back as a failed one would, but it is no failure of this device's.
        trial_->GoBack(minor);
        Log::Info("content: the last good release " + InstalledContentVersion() +
                  " is back from the kept bundles");
    }
    record["minor"] = rollout->previousMinor;
    return true;
}

}  // namespace tavelo
