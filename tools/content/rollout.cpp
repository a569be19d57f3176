// Staged rollouts: the record's "rollout" member read and written, a new release staged after
// the record before it, and a rollout raised, halted or revoked without rebuilding.
#include "tools/content/rollout.h"

#include <stdexcept>

#include "launcher/release_statement.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kManifestName = "assetinfo.bundle";

// Gives "" for a record whose "minor" is missing or is no text, so callers test one empty string
// instead of two failures: StagedAfter takes it to mean that there is no earlier release,
// ChangeRollout words its message by it.
std::string OfferedVersion(const Json& record) {
    return record.contains("minor") && record["minor"].is_string()
               ? record["minor"].get<std::string>()
               : "";
}

// The SHA-256 of release `version`'s manifest in ROOT. Throws std::invalid_argument when it is
// not there: the devices outside the share would be offered files that the server does not have.
std::string ManifestSha256(const std::string& root, const std::string& version) {
    // The name comes out of a record and is about to become part of a path, so it is checked
    // before the path is put together.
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
    // The digest covers the manifest's exact bytes, so a rebuild that changes one byte gives
    // another digest. ChangeRollout relies on this to notice that the release before is no longer
    // the one that was staged against.
    return Sha256Hex(*manifest);
}

}  // namespace

std::optional<ReleaseRollout> RolloutOf(const nlohmann::ordered_json& record) {
    try {
        return ReleaseRollout::Read(record);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("the version record's " + std::string(e.what()) +
                                    ": mend it by hand, or drop it and stage the release anew "
                                    "with tavelo content build --rollout");
    }
}

nlohmann::ordered_json RolloutJson(const ReleaseRollout& rollout) {
    Json member = {
        {"percent", rollout.percent},
        {"previous",
         {{"minor", rollout.previousMinor}, {"manifest_sha256", rollout.previousManifestSha256}}}};
    // Left out rather than written as false. ChangeRollout compares two rollouts by this JSON, so
    // the same state has to give the same members each time.
    if (rollout.revoked) {
        member["revoked"] = true;
    }
    return member;
}

std::optional<ReleaseRollout> StagedAfter(const std::string& root,
                                          const nlohmann::ordered_json& before,
                                          const std::string& version, int percent) {
    // Tested before anything else, so a release for every device needs neither an earlier release
    // nor a manifest on disk; a first release passes here.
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
    const std::optional<ReleaseRollout> staged = RolloutOf(before);
    // At 0 % or revoked, the record's own release is not the one devices are offered. With
    // 1.14.225 halted after 1.14.224, staging 1.14.226 must name 1.14.224 as the release before. A
    // record staged at 100 takes neither branch and keeps its own "minor".
    if (staged && (staged->revoked || staged->percent == 0)) {
        previous = staged->previousMinor;  // every device is offered that one
    } else if (staged && staged->percent < 100) {
        throw std::invalid_argument(offered + " is staged at " + std::to_string(staged->percent) +
                                    " %, so devices hold either it or " + staged->previousMinor +
                                    ": raise it to 100 % (tavelo content rollout " + root +
                                    " 100) or halt it (tavelo content rollout " + root +
                                    " 0) before staging the next release");
    }
    if (previous == version) {
        throw std::invalid_argument("--rollout stages " + version + " after " + previous +
                                    ", the same release: give a new --version");
    }
    // The manifest is read last, once the name is settled, and a missing one throws here, before
    // the caller has a rollout to write.
    return ReleaseRollout{percent, previous, ManifestSha256(root, previous), false};
}

std::string OfferText(const std::string& version, const std::optional<ReleaseRollout>& rollout) {
    if (!rollout) {
        return version + " to every device";
    }
    const std::string& previous = rollout->previousMinor;
    // Revoked is tested before 0 %, since ChangeRollout writes a revoke with percent 0 too; in the
    // other order a revoke would be described as a halt.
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
    const std::optional<ReleaseRollout> now = RolloutOf(record);
    // Starts as "nothing changed" with the rollout as it stands, so the early returns below can
    // hand it back untouched.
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
    // Stays empty for 100 %, which means that the member is dropped. A revoke wins over whatever
    // percent the change carries, and a new share after a revoke clears the revoked mark.
    std::optional<ReleaseRollout> next;
    if (change.revoke) {
        next = ReleaseRollout{0, now->previousMinor, now->previousManifestSha256, true};
    } else if (change.percent < 100) {
        next =
            ReleaseRollout{change.percent, now->previousMinor, now->previousManifestSha256, false};
    }
    // An empty `next` becomes JSON null, which equals no rollout object, so raising to 100 % goes
    // on. The test comes before the manifest and key checks: repeating a command that is already
    // in force needs neither.
    if ((next ? RolloutJson(*next) : nullptr) == RolloutJson(*now)) {
        return outcome;
    }
    // Skipped when the member is dropped, since no device is then sent to the release before and
    // its files need not exist.
    if (next) {
        const std::string digest = ManifestSha256(root, next->previousMinor);
        if (next->previousManifestSha256.empty()) {
            next->previousManifestSha256 = digest;  // a member written by hand
        } else if (digest != next->previousManifestSha256) {
            throw std::invalid_argument(
                "the release before, " + next->previousMinor + ", was built again since " +
                version +
                " was staged, and its manifest is not the one the rollout names: stage the "
                "release anew with tavelo content build --rollout");
        }
    }

    // Key and signature must come together or not at all. These checks, like those above, run
    // before the first write, so a refused change leaves the record as it was.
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
    // A copy, because SignRecord below is given both the new record and the one it replaces.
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
