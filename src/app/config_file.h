#pragma once
// The configuration file: one TOML file whose tables and keys override the built-in defaults of
// engine::Config. Every key is optional. An unknown table or key, a value of the wrong type or
// of the wrong form is an error that names the key and the file; a secret's value never
// appears in one. Relative paths under [paths] are taken from the file's own folder, so a
// configuration can be used from anywhere.
#include <string>
#include <string_view>

#include "app/command.h"
#include "tavelo/config.h"

namespace tavelo::app {

// A configuration file that cannot be used. Ends the command with status 2.
class ConfigError : public CommandError {
public:
    explicit ConfigError(const std::string& message) : CommandError(kUsageError, message) {}
};

// The built-in defaults overridden by the file at `path`.
engine::Config ReadConfigFile(const std::string& path);

// The built-in defaults overridden by the TOML `document`, read as the file at `path` would be:
// errors name `path`, and relative paths are taken from its folder.
engine::Config ReadConfigText(std::string_view document, const std::string& path);

// The built-in defaults when `path` is empty, else ReadConfigFile(path).
engine::Config LoadConfig(const std::string& path);

}  // namespace tavelo::app
