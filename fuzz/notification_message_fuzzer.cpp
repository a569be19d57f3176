// A notice of the notification module through the facade's "OnMessage", with the server clock
// synchronised. The game logic receives exactly the content of a notice that a record mapper
// reads with a time of at most ten minutes ago; any other text gives nothing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>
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

// A "time" in milliseconds as a record mapper reads it into a 64-bit integer: a whole number,
// a number with a fraction less its fraction, or a text of decimal digits (with a minus); 0
// when it is missing or null; nothing for any other value or one beyond the integer's range.
std::optional<std::int64_t> Time(const JsonObject& json) {
    if (!json.contains("time") || json["time"].is_null()) {
        return 0;
    }
    const JsonObject& time = json["time"];
    if (time.is_number_unsigned()) {
        return time.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::optional(static_cast<std::int64_t>(time.get<std::uint64_t>()))
                   : std::nullopt;
    }
    if (time.is_number_integer()) {
        return time.get<std::int64_t>();
    }
    if (time.is_number_float()) {
        // Every double in [-2^63, 2^63) is within the integer's range once truncated.
        const double whole = std::trunc(time.get<double>());
        return whole >= -9.2233720368547758e18 && whole < 9.2233720368547758e18
                   ? std::optional(static_cast<std::int64_t>(whole))
                   : std::nullopt;
    }
    if (time.is_string() && std::regex_match(time.get<std::string>(), std::regex("-?[0-9]+"))) {
        try {
            return std::stoll(time.get<std::string>());
        } catch (const std::out_of_range&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// What the game logic should receive for `text`: a JSON object's "content" ("" when missing or
// null) when that is a text and the notice is recent.
std::vector<std::string> Expected(const std::string& text) {
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
    if (!json.is_object()) {
        return {};
    }
    const bool noContent = !json.contains("content") || json["content"].is_null();
    if (!noContent && !json["content"].is_string()) {
        return {};
    }
    const std::optional<std::int64_t> time = Time(json);
    if (!time || *time / 1000 < kNow - 600) {
        return {};
    }
    return {noContent ? "" : json["content"].get<std::string>()};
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
