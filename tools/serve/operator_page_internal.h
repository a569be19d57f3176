#pragma once
// What the operator page's files share: the page's state, the views it reads from ROOT and
// from this run, and the few helpers that its addresses, its HTML and its chart all use.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavelo/config.h"
#include "tools/serve/dev_server.h"
#include "tools/serve/lines_tail.h"
#include "tools/serve/operator_page.h"
#include "tools/serve/release_health.h"

namespace tavelo::tools {
namespace page {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kRequestsKept = 500;  // the newest requests, in memory and on the page

std::string Dump(const Json& value);
// Text for HTML, inside elements and quoted attributes alike.
std::string Escaped(std::string_view text);
// Unix seconds as "YYYY-MM-DD HH:MM:SS", in UTC.
std::string TimeText(double unixSeconds);

// What the chart counts of a report: when (Unix seconds; none when its time is unreadable), its
// failure type and its domain.
struct ChartPoint {
    std::optional<std::int64_t> time;
    std::string type;
    std::string domain;
};

// The reports view's "chart" member: the reports' `points` counted over time
// (operator_page_chart.cpp).
Json ChartOf(const std::vector<ChartPoint>& points);
// That chart as an SVG image.
std::string ChartSvg(const Json& chart);

}  // namespace page

struct OperatorPage::Impl {
    using Json = page::Json;

    struct Download {
        std::uint64_t requests = 0;
        std::uint64_t bytes = 0;
        int status = 0;
        double time = 0;
    };

    std::filesystem::path root;
    engine::Config config;
    std::vector<ServerFault> faults;
    std::string token;
    std::string cookie;  // the cookie's name: one per token, since cookies do not tell ports apart
    double started = 0;

    mutable std::mutex mutex;  // what follows
    std::deque<Json> requests;
    std::uint64_t total = 0;
    std::map<std::pair<std::string, std::string>, Download> downloads;
    struct CachedRelease {
        std::string manifest;
        std::optional<std::string> sig;
        Json release;
    };
    mutable std::map<std::string, CachedRelease> releaseCache;  // by version
    std::unique_ptr<ReleaseHealth> health;                      // of ROOT/reports.jsonl

    // ROOT/reports.jsonl as read so far, for the reports view: the file is read on from where
    // the last view stopped, never again from the top while it only grows.
    struct ReportLog {
        explicit ReportLog(std::filesystem::path file) : tail(std::move(file)) {}
        std::mutex mutex;  // what follows
        LinesTail tail;
        std::size_t total = 0;                 // the reports read
        std::size_t unreadable = 0;            // lines that are no JSON object
        std::vector<page::ChartPoint> points;  // of every report, in order
        std::deque<Json> recent;               // the newest reports' rows, newest last
    };
    std::unique_ptr<ReportLog> reportLog;

    // Whether the request carries the token, when there is one (operator_page.cpp).
    bool Allowed(const httplib::Request& req) const;

    // The views, as JSON (operator_page_views.cpp).
    Json Release(const std::string& version, const std::string& manifest,
                 const std::optional<std::string>& sig) const;
    Json Releases() const;
    Json Requests(std::uint64_t after) const;
    Json Reports() const;
    Json Accounts() const;
    Json Push() const;
    Json Faults() const;

    // Every view as HTML (operator_page_html.cpp).
    std::string Page() const;
};

}  // namespace tavelo::tools
