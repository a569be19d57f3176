// Downloads a list of URLs to files through the engine's HTTP client, one after another as the
// launcher fetches bundles, and prints the elapsed time and the process's peak resident memory.
//
//   http_download_bench LIST    (LIST: one "URL PATH" pair per line)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/curl_http_client.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: http_download_bench LIST   (one \"URL PATH\" pair per line)\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::cerr << "http_download_bench: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> downloads;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string url, path;
        if (fields >> url >> path) {
            downloads.emplace_back(url, path);
        }
    }

    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    {
        tavelo::engine::CurlHttpClient http;
        for (const auto& [url, path] : downloads) {
            tavelo::engine::HttpOptions options;
            options.downloadPath = path;
            const auto request = http.Get(url, options);
            request->Wait();
            if (request->HasError()) {
                std::cerr << "http_download_bench: " << url << ": " << request->Error() << "\n";
                return 1;
            }
            bytes += request->BytesReceived();
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files=%zu bytes=%zu seconds=%.3f peak_rss_mib=%.1f\n", downloads.size(), bytes,
                elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
