#include "sdk/native_callback_result.h"

#include <cstdint>
#include <utility>

#include "engine/json_text.h"
#include "requestkit/dictionaries.h"

namespace qx::sdk {
namespace {

using duvosdk::Plexa::JsonObject;

// Reads `key` of `json` into `field`, which keeps its value when the key is missing or null;
// false for a value of another type.
bool ReadInt(const JsonObject& json, const char* key, int& field) {
    const auto value = json.find(key);
    if (value == json.end() || value->is_null()) {
        return true;
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (!std::in_range<int>(number)) {
            return false;
        }
        field = static_cast<int>(number);
        return true;
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (!std::in_range<int>(number)) {
            return false;
        }
        field = static_cast<int>(number);
        return true;
    }
    return false;
}

bool ReadText(const JsonObject& json, const char* key, std::string& field) {
    const auto value = json.find(key);
    if (value == json.end() || value->is_null()) {
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    field = value->get<std::string>();
    return true;
}

}  // namespace

std::string NativeCallbackResult::ToJson() const {
    JsonObject json;
    json["code"] = code;
    json["message"] = message;
    json["requestId"] = requestId;
    // Replacing bytes that are not UTF-8 keeps a Java message of any bytes writable.
    return json.dump(-1, ' ', false, JsonObject::error_handler_t::replace);
}

std::optional<NativeCallbackResult> NativeCallbackResult::FromJson(std::string_view text) {
    const JsonObject json = tavelo::engine::ParseJson<JsonObject>(text);
    if (!json.is_object()) {
        return std::nullopt;
    }
    NativeCallbackResult result;
    if (!ReadInt(json, "code", result.code) || !ReadText(json, "message", result.message) ||
        !ReadInt(json, "requestId", result.requestId)) {
        return std::nullopt;
    }
    return result;
}

}  // namespace qx::sdk
