// The version record's domain settings, a JSON object: applied once as the input has them, and
// once with every member enciphered as the servers send them (a text as it is, any other value
// as its JSON text), so that both the decipher's faults and what the deciphered values hold
// are reached.
#include <nlohmann/json.hpp>

#include "common/utility.h"
#include "domains/domain_name_mgr.h"
#include "engine/json_text.h"
#include "fuzz_targets.h"
#include "support/test_player.h"

namespace tavelo::fuzz {

void SetDomains(std::string_view input) {
    static testing::TestPlayer test;
    static DomainNameMgr& mgr =
        test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>([](int) {
            return 0;
        });
    const nlohmann::ordered_json settings =
        tavelo::engine::ParseJson<nlohmann::ordered_json>(input);
    if (settings.is_discarded()) {
        return;
    }
    mgr.SetDomains(&settings);
    if (!settings.is_object()) {
        return;
    }
    nlohmann::ordered_json enciphered = nlohmann::ordered_json::object();
    for (const auto& [name, value] : settings.items()) {
        enciphered[name] = qx::Utility::EncryptServerValue(
            value.is_string() ? value.get<std::string>() : value.dump(),
            test.config().keys.server_values);
    }
    mgr.SetDomains(&enciphered);
    // Every address is composed from what the settings left.
    mgr.CheckVersionUrl();
    mgr.AssetURL();
    mgr.AssetURL2();
    mgr.GetShareUrl();
    mgr.notificationAddress();
}

}  // namespace tavelo::fuzz
