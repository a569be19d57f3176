// An answer envelope of the native SDK through NUVAPlatformCallBack, on an initialised facade
// whose every slot is filled; the same text answers the facade's address query. Exactly the slot
// that the answer's "uri" names is raised, once, with the whole answer; any other text raises
// nothing.
#include <map>
#include <string>
#include <vector>

#include "common/values.h"
#include "engine/json_text.h"
#include "fuzz_targets.h"
#include "requestkit/component_factory.h"
#include "sdk/nuva.h"
#include "sdk/sdk_json.h"
#include "support/fakes.h"
#include "support/test_player.h"

namespace tavelo::fuzz {
namespace {

using qx::sdk::JsonObject;
using qx::sdk::NUVA;

// Fills the facade's callbacks with recorders, delivers the input as one message, steps the
// player, and compares the recorded calls with a list worked out by parsing the input separately.
// Both sides use one format, the slot name, a space and the dumped JSON, so a single vector
// comparison checks slot, number of calls and content. Static state is cleared before and after,
// so that one input cannot affect the next.
void ResetStatics() {
    NUVA::Reset();
    duvosdk::Plexa::ComponentFactory::Reset();
    qx::Values::Reset();
}

// The expected routing, held apart from the facade's own. Keys match exactly, odd spellings
// included, and a uri that is not listed expects no call.
const std::map<std::string, std::string>& SlotOfAnswer() {
    static const std::map<std::string, std::string> slots = {
        {"sInitCall", "OnInitialized"},
        {"sLoginCall", "OnLogin"},
        {"sPayCall", "OnPayCompleted"},
        {"sRregisterByMobileNumsCall", "OnRegister"},
        {"sUpdateMimaCall", "OnModifyPassword"},
        {"sLogoutCall", "OnLogout"},
        {"sVisAccountCall", "OnBindAccount"},
        {"sShowNotMessage", "OnShowNotice"},
        {"sGetNewTokenCall", "OnGetNewToken"},
        {"sNonetwork", "OnNetworkError"},
        {"sGetExitClubVaildNumCall", "OnGetClubCaptcha"},
    };
    return slots;
}

}  // namespace

void NuvaCallback(std::string_view input) {
    ResetStatics();
    const std::string text(input);
    {
        // Declared before the player, which is given its address, so that it is destroyed after
        // the player.
        testing::FakeHttpClient http;
        testing::TestPlayer test({.http = &http});
        http.On(test.config().sdk.test_address + "/get_ip", testing::FakeHttpClient::Ok(text));
        NUVA& facade = test.player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>();
        std::vector<std::string> raised;
        // The inner lambda copies the slot name, since the parameter is gone when the callback
        // runs, but refers to the shared vector.
        const auto record = [&raised](std::string slot) {
            return [&raised, slot](const JsonObject& json) {
                raised.push_back(slot + " " + json.dump());
            };
        };
        facade.OnNetworkError = record("OnNetworkError");
        facade.OnInitialized = record("OnInitialized");
        facade.OnGetNewToken = record("OnGetNewToken");
        facade.OnLogin = record("OnLogin");
        facade.OnGetClubCaptcha = record("OnGetClubCaptcha");
        facade.OnRegister = record("OnRegister");
        facade.OnModifyPassword = record("OnModifyPassword");
        facade.OnLogout = record("OnLogout");
        facade.OnBindAccount = record("OnBindAccount");
        facade.OnShowNotice = record("OnShowNotice");
        facade.OnPayCompleted = record("OnPayCompleted");
        facade.NUVAInitialize(true);

        test.player().SendMessageNow(NUVA::SceneObjectName, "NUVAPlatformCallBack", text);
        // These frames give pending work time to run; a late or repeated call during them also
        // lands in the recorded list and fails the comparison.
        for (int i = 0; i < 3; ++i) {
            test.Step();
        }

        std::vector<std::string> expected;
        const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
        if (json.is_object() && json.contains("uri")) {
            // For {"uri":"sPayCall"} the lookup gives OnPayCompleted, so the one expected entry is
            // OnPayCompleted {"uri":"sPayCall"}.
            const auto slot = SlotOfAnswer().find(qx::sdk::JsonText(json["uri"]));
            if (slot != SlotOfAnswer().end()) {
                expected.push_back(slot->second + " " + json.dump());
            }
        }
        Require(raised == expected, "not exactly the slot that the answer names, with the answer");
    }
    // Runs after the block has closed, when the player and the facade's recorders no longer need
    // the static state.
    ResetStatics();
}

}  // namespace tavelo::fuzz
