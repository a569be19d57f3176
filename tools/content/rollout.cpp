// Staged rollouts: the record's "rollout" member read and written, a new release staged after
// the record before it, and a rollout raised, halted or revoked without rebuilding.
#include "tools/content/rollout.h"

#include <algorithm>
#include <stdexcept>

#include "launcher/release_statement.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kManifestName = "assetinfo.bundle";

bool IsSha256Hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string OfferedVersion(const Json& record) {
    return record.contains("minor") && record["minor"].is_string()
               ? record["minor"].get<std::string>()
               : "";
}

// The SHA-256 of release `version`'s manifest in ROOT. Throws std::invalid_argument when it is
// not there: the devices outside the share would be offered files that the server does not have.
std::string ManifestSha256(const std::string& root, const std::string& version) {
    if (!IsBundleName(version)) {
        throw std::invalid_argument("the release before, \"" + version +
                                    "\", is no release name, so no release folder of " + root);
    }
    const std::string path = ReleaseFolder(root, version) + kManifestName;
    const std::optional<std::string> manifest = engine::Files::ReadAll(path);
    if (!manifest) {
        throw std::invalid_argument("the release before, " + version + ", is not in " + root +
                                    " (no " + path +
                                    "): the devices outside the share would be offered it");
    }
    return Sha256Hex(*manifest);
}

// The one line that says how the record's share reads, for refusals.
std::string ShareText(const std::string& version, const Rollout& rollout) {
    return version + " is " +
           (rollout.revoked        ? "revoked"
            : rollout.percent == 0 ? "halted"
                                   : "staged at " + std::to_string(rollout.percent) + " %");
}

}  // namespace

std::optional<Rollout> RolloutOf(const nlohmann::ordered_json& record) {
    if (!record.is_object() || !record.contains(kRolloutMember)) {
        return std::nullopt;
    }
    const Json& member = record[kRolloutMember];
    auto bad = [](const std::string& what) {
        return std::invalid_argument("the version record's \"rollout\" " + what +
                                     ": mend it by hand, or drop it and stage the release anew "
                                     "with tavelo content build --rollout");
    };
    if (!member.is_object()) {
        throw bad("is not a JSON object");
    }
    Rollout rollout;
    if (!member.contains("percent") || !member["percent"].is_number_integer() ||
        member["percent"].get<std::int64_t>() < 0 || member["percent"].get<std::int64_t>() > 100) {
        throw bad("has no \"percent\" of 0 to 100");
    }
    rollout.percent = member["percent"].get<int>();
    const Json& previous = member.value("previous", Json());
    if (!previous.is_object() || !previous.contains("minor") || !previous["minor"].is_string() ||
        !IsBundleName(previous["minor"].get<std::string>()) ||
        !previous.contains("manifest_sha256") || !previous["manifest_sha256"].is_string() ||
        !IsSha256Hex(previous["manifest_sha256"].get<std::string>())) {
        throw bad("names no previous release (\"previous\": {\"minor\", \"manifest_sha256\"})");
    }
    rollout.previous = previous["minor"].get<std::string>();
    rollout.previousManifestSha256 = previous["manifest_sha256"].get<std::string>();
    if (member.contains("revoked")) {
        if (member["revoked"] != true || rollout.percent != 0) {
            throw bad("has a \"revoked\" other than true with \"percent\" 0");
        }
        rollout.revoked = true;
    }
    return rollout;
}

nlohmann::ordered_json RolloutJson(const Rollout& rollout) {
    Json member = {
        {"percent", rollout.percent},
        {"previous",
         {{"minor", rollout.previous}, {"manifest_sha256", rollout.previousManifestSha256}}}};
    if (rollout.revoked) {
        member["revoked"] = true;
    }
    return member;
}

