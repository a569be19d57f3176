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

    // The notice in a JSON object, read as the engine's record mapper reads a record: a member
    // that is missing or null keeps its default ("" and 0, a time that has long passed); a
    // "time" with a fraction is truncated, and one written as the text of a whole number is
    // that number. Nothing for text that is no JSON object, a "content" that is no text, or a
    // "time" that is no such number (or lies beyond a 64-bit integer).
    static std::optional<NotificationInfo> FromJson(std::string_view text);
};

}  // namespace qx::sdk
