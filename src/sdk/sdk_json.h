#pragma once
// Reading the account platform's JSON values, shared by the facade and the in-process SDK.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "requestkit/dictionaries.h"

namespace qx::sdk {

// The text form of a value, as the platform compares it: a string is itself, a number its
// decimal text (so "rs" 20001 and "20001" match), and a JSON null is the empty text, which no
// answer name or status equals.
inline std::string JsonText(const duvosdk::Plexa::JsonObject& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

// A decimal 32-bit integer with an optional sign, between optional blanks, or nothing.
inline std::optional<int> ParseInt32(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) {
        text.remove_prefix(1);  // from_chars takes a minus sign only
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace qx::sdk
