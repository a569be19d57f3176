/*
 * Turns a configuration table of host names and addresses into lookups and connection lines. The
 * constructor checks and parses each table entry once, filing plain names in a lower-case map and
 * wildcard patterns in a list sorted longest first. Find consults the map before the list, and
 * ConnectLines combines Find's answer with the exact entries. Matching relies on both sides being
 * lower case.
 */
#include "engine/host_override.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace tavelo::engine {
namespace {

HostOverride ParseEntry(const std::string& host, const std::string& text) {
    auto fail = [&](const std::string& why) {
        return std::invalid_argument("resolve entry \"" + host + "\" = \"" + text + "\": " + why +
                                     " (write \"address\", \"address:port\" or \"[v6]:port\")");
    };
    if (host.empty()) {
        throw fail("the host name is empty");
    }
    HostOverride entry;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            throw fail("\"[\" without \"]\"");
        }
        entry.address = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                throw fail("text after \"]\" that is not a port");
            }
            port = rest.substr(1);
            if (port.empty()) {
                throw fail("the port is empty");
            }
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        entry.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) {
            throw fail("the port is empty");
        }
    } else {
        entry.address = text;
    }
    if (entry.address.empty()) {
        throw fail("the address is empty");
    }
    if (!port.empty()) {
        const auto [end, error] =
            std::from_chars(port.data(), port.data() + port.size(), entry.port);
        // from_chars stops at the first character that does not fit a number, so comparing end
        // with the end of the text refuses "80x"; a number too large for an int comes back as an
        // error.
        if (error != std::errc() || end != port.data() + port.size() || entry.port < 1 ||
            entry.port > 65535) {
            throw fail("the port is not a number from 1 to 65535");
        }
    }
    return entry;
}

std::string LowerHost(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

// A pattern's domain with its leading dot, or nothing for a plain host name.
std::optional<std::string> PatternSuffix(const std::string& host) {
    const std::string name = LowerHost(host);
    if (name.find('*') == std::string::npos) {
        return std::nullopt;
    }
    // The min keeps substr in range for a lone "*", which then fails below as an empty domain
    // instead of throwing std::out_of_range.
    const std::string domain = name.substr(std::min<std::size_t>(2, name.size()));
    if (!name.starts_with("*.") || domain.empty() || domain.find('*') != std::string::npos ||
        domain.starts_with('.')) {
        throw std::invalid_argument("resolve entry \"" + host +
                                    "\": a pattern is \"*.DOMAIN\", for every host under "
                                    "DOMAIN (\"*.tavelo-a.example\")");
    }
    return "." + domain;
}

}  // namespace

HostOverrides::HostOverrides(const std::map<std::string, std::string>& table) {
    for (const auto& [host, text] : table) {
        std::optional<std::string> suffix = PatternSuffix(host);
        HostOverride entry = ParseEntry(host, text);
        if (suffix) {
            patterns_.emplace_back(std::move(*suffix), std::move(entry));
        } else {
            // Keys differing only in case share one slot, and the later one in the table's order
            // replaces the earlier.
            exact_[LowerHost(host)] = std::move(entry);
        }
    }
    // Longest first lets Find stop at its first match: "x.a.example" meets ".a.example" before
    // ".example".
    std::stable_sort(patterns_.begin(), patterns_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

HostOverride HostOverrides::Parse(const std::string& host, const std::string& text) {
    // Called only for its exception: a malformed pattern fails here just as in the constructor.
    PatternSuffix(host);
    return ParseEntry(host, text);
}

const HostOverride* HostOverrides::Find(std::string_view host) const {
    const std::string name = LowerHost(std::string(host));
    if (auto it = exact_.find(name); it != exact_.end()) {
        return &it->second;
    }
    for (const auto& [suffix, entry] : patterns_) {
        // The stored leading dot keeps "mya.example" from matching ".a.example", and the size test
        // demands at least one character in front of it.
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            return &entry;
        }
    }
    return nullptr;
}

namespace {

// The lower-case host of an absolute URL ("scheme://[user@]host[:port]/..."), brackets of an
// IPv6 address kept; "" when it has none.
std::string UrlHost(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return "";
    }
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // Colons inside brackets belong to the address, so "[::1]:80" ends after the bracket and gives
    // "[::1]". Without a closing bracket npos + 1 wraps to 0 and the host is empty.
    const std::size_t end =
        authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    std::string host(authority.substr(0, end));
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

}  // namespace

std::vector<std::string> HostOverrides::ConnectLines(std::string_view url) const {
    const std::string urlHost = UrlHost(url);
    std::vector<std::string> lines;
    auto add = [&lines](const std::string& host, const HostOverride& entry) {
        const std::string address = entry.address.find(':') != std::string::npos
                                        ? "[" + entry.address + "]"
                                        : entry.address;
        if (entry.port != 0) {
            for (const char* port : {"80", "443"}) {
                lines.push_back(host + ":" + port + ":" + address + ":" +
                                std::to_string(entry.port));
            }
        }
        lines.push_back(host + "::" + address + ":");
    };
    const HostOverride* covering = urlHost.empty() ? nullptr : Find(urlHost);
    // A host with its own entry is left to the loop below, or its lines would appear twice.
    if (covering != nullptr && !exact_.contains(urlHost)) {
        add(urlHost, *covering);
    }
    for (const auto& [host, entry] : exact_) {
        add(host, entry);
    }
    return lines;
}

}  // namespace tavelo::engine
