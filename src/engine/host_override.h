#pragma once
// The name override table of the configuration: host -> "address" or "address:port". Name
// lookups answer the address, and web connections to the host go there, so any domain can be
// pointed at a local server without touching the system's resolver. A host written "*.DOMAIN"
// stands for every host under DOMAIN, so that one line covers all of a domain's services.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::engine {

struct HostOverride {
    std::string address;  // IPv4, IPv6 (without brackets) or a host name
    int port = 0;         // 0: connections keep the port of their address
};

// The table as name lookups and web connections read it. The one place that decides which
// entry a host takes: its own entry first, else the longest "*.DOMAIN" it lies under (at any
// depth; DOMAIN itself is not under it). Host names compare without case.
class HostOverrides {
public:
    // Reads every entry: "address", "address:port", "[v6]" or "[v6]:port"; a text with several
    // colons and no brackets is an IPv6 address without a port. Throws std::invalid_argument
    // naming a malformed entry or pattern.
    explicit HostOverrides(const std::map<std::string, std::string>& table = {});
    // One entry read as the table reads it, for checking a configuration as it loads.
    static HostOverride Parse(const std::string& host, const std::string& text);

    // The entry that `host` takes, or nullptr.
    const HostOverride* Find(std::string_view host) const;
    // Where the connections of a transfer to `url` go, as lines
    // "HOST:PORT:ADDRESS:PORT" and "HOST::ADDRESS:" in the form of libcurl's CURLOPT_CONNECT_TO:
    // the lines of every exact entry, after those of the pattern that covers the URL's host, since
    // libcurl matches host names only exactly (a redirect to another host that only a pattern
    // covers is not redirected). An entry with a port takes the host's web ports 80 and 443
    // there; any other port of the host keeps its number and goes to the address. The first
    // matching line wins, so the port lines come first.
    std::vector<std::string> ConnectLines(std::string_view url) const;
    // The entries of exact host names, by their lower-case names.
    const std::map<std::string, HostOverride>& exact() const { return exact_; }

private:
    std::map<std::string, HostOverride> exact_;
    std::vector<std::pair<std::string, HostOverride>> patterns_;  // ".domain", longest first
};

}  // namespace tavelo::engine
