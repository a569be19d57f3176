/*
 * Turns a host name into the texts of its IP addresses: the override table may first swap the
 * name, getaddrinfo then looks it up, and the IPv4 and IPv6 results are printed in the order
 * found. The caller gets at least one address or a ResolveError.
 */
#include "platform/desktop/system_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace tavelo::engine {

SystemResolver::SystemResolver(const std::map<std::string, std::string>& overrides)
    : overrides_(overrides) {}

std::vector<std::string> SystemResolver::Resolve(const std::string& host) {
    std::string name = host;
    // Only the entry's address is used here. The errors below still name the host that was asked
    // for, not its replacement.
    if (const HostOverride* entry = overrides_.Find(host)) {
        name = entry->address;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); error != 0) {
        throw ResolveError("No such host is known: " + host + " (" + ::gai_strerror(error) + ")");
    }
    // Frees the list on the normal return and on the throw below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (a->ai_family == AF_INET) {
            bytes = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        } else if (a->ai_family == AF_INET6) {
            bytes = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        } else {
            continue;
        }
        if (::inet_ntop(a->ai_family, bytes, text, sizeof text) != nullptr &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    // Reached when no entry was IPv4 or IPv6, or none could be printed.
    if (addresses.empty()) {
        throw ResolveError("No such host is known: " + host + " (no address)");
    }
    return addresses;
}

}  // namespace tavelo::engine
