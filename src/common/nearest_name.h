#pragma once
// What a mistyped name was meant to be: the command line's commands and options, and the
// configuration's tables and keys.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// The name of `names` nearest to `word`, when it is near enough to be what was meant: at most
// one edit (an insertion, deletion, substitution or swap of two neighbours) in three letters.
std::optional<std::string> NearestName(const std::string& word,
                                       const std::vector<std::string>& names);

}  // namespace tavelo
