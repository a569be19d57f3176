#pragma once
// BundleVersions: the highest version that a bundle list holds under each name, built once per
// list so that the manifest comparison and the downloads look a name up instead of scanning the
// list for it; and the list steps built on it. Each gives what the scan by name gives, lists that
// name a bundle twice included.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/asset_bundle_info.h"
#include "launcher/name_index.h"

namespace tavelo::launcher {

using BundleList = std::vector<qx::AssetBundleInfo>;

class BundleVersions {
public:
    // Holds views of the list's names: the list must outlive the index, its names unchanged.
    explicit BundleVersions(const BundleList& list);

    // The highest version of the entries named `name`, or nothing when none is.
    std::optional<std::int32_t> Highest(std::string_view name) const;

private:
    NameIndex<std::int32_t> highest_;
};

// How the comparison settles one server entry: the local list has it in that version or a higher
// one, else the package does (it is copied from there), else it is left to the digest check.
enum class ServerBundle { UpToDate, InPackage, Open };

// Drops, in place and keeping the order of the rest, every local entry whose name the package
// lists with a higher version.
void DropOutranked(BundleList& local, const BundleVersions& packaged);

// The settlement of each server entry, at the entry's position.
std::vector<ServerBundle> SettleServerBundles(const BundleVersions& local,
                                              const BundleVersions& packaged,
                                              const BundleList& server);

// Removes from `list`, for each name in `written`, the first entry of that name still listed:
// what erasing the first match of each name one after another leaves, in one sweep.
void RemoveWritten(BundleList& list, const std::vector<std::string>& written);

}  // namespace tavelo::launcher
