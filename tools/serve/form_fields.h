#pragma once
// The fields of an application/x-www-form-urlencoded body, in the order they were sent, each
// name and value decoded ("+" a space, "%XX" a byte; a malformed escape stays as it is).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::tools {

using FormField = std::pair<std::string, std::string>;

std::vector<FormField> FormFields(std::string_view body);
// The value of the first field called `name`, or null.
const std::string* FindField(const std::vector<FormField>& fields, std::string_view name);

}  // namespace tavelo::tools
