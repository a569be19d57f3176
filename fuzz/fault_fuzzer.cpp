// The --fault texts of `tavelo serve`: any text is either refused with std::invalid_argument or
// read into a fault that matches the place it names.
#include <stdexcept>

#include "fuzz_targets.h"
#include "tools/serve/dev_server.h"

namespace tavelo::fuzz {

void Fault(std::string_view input) {
    try {
        const tools::ServerFault fault = tools::ServerFault::Parse(input);
        Require(fault.Matches(fault.host, fault.path), "a fault does not match its own place");
        Require(!fault.prefix || fault.Matches(fault.host, fault.path + "x"),
                "a fault ending in * does not match a longer path");
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace tavelo::fuzz
