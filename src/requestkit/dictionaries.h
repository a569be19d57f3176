#pragma once
// The request kit's dictionaries. JSON objects and string tables keep the order in which their
// keys were added: that is the order in which the kit's service sees form fields and members.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace duvosdk::Plexa {

// A service answer or any JSON value the kit reads. The reader gives 64-bit integers for
// integral numbers and doubles for the rest.
using JsonObject = nlohmann::ordered_json;

// Form fields and other string tables, keys unique.
using StringDictionary = nlohmann::ordered_map<std::string, std::string>;

// A string table whose values may be missing.
using NullableStringDictionary = nlohmann::ordered_map<std::string, std::optional<std::string>>;

}  // namespace duvosdk::Plexa
