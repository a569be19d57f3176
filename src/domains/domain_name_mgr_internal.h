#pragma once
// What the domain manager's files share: its stored settings, task names and switch answers,
// and the check that every domain from a list or a domain file passes.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "engine/log.h"

namespace tavelo::domains {

inline constexpr const char* kProbeTask = "IsNetworkReachable";
inline constexpr const char* kRefreshTask = "GetNewDomainNames";

// The switch answers ride in strKey and strKey1 behind four filler characters: a dotted IPv4
// answer fills characters 4 to 15 and an IPv6 answer in the resolver's form 4 to 26. The
// comparison reads from character 4 to the end, so an answer of another length (an IPv6 address
// in another of its forms) is compared whole, rather than clipped or padded into a text that
// could never match.
inline constexpr std::string_view kKeyFiller = "QXDN";

// A domain is a bare host name: dot-separated labels of ASCII letters, digits and hyphens, no
// label empty, longer than 63 or with a hyphen at either end, 253 characters at most. Every
// service address is composed as scheme "://" label domain "/" path, so nothing else may come
// from a list: a ":", "/", "@", "?", "#", "\\", "%" or white space would change the host, the
// port or the path that an address names.
inline bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    for (std::string_view label : SplitText(text, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
                return false;
            }
        }
    }
    return true;
}

// Adds a deciphered entry of a list or a domain file to `entries` when it is a domain. An empty
// entry counts as none; any other that is no host name is skipped with an error line.
inline void AddDomain(std::vector<std::string>& entries, std::string entry,
                      const std::string& source) {
    if (entry.empty()) {
        return;
    }
    if (!IsHostName(entry)) {
        engine::Log::Error("DomainNameMgr: an entry of " + source +
                           " is no host name and is skipped: \"" + entry + "\"");
        return;
    }
    entries.push_back(std::move(entry));
}

inline bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace tavelo::domains
