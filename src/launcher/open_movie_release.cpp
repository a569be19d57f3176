// OpenMovie: signed releases, the version record checked against its release statement and what
// this device accepted before.
#include <cstdint>
#include <string>
#include <utility>

#include "common/values.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/open_movie.h"
#include "launcher/release_statement.h"
#include "tavelo/config.h"
#include "tavelo/settings_store.h"

namespace tavelo {

bool OpenMovie::AcceptRelease(nlohmann::ordered_json& record, const std::string& url,
                              std::string& why) {
    if (!trust_.SignaturesRequired()) {
        return true;
    }
    const std::int64_t now = (engine::Clock::Current().UtcNowTicks() - engine::kUnixEpochTicks) /
                             engine::kTicksPerSecond;
    ReleaseVerdict verdict =
        CheckRelease(record, trust_.keys(), ReleaseState::Load(player().settings()), now,
                     player().config().keys.server_values);
    if (!verdict.release) {
        engine::Log::Error("version check: refused the version record of " + url + ": " +
                           verdict.refusal);
        why = "refused, " + verdict.refusal;
        return false;
    }
    verdict.state.Save(player().settings());
    engine::Log::Info("version check: release " + std::to_string(verdict.release->counter) +
                      (verdict.release->nothingNew ? ", taken before: nothing new" : "") +
                      ", signed until " + UtcText(verdict.release->expires));
    record = verdict.release->record;
    versionBeforeRelease_ = qx::Values::BundleVersion;
    trust_.Accept(std::move(*verdict.release));
    return true;
}

}  // namespace tavelo
