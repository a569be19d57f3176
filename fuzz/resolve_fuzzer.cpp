// The [resolve] table: one entry per line, "host=address" (the first "=" splits). Any table is
// either refused with std::invalid_argument or read into entries that each name an address and
// a port that is none (0) or a port number, exact names under their lower-case name; and every
// host of the table, a pattern "*.DOMAIN" included, finds an entry.
#include <algorithm>
#include <cctype>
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
        const engine::HostOverrides overrides(table);
        for (const auto& [host, entry] : overrides.exact()) {
            Require(std::none_of(host.begin(), host.end(),
                                 [](unsigned char c) { return std::isupper(c); }),
                    "a resolve entry's host is not lower-case");
            Require(!entry.address.empty(), "a resolve entry has no address");
            Require(entry.port >= 0 && entry.port <= 65535, "a resolve entry's port is no port");
        }
        for (const auto& [host, text] : table) {
            Require(overrides.Find(host) != nullptr, "a host of the table finds no entry");
        }
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace tavelo::fuzz
