/*
 * Parses a pushed notice strictly: both members must be present with the right type, or the whole
 * notice is dropped.
 */
#include "sdk/notification_info.h"

#include <limits>

#include "engine/json_text.h"
#include "requestkit/dictionaries.h"

namespace qx::sdk {

std::optional<NotificationInfo> NotificationInfo::FromJson(std::string_view text) {
    using duvosdk::Plexa::JsonObject;
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto content = json.find("content");
    const auto time = json.find("time");
    if (content == json.end() || time == json.end() || !content->is_string()) {
        return std::nullopt;
    }
    NotificationInfo info{content->get<std::string>(), 0};
    // The JSON library reports unsigned numbers as integers too, so they are excluded here and get
    // their own range check.
    if (time->is_number_integer() && !time->is_number_unsigned()) {
        info.time = time->get<std::int64_t>();
    } else if (time->is_number_unsigned() &&
               time->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // The check above keeps this cast exact: 9223372036854775807 passes, while one more is
        // refused instead of turning negative.
        info.time = static_cast<std::int64_t>(time->get<std::uint64_t>());
    } else {
        return std::nullopt;
    }
    return info;
}

}  // namespace qx::sdk
