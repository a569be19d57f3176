// OpenMovie: signed releases, the version record checked against its release statement and what
// this device accepted before, and the installed release played on once its statement expired.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/digest_cache.h"
#include "launcher/open_movie.h"
#include "launcher/open_movie_internal.h"
#include "launcher/release_statement.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace launcher;

}  // namespace

bool OpenMovie::AcceptRelease(nlohmann::ordered_json& record, const std::string& url,
                              std::string& why) {
    playsExpired_ = false;
    if (!trust_.SignaturesRequired()) {
        return true;
    }
    const std::int64_t now = (engine::Clock::Current().UtcNowTicks() - engine::kUnixEpochTicks) /
                             engine::kTicksPerSecond;
    ReleaseVerdict verdict =
        CheckRelease(record, trust_.keys(), ReleaseState::Load(player().settings()), now,
                     player().config().keys.server_values);
    // A renewal the operator forgot must not stop the game: the release this device accepted and
    // installed is played on. Nothing else is taken from an expired statement, so a network that
    // replays it can keep the device where it is and move it nowhere.
    const std::optional<std::string> installed = verdict.expired && verdict.expired->nothingNew
                                                     ? engine::Files::ReadAll(Content().Manifest())
                                                     : std::nullopt;
    if (installed && Sha256Hex(*installed) == verdict.expired->manifestSha256) {
        Log::Warning("version check: " + url + " offers release " +
                     std::to_string(verdict.expired->counter) + ", which this device plays, but " +
                     verdict.refusal +
                     "; meanwhile the installed content is played and nothing is downloaded");
        playsExpired_ = true;
        verdict.release = std::move(verdict.expired);
    } else if (!verdict.release) {
        Log::Error("version check: refused the version record of " + url + ": " + verdict.refusal);
        why = "refused, " + verdict.refusal;
        return false;
    } else {
        verdict.state.Save(player().settings());
        Log::Info("version check: release " + std::to_string(verdict.release->counter) +
                  (verdict.release->nothingNew ? ", taken before: nothing new" : "") +
                  ", signed until " + UtcText(verdict.release->expires));
    }
    record = verdict.release->record;
    versionBeforeRelease_ = qx::Values::BundleVersion;
    trust_.Accept(std::move(*verdict.release));
    return true;
}

engine::Task OpenMovie::PlayInstalledRelease() {
    // Posted with the record applied, so that the report names the content version played.
    if (playsExpired_ && !expiryReported_) {
        const AcceptedRelease& release = *trust_.accepted();
        expiryReported_ = true;
        SendCollect(kFailureReleaseExpired, "release " + std::to_string(release.counter) +
                                                " expired at " + UtcText(release.expires));
    }
    const ContentFolder content = Content();
    const std::string manifest = engine::Files::ReadAll(content.Manifest()).value_or("");
    DigestCache digests(content.path(), player().config().content.verify != "full");
    BundleList intact;
    co_await ParseAssetBundleInfo(manifest, kOnlyIntactFiles, intact, digests);
    const std::size_t listed = qx::ParseManifestText(manifest).size();
    if (intact.size() != listed && playsInstalled_) {
        // What the device has is damaged, and the release offered is one it must not take.
        Log::Warning(
            "content: the installed release is damaged: the app's packaged content is "
            "installed");
        StartTask(kLocalCopyTask, CopyStreamingAssets());
        co_return;
    }
    if (intact.size() != listed) {
        const AcceptedRelease& release = *trust_.accepted();
        const std::string why = "its release statement expired, and " +
                                std::to_string(listed - std::min(listed, intact.size())) +
                                " of the " + std::to_string(listed) +
                                " installed bundles are missing or damaged, which only a "
                                "download could mend";
        Log::Error("content: cannot play the installed release " + std::to_string(release.counter) +
                   ": " + why);
        NoteFailure(Domains().CheckVersionUrl() + ": refused, " + why);
        // As a record that cannot be used: another domain may offer a statement renewed.
        qx::Values::BundleVersion = versionBeforeRelease_;
        ProbeNetwork();
        co_return;
    }
    co_await HandOffAfterCopies(3, std::move(intact));  // as after the comparison: three ends
}

}  // namespace tavelo
