// An outcome of the native gallery, share or install through the facade's three outcome
// messages, with callbacks waiting under the request ids 1 to 3. An outcome is answered at most
// once: the callback of its id, if it waits, gets the code and message that the JSON object
// holds (a missing or null field keeps 0 or the empty text); any other text calls nobody, and
// its error line names the channel only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/json_text.h"
#include "engine/log.h"
#include "fuzz_targets.h"
#include "requestkit/component_factory.h"
#include "sdk/nuva.h"
#include "support/test_player.h"

namespace tavelo::fuzz {
namespace {

using qx::sdk::JsonObject;
using qx::sdk::NUVA;
using qx::sdk::ShareSaveCallbackResult;

void ResetStatics() {
    NUVA::Reset();
    duvosdk::Plexa::ComponentFactory::Reset();
}

// A 32-bit integer field as the outcome reader takes it; a missing or null one leaves `value`.
bool IntField(const JsonObject& json, const char* key, std::int64_t& value) {
    const auto field = json.find(key);
    if (field == json.end() || field->is_null()) {
        return true;
    }
    if (!field->is_number_integer()) {
        return false;
    }
    if (field->is_number_unsigned()) {
        const auto number = field->get<std::uint64_t>();
        value = number > INT32_MAX ? INT64_MAX : static_cast<std::int64_t>(number);
    } else {
        value = field->get<std::int64_t>();
    }
    return value >= INT32_MIN && value <= INT32_MAX;
}

// "id code message" of the callback that `text` must reach, or nothing.
std::vector<std::string> Expected(const std::string& text) {
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
    if (!json.is_object()) {
        return {};
    }
    std::int64_t code = 0;
    std::int64_t id = 0;
    std::string message;
    const auto field = json.find("message");
    if (field != json.end() && !field->is_null()) {
        if (!field->is_string()) {
            return {};
        }
        message = field->get<std::string>();
    }
    if (!IntField(json, "code", code) || !IntField(json, "requestId", id) || id < 1 || id > 3) {
        return {};
    }
    return {std::to_string(id) + " " + std::to_string(code) + " " + message};
}

}  // namespace

void NativeOutcome(std::string_view input) {
    ResetStatics();
    const std::string text(input);
    {
        engine::ScopedMemoryLog log;
        testing::TestPlayer test;
        NUVA& facade = test.player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>();
        std::vector<std::string> received;
        const auto record = [&received](int id) {
            return [&received, id](const ShareSaveCallbackResult& result) {
                received.push_back(std::to_string(id) + " " + std::to_string(result.code) + " " +
                                   result.message);
            };
        };
        facade.SavePictureToAlbum("/p.png", record(1));
        facade.SharePictureToOther("/p.png", record(2));
        facade.Install("/a.apk", record(3));

        const std::vector<std::string> channels = {"OnSaveResult", "OnShareResult",
                                                   "OnIntallResult"};
        for (const std::string& channel : channels) {
            Require(test.player().SendMessageNow(NUVA::SceneObjectName, channel, text),
                    "an outcome message was not delivered");
        }
        Require(received == Expected(text), "not exactly the callback of the outcome's id");

        for (const auto& line : log->Lines()) {
            if (line.level != engine::LogLevel::Error) {
                continue;
            }
            bool known = false;
            for (const std::string& channel : channels) {
                known = known || line.text == channel + " is empty" ||
                        line.text == channel + " is not a valid outcome";
            }
            Require(known, "an error line other than the channel's own");
        }
    }
    ResetStatics();
}

}  // namespace tavelo::fuzz
