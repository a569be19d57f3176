#pragma once
// NativeCallbackResult: the outcome of a gallery save, system share or install as the native
// side reports it, one JSON object {"code", "message", "requestId"}.
#include <optional>
#include <string>
#include <string_view>

namespace qx::sdk {

struct NativeCallbackResult {
    int code = 0;
    std::string message;
    int requestId = 0;

    // True for an outcome of a request with no message, as a success comes.
    bool Check() const { return requestId != 0 && message.empty(); }

    // The JSON text, keys in the order of the fields.
    std::string ToJson() const;
    // The outcome in a JSON object; a missing or null field keeps its default. Nothing for any
    // other text, or for a field of another type (a code or id outside a 32-bit integer
    // included).
    static std::optional<NativeCallbackResult> FromJson(std::string_view text);
};

}  // namespace qx::sdk
