#pragma once
// Staged rollouts, the operator's side: the version record's "rollout" member, which offers the
// record's release to a share of the devices and the release before it to the rest, as
// `content build --rollout` writes it and `content rollout` rewrites it:
//
//   "rollout": {"percent": P,
//               "previous": {"minor": VERSION, "manifest_sha256": HEX},
//               "revoked": true}
//
// P, 0 to 100, is the share of devices offered the record's "minor" (0 halts it); the others are
// offered VERSION, whose files are ROOT/release/VERSION/android/ like any release's and whose
// manifest has the SHA-256 HEX. "revoked" is there only once the release is revoked, with P 0:
// every device that installed it goes back to VERSION. A record without the member offers its
// release to every device. It is one member like the others: a signed record signs it too.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "launcher/release_rollout.h"
#include "tools/content/release_statement.h"

namespace tavelo::tools {

inline constexpr const char* kRolloutMember = "rollout";

// The rollout of `record`, ROOT/version.json's object, read as the launcher reads it, or nothing
// when it has none. Throws std::invalid_argument, saying what is wrong and what to do, for a
// member of another form.
std::optional<ReleaseRollout> RolloutOf(const nlohmann::ordered_json& record);
// The member as the record holds it.
nlohmann::ordered_json RolloutJson(const ReleaseRollout& rollout);

// The rollout that stages release `version` to `percent` of the devices after `before`, the
// record that ROOT offered until now; nothing at 100, which offers it to every device. The others
// keep the release that `before` offered to every device: its "minor", or, when `before` is
// halted or revoked, its previous release. Throws std::invalid_argument, saying why, when there
// is no such release, its manifest is not in ROOT, it is `version` itself, or `before` is staged
// between 0 and 100 % (which of its two releases should the others keep?).
std::optional<ReleaseRollout> StagedAfter(const std::string& root,
                                          const nlohmann::ordered_json& before,
                                          const std::string& version, int percent);

// What the devices are offered when `rollout` stages `version`, in words that follow "offers":
// "1.14.225 to 10 % of the devices and 1.14.224 to the others".
std::string OfferText(const std::string& version, const std::optional<ReleaseRollout>& rollout);

// What `content rollout` makes of ROOT's rollout: a new share, or a revoke.
struct RolloutChange {
    int percent = 100;
    bool revoke = false;
};

struct RolloutOutcome {
    std::string version;                    // the release the record offers
    std::optional<ReleaseRollout> rollout;  // as written; nothing: offered to every device
    std::optional<std::int64_t> counter;    // the new release counter, when the record is signed
    bool changed = true;  // false: the record said so already and is kept as it was
};

// Rewrites the rollout of ROOT/version.json and nothing else; 100 drops it. A signed record is
// signed anew with SignRecord (a new counter), so `key` is needed then, and refused for a record
// that is not signed. Throws std::invalid_argument, saying what to do instead, for a record that
// names no previous release (it was never staged, or was raised to 100 %), whose previous
// release is no longer in ROOT, or a key that does not fit; std::runtime_error when a file
// cannot be written.
RolloutOutcome ChangeRollout(const std::string& root, const RolloutChange& change,
                             const std::optional<SigningKey>& key, const SigningTimes& times);

}  // namespace tavelo::tools
