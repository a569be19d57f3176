#pragma once
// Parsing of JSON text that comes from outside (servers, the native side, request bodies).
//
// Copying, comparing and writing a JSON value recurse once per level of nesting, so text nested
// deeper than kMaxJsonDepth would exhaust the stack later on: such text is refused here, before
// the library builds anything, and reads like any text that is not JSON. Every parse of outside
// text goes through ParseJson. Thread-safe; never throws on bad text.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavelo::engine {

// Arrays and objects inside one another; far more than any record or reply of ours has.
inline constexpr int kMaxJsonDepth = 128;

// Whether the arrays and objects of `text` nest at most `limit` deep. Exact for JSON text;
// for other text the parse that follows fails anyway.
bool JsonNestingWithin(std::string_view text, int limit);

// The value of `text`, or a discarded value (is_discarded()) when it is not JSON or nests
// deeper than kMaxJsonDepth.
template <typename Json = nlohmann::json>
Json ParseJson(std::string_view text) {
    if (!JsonNestingWithin(text, kMaxJsonDepth)) {
        return Json(Json::value_t::discarded);
    }
    return Json::parse(text, nullptr, false);
}

// The same for callers that report why: throws the library's parse_error for text that is not
// JSON (its message may quote the text), std::invalid_argument for text nested too deep.
template <typename Json = nlohmann::json>
Json ParseJsonOrThrow(std::string_view text) {
    if (!JsonNestingWithin(text, kMaxJsonDepth)) {
        throw std::invalid_argument("nesting deeper than " + std::to_string(kMaxJsonDepth) +
                                    " levels");
    }
    return Json::parse(text);
}

}  // namespace tavelo::engine
