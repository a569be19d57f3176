/*
 * Runs DropOutranked, SettleServerBundles and RemoveWritten on random short lists and compares
 * each result with that of a plain linear scan. The steps are chained: the local entries that
 * survive the packaged list are the ones the server's list is settled against, while the written
 * names are drawn separately and taken out of a copy of the server's list. Results are compared as
 * whole sequences, so order and repeated names count as much as content.
 */
#include "launcher/bundle_versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tavelo::launcher {
namespace {

// The comparison's steps as scans of the lists, one per entry, to hold the index against.
bool AnyNamed(const BundleList& list, const std::string& name, auto&& accept) {
    // With a name listed twice, one accepted entry is enough, so for a version threshold the
    // highest version decides: for "ui" at 1 and at 3, a test for at least 2 succeeds.
    return std::any_of(list.begin(), list.end(),
                       [&](const qx::AssetBundleInfo& e) { return e.name == name && accept(e); });
}

BundleList ScanDropOutranked(BundleList local, const BundleList& packaged) {
    // Strictly greater, so a tie keeps the local entry: local 2 stays beside packaged 2 and goes
    // when the package has 3.
    std::erase_if(local, [&](const qx::AssetBundleInfo& l) {
        return AnyNamed(packaged, l.name, [&](const auto& p) { return p.version > l.version; });
    });
    return local;
}

std::vector<ServerBundle> ScanSettle(const BundleList& local, const BundleList& packaged,
                                     const BundleList& server) {
    std::vector<ServerBundle> settled;
    for (const qx::AssetBundleInfo& s : server) {
        auto atLeast = [&](const qx::AssetBundleInfo& e) { return e.version >= s.version; };
        // The local list is asked first, so a bundle that both lists satisfy counts as UpToDate
        // and not as InPackage.
        settled.push_back(AnyNamed(local, s.name, atLeast)      ? ServerBundle::UpToDate
                          : AnyNamed(packaged, s.name, atLeast) ? ServerBundle::InPackage
                                                                : ServerBundle::Open);
    }
    return settled;
}

BundleList ScanRemoveWritten(BundleList list, const std::vector<std::string>& written) {
    // Each name removes one entry, the first left. With "ui" listed three times and written twice,
    // the last "ui" remains.
    for (const std::string& name : written) {
        const auto first = std::find_if(
            list.begin(), list.end(), [&](const qx::AssetBundleInfo& e) { return e.name == name; });
        if (first != list.end()) {
            list.erase(first);
        }
    }
    return list;
}

// Short lists over a few names, so that every name is listed twice now and then, and versions
// that tie as often as they differ. The md5 field tells entries of one name apart.
BundleList RandomList(std::mt19937& random, int entries) {
    static const char* const kNames[] = {"ui", "audio", "hybridscripts", "maps"};
    BundleList list;
    for (int i = 0; i < entries; ++i) {
        qx::AssetBundleInfo entry;
        entry.name = kNames[random() % 4];
        entry.version = static_cast<std::int32_t>(random() % 4);
        entry.md5 = std::to_string(i);
        list.push_back(entry);
    }
    return list;
}

std::vector<std::string> Names(const BundleList& list) {
    std::vector<std::string> names;
    for (const auto& e : list) {
        names.push_back(e.name + "/" + std::to_string(e.version) + "/" + e.md5);
    }
    return names;
}

TEST(BundleVersionsTest, LookupsGiveWhatTheScansGiveOnListsThatNameBundlesTwice) {
    std::mt19937 random(18);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        // The remainder is 0 to 6, so empty lists come up too.
        const BundleList local = RandomList(random, static_cast<int>(random() % 7));
        const BundleList packaged = RandomList(random, static_cast<int>(random() % 7));
        const BundleList server = RandomList(random, static_cast<int>(random() % 7));

        BundleList kept = local;
        const BundleVersions packagedVersions(packaged);
        DropOutranked(kept, packagedVersions);
        EXPECT_EQ(Names(kept), Names(ScanDropOutranked(local, packaged)));
        // Both sides settle against the same kept list, so a mismatch here points at the settling.
        EXPECT_EQ(SettleServerBundles(BundleVersions(kept), packagedVersions, server),
                  ScanSettle(kept, packaged, server));

        std::vector<std::string> written;
        for (const auto& e : RandomList(random, static_cast<int>(random() % 7))) {
            written.push_back(e.name);
        }
        BundleList left = server;
        RemoveWritten(left, written);
        EXPECT_EQ(Names(left), Names(ScanRemoveWritten(server, written)));
    }
}

}  // namespace
}  // namespace tavelo::launcher
