// The [resolve] table: one entry per line, "host=address" (the first "=" splits). Any table is
// either refused with std::invalid_argument or read into entries that each name an address and
// a port that is none (0) or a port number, under the host's lower-case name.
#include <map>
#include <stdexcept>
#include <string>

#include "common/text.h"
#include "engine/host_override.h"
#include "fuzz_targets.h"

namespace tavelo::fuzz {

void Resolve(std::string_view input) {
    std::map<std::string, std::string> table;
    for (std::string_view line : SplitLines(input)) {
        const std::size_t eq = line.find('=');
        table[std::string(line.substr(0, eq))] =
            eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1));
    }
    try {
        for (const auto& [host, entry] : engine::ParseHostOverrides(table)) {
            Require(host == engine::LowerHost(host), "a resolve entry's host is not lower-case");
            Require(!entry.address.empty(), "a resolve entry has no address");
            Require(entry.port >= 0 && entry.port <= 65535, "a resolve entry's port is no port");
        }
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace tavelo::fuzz
