// ReleaseRollout: the "rollout" member read, and the device's bucket.
#include "launcher/release_rollout.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "launcher/release_statement.h"

namespace tavelo {
namespace {

// Checks the staged-release settings of a version record and places the device in them by hashing.
// Read throws on a malformed member, so its callers get only values in range; InRolloutShare
// compares RolloutBucket with the percentage. Sha256 fills the first 32 bytes of its larger zeroed
// buffer and throws when OpenSSL fails.
std::array<unsigned char, EVP_MAX_MD_SIZE> Sha256(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot compute a SHA-256 digest");
    }
    return digest;
}

bool IsLowerHex(const std::string& text, std::size_t size) {
    return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::optional<ReleaseRollout> ReleaseRollout::Read(const nlohmann::ordered_json& record) {
    if (!record.contains("rollout")) {
        return std::nullopt;
    }
    // Indexing a const JSON object with a missing key is undefined, so a `contains` check comes
    // before each read below.
    const nlohmann::ordered_json& member = record["rollout"];
    auto bad = [](const std::string& why) { return std::invalid_argument("\"rollout\" " + why); };
    if (!member.is_object()) {
        throw bad("is not an object");
    }
    ReleaseRollout rollout;
    if (!member.contains("percent") || !member["percent"].is_number_integer() ||
        member["percent"].get<std::int64_t>() < 0 || member["percent"].get<std::int64_t>() > 100) {
        throw bad("has no \"percent\" that is a whole number from 0 to 100");
    }
    // The range was tested in 64 bits first: narrowed at once, 4294967306 would pass as 10.
    rollout.percent = member["percent"].get<int>();
    if (member.contains("revoked")) {
        if (!member["revoked"].is_boolean()) {
            throw bad("has a \"revoked\" that is not true or false");
        }
        rollout.revoked = member["revoked"].get<bool>();
    }
    if (!member.contains("previous") || !member["previous"].is_object() ||
        !member["previous"].contains("minor") || !member["previous"]["minor"].is_string() ||
        member["previous"]["minor"].get<std::string>().empty()) {
        throw bad("names no previous release (\"previous\": {\"minor\": ...})");
    }
    const nlohmann::ordered_json& previous = member["previous"];
    rollout.previousMinor = previous["minor"].get<std::string>();
    // The digest may be absent here; ChooseRelease refuses the record if it then needs the digest
    // because signatures are required.
    if (previous.contains("manifest_sha256")) {
        if (!previous["manifest_sha256"].is_string() ||
            !IsLowerHex(previous["manifest_sha256"].get<std::string>(), 64)) {
            throw bad("has a previous \"manifest_sha256\" that is not 64 lower-case hex digits");
        }
        rollout.previousManifestSha256 = previous["manifest_sha256"].get<std::string>();
    }
    return rollout;
}

int RolloutBucket(const std::string& minor, const std::string& deviceIdentifier) {
    // The release is part of the hash, so a device's place can differ from one release to the
    // next.
    const auto digest = Sha256("tavelo-rollout\n" + minor + "\n" + deviceIdentifier);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | digest[static_cast<std::size_t>(i)];
    }
    return static_cast<int>(value % 10000);
}

bool InRolloutShare(const std::string& minor, const std::string& deviceIdentifier, int percent) {
    // Buckets are hundredths of a percent: 10 % takes 0 to 999, 0 % none and 100 % all 10000.
    // Raising 10 % to 20 % moves the limit to 2000, so earlier members stay in.
    return RolloutBucket(minor, deviceIdentifier) < percent * 100;
}

std::string DeviceTag(const std::string& deviceIdentifier) {
    // Sixteen hex digits are 8 bytes of the digest; the different prefix keeps the tag apart from
    // the bucket's hash.
    return Sha256Hex("tavelo-device\n" + deviceIdentifier).substr(0, 16);
}

}  // namespace tavelo
