// Version records signed as releases, served as a version service serves them.
#include "support/signed_release.h"

#include "common/utility.h"
#include "tools/content/release_statement.h"

namespace tavelo::testing {

// Starts from the record to show, enciphers its served members, then adds a statement built from
// `release.record`. A different `served` therefore gives a record whose content disagrees with
// what was signed.
std::string ServedRecord(const TestRelease& release, const std::string& privateKey,
                         const std::string& serverValuesKey, const nlohmann::ordered_json* served) {
    nlohmann::ordered_json record = served ? *served : release.record;
    // A string is enciphered as its bare text, without JSON quotes, and anything else as its JSON
    // dump.
    auto encipher = [&](nlohmann::ordered_json& value) {
        value = qx::Utility::EncryptServerValue(
            value.is_string() ? value.get<std::string>() : value.dump(), serverValuesKey);
    };
    if (record.contains("domains") && record["domains"].is_object()) {
        for (auto& [name, value] : record["domains"].items()) {
            encipher(value);
        }
    }
    // Only members that are present are enciphered; indexing a missing one would add it as null.
    for (const char* member : {"updateDomainSwitch", "updateTime"}) {
        if (record.contains(member)) {
            encipher(record[member]);
        }
    }
    if (privateKey.empty()) {
        return record.dump();
    }
    record[kReleaseMember] =
        tools::ReleaseMember(release.record, release.counter, release.signedAt, release.expires,
                             Sha256Hex(release.manifest), release.handOvers, privateKey);
    return record.dump();
}

}  // namespace tavelo::testing

namespace tavelo {

// Prints a key as its first eight characters and a half-open counter range; without `until` the
// upper end stays blank, as in [3, ).
void PrintTo(const ReleaseState& state, std::ostream* os) {
    *os << "{counter " << state.counter << ", signed " << state.signedAt << ", clock floor "
        << state.clockFloor << ", keys";
    for (const TrustedKey& k : state.keys) {
        *os << " " << k.key.substr(0, 8) << "[" << k.from << ", "
            << (k.until ? std::to_string(*k.until) : "") << ")"
            << (k.by.empty() ? "" : " by " + k.by.substr(0, 8));
    }
    *os << "}";
}

}  // namespace tavelo
