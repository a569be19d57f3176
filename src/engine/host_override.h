#pragma once
// The name override table of the configuration: host -> "address" or "address:port". Name
// lookups answer the address, and web connections to the host go there, so any domain can be
// pointed at a local server without touching the system's resolver.
#include <map>
#include <string>

namespace tavelo::engine {

struct HostOverride {
    std::string address;  // IPv4, IPv6 (without brackets) or a host name
    int port = 0;         // 0: connections keep the port of their address
};

// Reads every entry: "address", "address:port", "[v6]" or "[v6]:port"; a text with several
// colons and no brackets is an IPv6 address without a port. Host names are lower-cased, as
// they compare without case. Throws std::invalid_argument naming a malformed entry.
std::map<std::string, HostOverride> ParseHostOverrides(
    const std::map<std::string, std::string>& table);

// The lower-case form of a host name, the key of the parsed table.
std::string LowerHost(std::string host);

}  // namespace tavelo::engine
