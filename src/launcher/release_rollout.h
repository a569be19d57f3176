#pragma once
// ReleaseRollout: a staged release as the version record's "rollout" member states it, and this
// device's place in it.
//
//   "rollout": {"percent": 10,
//               "previous": {"minor": "1.14.223", "manifest_sha256": HEX},
//               "revoked": true}
//
// The record's "minor" is offered to `percent` % of the devices, the previous release to the
// rest. A device's place is a stable function of its identifier and the release, so a device
// that was in stays in as the share grows. With signed releases the member is signed like every
// other, so a server cannot move a device in or out.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavelo {

struct ReleaseRollout {
    int percent = 100;
    std::string previousMinor;           // the release offered outside the share
    std::string previousManifestSha256;  // its manifest's SHA-256, lower-case hex; "" unsigned
    bool revoked = false;                // every device that installed "minor" goes back

    // The record's "rollout" member; nothing when it has none. Throws std::invalid_argument,
    // saying what is wrong, for a member that is not one (the record is then not usable).
    static std::optional<ReleaseRollout> Read(const nlohmann::ordered_json& record);
};

// The device's bucket of release `minor`, 0 to 9999: the first 8 bytes of
// SHA-256("tavelo-rollout\n" + minor + "\n" + device identifier), big-endian, modulo 10000.
int RolloutBucket(const std::string& minor, const std::string& deviceIdentifier);
// Whether the device is in a share of `percent` % of release `minor`.
bool InRolloutShare(const std::string& minor, const std::string& deviceIdentifier, int percent);
// How reports name the device without its identifier: the first 16 hex digits of
// SHA-256("tavelo-device\n" + device identifier).
std::string DeviceTag(const std::string& deviceIdentifier);

}  // namespace tavelo
