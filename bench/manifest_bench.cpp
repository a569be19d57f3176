// The manifest comparison's in-memory work at scale, and the memory that a parsed manifest
// keeps per entry: manifests of N bundles with one of them changed on the server.
//
//   manifest_bench [Google Benchmark options]
//
// "bytes_per_entry" is what the parsed list holds in memory (the vector with its spare
// capacity, and every text the entries own), divided by the number of entries: it is counted
// by this program's operator new, which notes every allocation's usable size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "launcher/asset_bundle_info.h"
#include "launcher/bundle_versions.h"

namespace {

std::atomic<long long> live{0};  // bytes allocated and not yet freed

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    live += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        live -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using tavelo::launcher::BundleList;

// A manifest of `count` bundles named like a release's ("ui_lobby_00042"), at `version`; the
// bundle `changed` gets another digest.
std::string Manifest(int count, int version, int changed = -1) {
    std::string text = "JWGame Version = 1.14." + std::to_string(version) + "|android|1\n";
    char line[160];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "0:ui_lobby_%05d:%d:%040X:%d\n", i, version,
                      i == changed ? 0xC0FFEE : i, 16384 + i);
        text += line;
    }
    return text;
}

void ParseManifest(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string text = Manifest(count, 223);
    long long held = 0;
    for (auto _ : state) {
        const long long before = live.load();
        BundleList list = qx::ParseManifestText(text);
        held = live.load() - before;
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["bytes_per_entry"] = static_cast<double>(held) / count;
}

// The comparison of the local, packaged and server lists: every local bundle installed, the
// package holding the release before, one bundle changed on the server.
void CompareManifests(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const BundleList local = qx::ParseManifestText(Manifest(count, 222));
    const BundleList packaged = qx::ParseManifestText(Manifest(count, 221));
    BundleList server = qx::ParseManifestText(Manifest(count, 222, count / 2));
    server[static_cast<std::size_t>(count / 2)].version = 223;
    std::size_t open = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BundleList kept = local;  // the task drops from the list it parsed; no copy is timed
        state.ResumeTiming();
        const tavelo::launcher::BundleVersions packagedVersions(packaged);
        tavelo::launcher::DropOutranked(kept, packagedVersions);
        const auto settled = tavelo::launcher::SettleServerBundles(
            tavelo::launcher::BundleVersions(kept), packagedVersions, server);
        open = static_cast<std::size_t>(
            std::count(settled.begin(), settled.end(), tavelo::launcher::ServerBundle::Open));
        benchmark::DoNotOptimize(open);
    }
    if (open != 1) {
        state.SkipWithError("the comparison did not leave exactly the changed bundle open");
    }
}

}  // namespace

BENCHMARK(ParseManifest)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(CompareManifests)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
