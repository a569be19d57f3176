// The TOML configuration: any text is either refused with ConfigError or read into a
// configuration.
#include "embed/config_file.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void Config(std::string_view input) {
    try {
        ReadConfigText(input, "/fuzz/client.toml");
    } catch (const tavelo::ConfigError&) {
    }
}

}  // namespace tavelo::fuzz
