#include "engine/host_override.h"

#include <algorithm>
#include <cctype>
#include <charconv>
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
        if (error != std::errc() || end != port.data() + port.size() || entry.port < 1 ||
            entry.port > 65535) {
            throw fail("the port is not a number from 1 to 65535");
        }
    }
    return entry;
}

}  // namespace

std::string LowerHost(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

std::map<std::string, HostOverride> ParseHostOverrides(
    const std::map<std::string, std::string>& table) {
    std::map<std::string, HostOverride> parsed;
    for (const auto& [host, text] : table) {
        parsed[LowerHost(host)] = ParseEntry(host, text);
    }
    return parsed;
}

}  // namespace tavelo::engine
