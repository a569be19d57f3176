#include "sdk/notification_info.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/json_text.h"
#include "requestkit/dictionaries.h"

namespace qx::sdk {
namespace {

using duvosdk::Plexa::JsonObject;

// A time in milliseconds as the record mapper reads it into an integer field: a whole number;
// a number with a fraction, truncated; the text of a whole number; nothing for any other value.
std::optional<std::int64_t> Milliseconds(const JsonObject& time) {
    if (time.is_number_unsigned()) {
        const auto value = time.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (time.is_number_integer()) {
        return time.get<std::int64_t>();
    }
    if (time.is_number_float()) {
        const double value = std::trunc(time.get<double>());
        // 2^63 is the first double past the range; every double below it converts exactly.
        if (!(value >= -0x1p63 && value < 0x1p63)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (time.is_string()) {
        const auto& text = time.get_ref<const std::string&>();
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<NotificationInfo> NotificationInfo::FromJson(std::string_view text) {
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    NotificationInfo info;
    const auto content = json.find("content");
    if (content != json.end() && !content->is_null()) {
        if (!content->is_string()) {
            return std::nullopt;
        }
        info.content = content->get<std::string>();
    }
    const auto time = json.find("time");
    if (time != json.end() && !time->is_null()) {
        const std::optional<std::int64_t> milliseconds = Milliseconds(*time);
        if (!milliseconds) {
            return std::nullopt;
        }
        info.time = *milliseconds;
    }
    return info;
}

}  // namespace qx::sdk
