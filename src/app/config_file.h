#pragma once
// The configuration of a command: the built-in defaults without --config, else the file
// (LoadConfig). A file that cannot be used ends the command with status 2.
#include <string>

#include "tavelo/config.h"

namespace tavelo::app {

inline engine::Config CommandConfig(const std::string& path) {
    return path.empty() ? engine::Config{} : LoadConfig(path);
}

}  // namespace tavelo::app
