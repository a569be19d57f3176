#include "app/launch_summary.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/files.h"
#include "launcher/open_movie.h"

namespace tavelo::app {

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

FetchedBundles Fetched(const std::vector<engine::TraceRecorder::Event>& events) {
    FetchedBundles fetched;
    for (const auto& event : events) {
        if (event.name.starts_with("download ")) {
            fetched.downloaded.push_back(event.name.substr(9));
        } else if (event.name.starts_with("copy ")) {
            fetched.copied.push_back(event.name.substr(5));
        }
    }
    return fetched;
}

FetchedBundles FetchedFromTraceFile(const std::string& path) {
    const nlohmann::json trace =
        nlohmann::json::parse(engine::Files::ReadAll(path).value_or(""), nullptr, false);
    if (!trace.is_object() || !trace.contains("traceEvents") || !trace["traceEvents"].is_array()) {
        return {};
    }
    std::vector<engine::TraceRecorder::Event> events;
    for (const nlohmann::json& event : trace["traceEvents"]) {
        if (event.is_object() && event.value("ph", "") == "X") {
            events.push_back({event.value("name", ""), 0, 0});
        }
    }
    return Fetched(events);
}

std::string Names(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        return "no bundle";
    }
    std::string text =
        std::to_string(names.size()) + (names.size() == 1 ? " bundle (" : " bundles (");
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return text + ")";
}

std::string LaunchSummary(int status, const FetchedBundles& fetched) {
    std::string line = "ended with status " + std::to_string(status) + " (" + Outcome(status) + ")";
    if (fetched.downloaded.empty() && fetched.copied.empty()) {
        return line + "; nothing was downloaded or copied";
    }
    return line + "; downloaded " + Names(fetched.downloaded) + " and copied " +
           Names(fetched.copied) + " from the app's package";
}

}  // namespace tavelo::app
