#pragma once
// The one line with which a launch, and the demo around it, says how the launch ended and what
// it fetched.
#include <string>
#include <vector>

#include "engine/trace.h"

namespace tavelo::app {

// What an exit status of the launch means, in a few words.
std::string Outcome(int status);

// The bundles that a launch downloaded and those it copied from the app's package, by its
// "download NAME" and "copy NAME" spans.
struct FetchedBundles {
    std::vector<std::string> downloaded;
    std::vector<std::string> copied;
};
FetchedBundles Fetched(const std::vector<engine::TraceRecorder::Event>& events);
// The same from a trace file as `tavelo launch --trace` writes it; nothing when it cannot be read.
FetchedBundles FetchedFromTraceFile(const std::string& path);

// "no bundle", "1 bundle (a)" or "3 bundles (a, b, c)", by name.
std::string Names(std::vector<std::string> names);

// "ended with status 0 (the game logic ran and quit); downloaded 4 bundles (...) and copied
// 2 bundles (...) from the app's package".
std::string LaunchSummary(int status, const FetchedBundles& fetched);

}  // namespace tavelo::app
