/*
 * Compares bundle lists by name and version. A BundleVersions index is built from a list once, and
 * the dropping and settling steps then ask it for the highest version of a name. A name the index
 * lacks neither outranks nor satisfies an entry.
 */
#include "launcher/bundle_versions.h"

#include <algorithm>
#include <unordered_map>

namespace tavelo::launcher {

BundleVersions::BundleVersions(const BundleList& list) : highest_(list.size()) {
    for (const qx::AssetBundleInfo& entry : list) {
        const auto [highest, added] = highest_.TryAdd(entry.name, entry.version);
        // `highest` refers to the value inside the index, so versions 3, 5 and 4 of one name leave
        // 5.
        if (!added) {
            highest = std::max(highest, entry.version);
        }
    }
}

std::optional<std::int32_t> BundleVersions::Highest(std::string_view name) const {
    const std::int32_t* highest = highest_.Find(name);
    if (highest == nullptr) {
        return std::nullopt;
    }
    return *highest;
}

void DropOutranked(BundleList& local, const BundleVersions& packaged) {
    std::erase_if(local, [&](const qx::AssetBundleInfo& entry) {
        const auto version = packaged.Highest(entry.name);
        // Strictly higher: local 3 against packaged 3 stays, against 4 goes.
        return version && *version > entry.version;
    });
}

std::vector<ServerBundle> SettleServerBundles(const BundleVersions& local,
                                              const BundleVersions& packaged,
                                              const BundleList& server) {
    std::vector<ServerBundle> settled;
    settled.reserve(server.size());
    for (const qx::AssetBundleInfo& entry : server) {
        auto atLeast = [&](const BundleVersions& list) {
            const auto version = list.Highest(entry.name);
            return version && *version >= entry.version;
        };
        // Local is asked first: for server 5 with local 4 and packaged 5 the answer is InPackage.
        settled.push_back(atLeast(local)      ? ServerBundle::UpToDate
                          : atLeast(packaged) ? ServerBundle::InPackage
                                              : ServerBundle::Open);
    }
    return settled;
}

void RemoveWritten(BundleList& list, const std::vector<std::string>& written) {
    std::unordered_map<std::string_view, std::size_t> left;  // entries still to remove, by name
    for (const std::string& name : written) {
        ++left[name];
    }
    // The sweep runs front to back, so list a, b, a with a written once leaves b, a.
    std::erase_if(list, [&](const qx::AssetBundleInfo& entry) {
        const auto count = left.find(entry.name);
        if (count == left.end() || count->second == 0) {
            return false;
        }
        --count->second;
        return true;
    });
}

}  // namespace tavelo::launcher
