#pragma once
// The configuration file's reader behind LoadConfig, on a text in hand (tests, the fuzzer).
#include <string>
#include <string_view>

#include "tavelo/config.h"

namespace tavelo {

// The built-in defaults overridden by the TOML `document`, read as the file at `path` would be:
// errors name `path`, and relative paths are taken from its folder. Throws ConfigError.
Config ReadConfigText(std::string_view document, const std::string& path);

}  // namespace tavelo
