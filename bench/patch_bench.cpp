// Makes or applies one patch through BundlePatch, as content build and the launcher do, and
// prints the seconds it took and the process's peak memory: resident in all (ru_maxrss) and
// anonymous (resident less file-backed pages, sampled every millisecond), which is what the
// launcher owns; mapped bundle files are the page cache's.
//
//   patch_bench make OLD NEW PATCH [LEVEL]
//   patch_bench apply OLD PATCH OUT SIZE
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "launcher/bundle_patch.h"

namespace {

// Resident pages that no file backs, from /proc/self/statm (resident less shared).
long AnonymousKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "make" && (argc == 5 || argc == 6)) || (mode == "apply" && argc == 6))) {
        std::cerr << "usage: patch_bench make OLD NEW PATCH [LEVEL] | apply OLD PATCH OUT SIZE\n";
        return 2;
    }
    std::atomic<bool> done{false};
    std::atomic<long> peakAnon{AnonymousKiB()};
    std::thread sampler([&] {
        while (!done.load()) {
            peakAnon = std::max(peakAnon.load(), AnonymousKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    try {
        if (mode == "make") {
            tavelo::BundlePatch::Make(
                argv[2], argv[3], argv[4],
                argc == 6 ? std::stoi(argv[5]) : tavelo::BundlePatch::kDefaultLevel);
        } else {
            tavelo::BundlePatch::Apply(argv[2], argv[3], argv[4], std::stoull(argv[5]));
        }
    } catch (const std::exception& e) {
        std::cerr << "patch_bench: " << e.what() << "\n";
        status = 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakAnon = std::max(peakAnon.load(), AnonymousKiB());
    done = true;
    sampler.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.4f peak_rss_kib %ld peak_anon_kib %ld\n", seconds, usage.ru_maxrss,
                peakAnon.load());
    return status;
}
