// A notice of the notification module through the facade's "OnMessage", with the server clock
// synchronised. The game logic receives exactly the content of a notice that holds a text
// "content" and an integer "time" of at most ten minutes ago; any other text gives nothing.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/server_time.h"
#include "engine/json_text.h"
#include "fuzz_targets.h"
#include "sdk/nuva.h"
#include "support/test_player.h"

namespace tavelo::fuzz {
namespace {

using qx::sdk::JsonObject;
using qx::sdk::NUVA;

constexpr int kNow = 1'800'000'000;

// What the game logic should receive for `text`.
std::vector<std::string> Expected(const std::string& text) {
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
    if (!json.is_object() || !json.contains("content") || !json.contains("time") ||
        !json["content"].is_string() || !json["time"].is_number_integer()) {
        return {};
    }
    const JsonObject& time = json["time"];
    if (time.is_number_unsigned() &&
        time.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return {};
    }
    if (time.get<std::int64_t>() / 1000 < kNow - 600) {
        return {};
    }
    return {json["content"].get<std::string>()};
}

}  // namespace

void NotificationMessage(std::string_view input) {
    const std::string text(input);
    NUVA::Reset();
    ServerTime::Reset();
    {
        testing::TestPlayer test;
        ServerTime::Instance().SyncTime(kNow, 0);
        NUVA& facade = test.player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>();
        std::vector<std::string> shown;
        facade.AddCommonNotice = [&shown](const std::string& content) { shown.push_back(content); };
        test.player().SendMessageNow(NUVA::SceneObjectName, "OnMessage", text);
        Require(shown == Expected(text), "not exactly the content of a recent notice");
    }
    NUVA::Reset();
    ServerTime::Reset();
}

}  // namespace tavelo::fuzz