std::optional<Rollout> StagedAfter(const std::string& root, const nlohmann::ordered_json& before,
                                   const std::string& version, int percent) {
    if (percent >= 100) {
        return std::nullopt;
    }
    const std::string offered = OfferedVersion(before);
    if (offered.empty()) {
        throw std::invalid_argument(
            "--rollout needs a release before this one, which the devices outside the share keep, "
            "and " +
            root +
            "/version.json offers none: build the first release without --rollout; stage the "
            "next ones");
    }
    std::string previous = offered;
    if (const std::optional<Rollout> staged = RolloutOf(before)) {
        if (staged->percent > 0) {
            throw std::invalid_argument(ShareText(offered, *staged) +
                                        ", so devices hold either it or " + staged->previous +
                                        ": raise it to 100 % (tavelo content rollout " + root +
                                        " 100) or halt it (tavelo content rollout " + root +
                                        " 0) before staging the next release");
        }
        previous = staged->previous;  // halted or revoked: every device is offered that one
    }
    if (previous == version) {
        throw std::invalid_argument("--rollout stages " + version + " after " + previous +
                                    ", the same release: give a new --version");
    }
    return Rollout{percent, previous, ManifestSha256(root, previous), false};
}

std::string OfferText(const std::string& version, const std::optional<Rollout>& rollout) {
    if (!rollout) {
        return version + " to every device";
    }
    const std::string& previous = rollout->previous;
    if (rollout->revoked) {
        return previous + " to every device (" + version +
               " revoked): the devices that installed " + version +
               " go back to it, confirmed or not";
    }
    if (rollout->percent == 0) {
        return previous + " to every device (" + version + " halted): those that have " + version +
               " on trial roll back to " + previous + ", those that confirmed it keep it";
    }
    return version + " to " + std::to_string(rollout->percent) + " % of the devices and " +
           previous + " to the others";
}

RolloutOutcome ChangeRollout(const std::string& root, const RolloutChange& change,
                             const std::optional<SigningKey>& key, const SigningTimes& times) {
    const Json record = ReadRecord(root);
    const std::string version = OfferedVersion(record);
    const std::optional<Rollout> now = RolloutOf(record);
    RolloutOutcome outcome{version, now, std::nullopt, false};
    if (!now) {
        if (!change.revoke && change.percent == 100) {
            return outcome;  // offered to every device already
        }
        throw std::invalid_argument(
            root + "/version.json offers " + (version.empty() ? "no release" : version) +
            " to every device and names no release before it, which the devices outside a share "
            "would keep: stage a release with tavelo content build --rollout PERCENT (to bring "
            "the older content back, build it again as a new release)");
    }
    std::optional<Rollout> next;
    if (change.revoke) {
        next = Rollout{0, now->previous, now->previousManifestSha256, true};
    } else if (change.percent < 100) {
        next = Rollout{change.percent, now->previous, now->previousManifestSha256, false};
    }
    if (next == now) {
        return outcome;
    }
    if (next && ManifestSha256(root, next->previous) != next->previousManifestSha256) {
        throw std::invalid_argument(
            "the release before, " + next->previous + ", was built again since " + version +
            " was staged, and its manifest is not the one the rollout names: stage the release "
            "anew with tavelo content build --rollout");
    }

    const std::optional<std::string> manifest = SignedManifestOf(record);
    if (manifest && !key) {
        throw std::invalid_argument(
            root +
            "/version.json is signed: give the signing key (--sign-key KEY_FILE), since apps "
            "refuse a record whose members are not the ones its release statement signs");
    }
    if (!manifest && key) {
        throw std::invalid_argument(root +
                                    "/version.json holds no signed release, so --sign-key has "
                                    "nothing to sign: build one with tavelo content build "
                                    "--sign-key");
    }
    Json updated = record;
    if (next) {
        updated[kRolloutMember] = RolloutJson(*next);
    } else {
        updated.erase(kRolloutMember);
    }
    outcome.rollout = next;
    outcome.changed = true;
    if (manifest) {
        outcome.counter = SignRecord(root, updated, *manifest, record, *key, times);
    } else {
        WriteRecord(root, updated);
    }
    return outcome;
}

}  // namespace tavelo::tools
