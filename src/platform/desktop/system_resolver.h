#pragma once
// The OS resolver behind the override table of the configuration.
#include <map>
#include <string>
#include <vector>

#include "engine/host_override.h"
#include "tavelo/resolver.h"

namespace tavelo::engine {

class SystemResolver : public Resolver {
public:
    // `overrides` is the configuration's table (host -> "address" or "address:port"); throws
    // std::invalid_argument for a malformed entry.
    explicit SystemResolver(const std::map<std::string, std::string>& overrides = {});

    // A host that the table covers answers its address (a name there is looked up in turn); any
    // other goes to the OS resolver. Addresses come in the resolver's order, once each, as text:
    // dotted IPv4, IPv6 in its compressed form. Safe to call from any thread.
    std::vector<std::string> Resolve(const std::string& host) override;

private:
    HostOverrides overrides_;
};

}  // namespace tavelo::engine
