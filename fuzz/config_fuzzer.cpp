// The TOML configuration: any text is either refused with ConfigError or read into a
// configuration.
#include "app/config_file.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void Config(std::string_view input) {
    try {
        app::ReadConfigText(input, "/fuzz/client.toml");
    } catch (const app::ConfigError&) {
    }
}

}  // namespace tavelo::fuzz
