// A version record's release statement as a hostile server may send it, checked as a launcher
// with one configured key and one hand-over taken checks it, on the record as written and as
// served: the verdict is a release or a refusal, never both, and a release takes only members
// that the record has.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_targets.h"
#include "launcher/release_statement.h"

namespace tavelo::fuzz {

void ReleaseStatement(std::string_view input) {
    // The public key of the private key "AAAA...A=" (32 zero bytes) that signed the seeds, and
    // a day on which they hold.
    constexpr const char* kKey = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=";
    constexpr std::int64_t kNow = 1'798'500'000;
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(input, nullptr, false);
    if (!record.is_object()) {
        return;
    }
    ReleaseState state;
    state.counter = 1;
    state.signedAt = kNow - 3600;
    for (const std::string serverValuesKey : {"", "Tv1q8Zk3"}) {
        const ReleaseVerdict verdict = CheckRelease(record, {kKey}, state, kNow, serverValuesKey);
        Require(verdict.release.has_value() == verdict.refusal.empty(),
                "a verdict is a release or a refusal");
        if (verdict.release) {
            Require(verdict.release->counter >= state.counter, "an older release was taken");
            for (const auto& [name, value] : verdict.release->record.items()) {
                Require(record.contains(name) && record[name] == value,
                        "a release took a member the record does not have");
            }
        }
    }
}

}  // namespace tavelo::fuzz
