/*
 * Turns the spans recorded during a launch into one line that says how it ended and what it
 * fetched. Spans come either straight from the recorder or read back from a JSON trace, and both
 * routes end in the same sorting by name prefix, so they count alike. The lists and byte totals
 * that result are then put into words next to the exit status. No state is kept between calls.
 */
#include "app/launch_summary.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "launcher/open_movie.h"
#include "tavelo/files.h"

namespace tavelo::app {

// A status without a case of its own is put down to the game logic, so a new launcher status needs
// a case here to be told apart.
std::string Outcome(int status) {
    switch (status) {
        case 0:
            return "the game logic ran and quit";
        case kExitNetworkError:
            return "the servers could not be reached";
        case kExitForcedUpdate:
            return "the app must be updated first";
        case kExitDownloadDeclined:
            return "the content download was declined";
        case kExitNoHandOff:
            return "the game logic could not be started";
        case kExitNoStorage:
            return "the data folder could not be used";
        case 130:
            return "interrupted";
        default:
            return "the game logic's own code";
    }
}

namespace {

// A missing counter reads as 0: a span without "installed" counts as not installed, and one
// without "bytes" adds nothing.
std::int64_t Count(const engine::TraceRecorder::Event& event, const std::string& name) {
    for (const auto& [key, value] : event.counts) {
        if (key == name) {
            return value;
        }
    }
    return 0;
}

// "no bundle", "1 bundle (a)" or "3 bundles (a, b, c)", by name; with `size`, that first in the
// parentheses ("3 bundles (12.0 KiB: a, b, c)").
std::string Names(std::vector<std::string> names, const std::string& how = "",
                  const std::string& size = "") {
    // The list came by value, so sorting leaves the caller's order alone.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        return "no bundle";
    }
    // Names b and a with how " as patches" and size "76 bytes" give "2 bundles as patches (76
    // bytes: a, b)".
    std::string text = std::to_string(names.size()) + (names.size() == 1 ? " bundle" : " bundles") +
                       how + " (" + (size.empty() ? "" : size + ": ");
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return text + ")";
}

// "76 bytes", "12.3 KiB", "30.0 MiB".
std::string Size(std::int64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    const char* units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 31457280 bytes enter as 30720 KiB and leave after one step as "30.0 MiB". The second
    // condition stops at GiB, so larger values stay in that unit.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace

// A download or patch that was not installed leaves no trace here, neither name nor bytes. Copies
// are taken without that check. The number given to substr is the length of the prefix just
// matched.
FetchedBundles Fetched(const std::vector<engine::TraceRecorder::Event>& events) {
    FetchedBundles fetched;
    for (const auto& event : events) {
        const bool installed = Count(event, "installed") == 1;
        if (event.name.starts_with("download ") && installed) {
            fetched.downloaded.push_back(event.name.substr(9));
            fetched.downloadedBytes += Count(event, "bytes");
        } else if (event.name.starts_with("patch ") && installed) {
            fetched.patched.push_back(event.name.substr(6));
            fetched.patchedBytes += Count(event, "bytes");
        } else if (event.name.starts_with("copy ")) {
            fetched.copied.push_back(event.name.substr(5));
        }
    }
    return fetched;
}

FetchedBundles FetchedFromTraceFile(const std::string& path) {
    // With exceptions turned off, bad JSON yields a discarded value, which is no object. A file
    // that cannot be read becomes "" and takes the same way out.
    const nlohmann::json trace =
        nlohmann::json::parse(engine::Files::ReadAll(path).value_or(""), nullptr, false);
    if (!trace.is_object() || !trace.contains("traceEvents") || !trace["traceEvents"].is_array()) {
        return {};
    }
    std::vector<engine::TraceRecorder::Event> events;
    for (const nlohmann::json& event : trace["traceEvents"]) {
        // "X" marks a complete event in Chrome's trace format, one with a start and a duration.
        if (!event.is_object() || event.value("ph", "") != "X") {
            continue;
        }
        // The times stay 0 because Fetched looks at names and counts alone.
        engine::TraceRecorder::Event read{event.value("name", ""), 0, 0};
        if (event.contains("args") && event["args"].is_object()) {
            for (const auto& [key, value] : event["args"].items()) {
                if (value.is_number_integer()) {
                    read.counts.emplace_back(key, value.get<std::int64_t>());
                }
            }
        }
        events.push_back(std::move(read));
    }
    return Fetched(events);
}

std::string LaunchSummary(int status, const FetchedBundles& fetched) {
    std::string line = "ended with status " + std::to_string(status) + " (" + Outcome(status) + ")";
    if (fetched.empty()) {
        return line + "; nothing was downloaded or copied";
    }
    std::string downloaded;
    // With copies alone this still runs, so the line reads "downloaded no bundle and copied ..."
    // instead of leaving a gap.
    if (!fetched.downloaded.empty() || fetched.patched.empty()) {
        downloaded = Names(fetched.downloaded, "", Size(fetched.downloadedBytes));
    }
    if (!fetched.patched.empty()) {
        const std::string how = fetched.patched.size() == 1 ? " as a patch" : " as patches";
        // The closing comma is set when both parts are there, to part the second "and" from the
        // first.
        downloaded += (downloaded.empty() ? "" : " and ") +
                      Names(fetched.patched, how, Size(fetched.patchedBytes)) +
                      (fetched.downloaded.empty() ? "" : ",");
    }
    return line + "; downloaded " + downloaded + " and copied " + Names(fetched.copied) +
           " from the app's package";
}

}  // namespace tavelo::app
