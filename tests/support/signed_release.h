#pragma once
// Version records signed as releases, as a version service serves them, for tests of the
// launcher's checks: each field of the statement can be set on its own, so that a test can
// make exactly the record a hostile server would.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/release_statement.h"
#include "support/fake_clock.h"

namespace tavelo::testing {

struct TestRelease {
    nlohmann::ordered_json record = {{"minor", "1.14.223"}};  // signed, in the clear
    std::int64_t counter = 1;
    std::int64_t signedAt = kFakeClockStartUnix - 3600;
    std::int64_t expires = kFakeClockStartUnix + 14 * 24 * 3600;
    std::string manifest;  // the manifest whose digest the statement names
    std::vector<SignedText> handOvers;
};

// `served` (default: the signed record), in the clear, as the version service serves it: its
// "domains" members and update members enciphered under `serverValuesKey`, with the statement of
// `release` signed by `privateKey` as its "release" member (none when the key is empty).
std::string ServedRecord(const TestRelease& release, const std::string& privateKey,
                         const std::string& serverValuesKey,
                         const nlohmann::ordered_json* served = nullptr);

}  // namespace tavelo::testing

namespace tavelo {
// A stored state as a test failure shows it: its counter, times and each key's counters.
void PrintTo(const ReleaseState& state, std::ostream* os);
}  // namespace tavelo
