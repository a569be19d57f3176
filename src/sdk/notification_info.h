#pragma once
// NotificationInfo: one notice pushed by the notification module, its text and its time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::sdk {

struct NotificationInfo {
    std::string content;
    std::int64_t time = 0;  // Unix milliseconds

    // The notice in a JSON object with a text "content" and an integer "time"; nothing for any
    // other text, a missing member or one of another type.
    static std::optional<NotificationInfo> FromJson(std::string_view text);
};

}  // namespace qx::sdk
