#pragma once
// Signed releases: the release statement that travels in the version record, the hand-overs
// that move trust from one signing key to the next, and the check of a version record against
// them and against what this device accepted before.
//
// On the wire the version record carries one extra member, which a launch without a key never
// reads:
//   "release": {"statement": TEXT, "signature": SIG,
//               "handovers": [{"statement": TEXT, "signature": SIG}, ...]}
// SIG is the standard Base64 of the Ed25519 signature of TEXT's exact bytes (the UTF-8 of the
// JSON string as it decodes); TEXT is never re-serialised before it is checked. A release TEXT is
// a JSON object:
//   {"format": "tavelo-release-1", "counter": N, "signed": UNIX_S, "expires": UNIX_S,
//    "manifest_sha256": HEX, "record": {the record's members in the clear}}
// and a hand-over TEXT:
//   {"format": "tavelo-handover-1", "old": KEY, "new": KEY, "from": N}
// which, signed by OLD, makes NEW the key for releases N and later and ends OLD's for them. A key
// hands over once, and only from a counter above the highest this device accepted: a hand-over
// from a counter it has reached could take back what its own signing key gave away. A hand-over
// from above the release that carries it counts for that release's check only, and is taken for
// good with the first release its new key signs.
//
// No text is read before its signature verified: a hand-over's under each key that may still
// hand over, a release's under each key this device trusts.
//
// Everything here runs on the main thread; nothing throws for what a server sends.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::engine {
class SettingsStore;
}

namespace tavelo {

inline constexpr const char* kReleaseMember = "release";
inline constexpr const char* kReleaseFormat = "tavelo-release-1";
inline constexpr const char* kHandOverFormat = "tavelo-handover-1";

// A text and the Base64 signature of its exact bytes.
struct SignedText {
    std::string statement;
    std::string signature;
    bool operator==(const SignedText&) const = default;
};

// A key that may sign releases, and for which counters.
struct TrustedKey {
    std::string key;
    std::int64_t from = 0;              // the first counter it may sign
    std::optional<std::int64_t> until;  // once it has handed over: the first it may no longer sign
    std::string by;  // the key whose hand-over made it trusted; empty for a configured key
    bool operator==(const TrustedKey&) const = default;
};

// What a release may carry of hand-overs, checked before any of them is read: a rotation adds
// one, and 256 are years of them.
inline constexpr std::size_t kMaxHandOvers = 256;
inline constexpr std::size_t kMaxHandOverBytes = 1024;  // its statement and signature together

// What this device accepted before, kept in the settings store: the highest release counter, the
// signing time of the statement accepted for it, the floor of the clock for expiry, and the keys
// that hand-overs made trusted or ended. An empty store is a device that has accepted nothing.
struct ReleaseState {
    std::int64_t counter = 0;
    std::int64_t signedAt = 0;    // Unix seconds
    std::int64_t clockFloor = 0;  // Unix seconds; never past the clock that accepted a statement
    // Only what the next check needs: the key that signs now at the end of each chain of
    // hand-overs, and the configured keys that handed over, so that they stay handed over. A
    // configured key that is not here is trusted for every counter; a key here that a hand-over
    // made trusted counts while a configured key before it in its chain is still configured.
    std::vector<TrustedKey> keys;

    // Reads the state as earlier builds stored it too.
    static ReleaseState Load(const engine::SettingsStore& settings);
    void Save(engine::SettingsStore& settings) const;
    bool operator==(const ReleaseState&) const = default;
};

// A release whose statement verified and whose record matches it.
struct AcceptedRelease {
    std::int64_t counter = 0;
    std::int64_t signedAt = 0;
    std::int64_t expires = 0;
    std::string manifestSha256;  // lower-case hex
    std::string signerKey;       // the key that signed the statement
    // The record's members that the statement signs, as the record carried them; the members
    // it does not sign are left out.
    nlohmann::ordered_json record;
    bool nothingNew = false;  // the counter is the one accepted before
};

struct ReleaseVerdict {
    std::optional<AcceptedRelease> release;
    std::string refusal;  // why the record is refused, when `release` is empty
    ReleaseState state;   // what to store when it is accepted
    // A record refused for its statement's expiry alone: the release it would be otherwise. A
    // device may keep playing it when it is the release it accepted and installed.
    std::optional<AcceptedRelease> expired;
};

// Checks version record `record` (the first element of the version service's answer) against
// `keys` and `state` at `now` (Unix seconds, the device's clock). With `serverValuesKey` the
// record is as served, its "domains" members and "updateDomainSwitch" and "updateTime"
// enciphered under that key; with an empty key it is in the clear, as the operator writes it.
// The members that the statement signs must be in the record with the signed values.
ReleaseVerdict CheckRelease(const nlohmann::ordered_json& record,
                            const std::vector<std::string>& keys, const ReleaseState& state,
                            std::int64_t now, const std::string& serverValuesKey);

// The SHA-256 of `bytes` in lower-case hex, as the statement names the manifest.
std::string Sha256Hex(std::string_view bytes);

// A Unix time as "2026-12-25T08:00:00Z".
std::string UtcText(std::int64_t unixSeconds);

}  // namespace tavelo
