#pragma once
// The one line with which a launch, and the demo around it, says how the launch ended and what
// it fetched.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/trace.h"

namespace tavelo::app {

// What an exit status of the launch means, in a few words.
std::string Outcome(int status);

// The bundles that a launch put in place by downloading them whole and as patches, with the bytes
// that came for them, and those it copied from the app's package: by its "download NAME",
// "patch NAME" and "copy NAME" spans (a download or patch counts when its span says
// "installed").
struct FetchedBundles {
    std::vector<std::string> downloaded;
    std::vector<std::string> patched;
    std::vector<std::string> copied;
    std::int64_t downloadedBytes = 0;
    std::int64_t patchedBytes = 0;

    bool empty() const { return downloaded.empty() && patched.empty() && copied.empty(); }
};
FetchedBundles Fetched(const std::vector<engine::TraceRecorder::Event>& events);
// The same from a trace file as `tavelo launch --trace` writes it; nothing when it cannot be read.
FetchedBundles FetchedFromTraceFile(const std::string& path);

// "ended with status 0 (the game logic ran and quit); downloaded 4 bundles (1.2 MiB: a, b, c, d)
// and 2 bundles as patches (76 bytes: e, f), and copied 2 bundles (g, h) from the app's package".
std::string LaunchSummary(int status, const FetchedBundles& fetched);

}  // namespace tavelo::app
