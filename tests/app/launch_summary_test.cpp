// The line that ends a launch: what it put in place, and how.
#include "app/launch_summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavelo::app {
namespace {

using Event = engine::TraceRecorder::Event;

// The span of a download or patch of `bytes` that took its bundle's name, or did not.
Event Installed(const std::string& name, std::int64_t bytes) {
    return {name, 0, 0, {{"bytes", bytes}, {"installed", 1}}};
}
Event NotInstalled(const std::string& name, std::int64_t bytes) {
    return {name, 0, 0, {{"bytes", bytes}}};
}

TEST(LaunchSummary, CountsWhatTookItsNameAsItCameWithTheBytesThatCameForIt) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        const char* said;  // after "ended with status 0 (the game logic ran and quit); "
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "nothing was downloaded or copied"},
        {"two patches",
         {Installed("patch ui_table", 44), Installed("patch cards", 32)},
         "downloaded 2 bundles as patches (76 bytes: cards, ui_table) and copied no bundle from "
         "the app's package"},
        {"a patch that failed, then the whole bundle",
         {NotInstalled("patch cards", 32), Installed("download cards", 3 << 20)},
         "downloaded 1 bundle (3.0 MiB: cards) and copied no bundle from the app's package"},
        {"a download that did not take its name",
         {NotInstalled("download cards", 100), Installed("download sounds", 1)},
         "downloaded 1 bundle (1 byte: sounds) and copied no bundle from the app's package"},
        {"every way",
         {Installed("download hybrid", 1536),
          Installed("download hybridscripts", 512),
          Installed("patch cards", 44),
          {"copy sounds", 0, 0}},
         "downloaded 2 bundles (2.0 KiB: hybrid, hybridscripts) and 1 bundle as a patch (44 "
         "bytes: cards), and copied 1 bundle (sounds) from the app's package"},
        {"copies only",
         {{"copy sounds", 0, 0}},
         "downloaded no bundle and copied 1 bundle (sounds) from the app's package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchSummary(0, Fetched(c.events)),
                  std::string("ended with status 0 (the game logic ran and quit); ") + c.said);
    }
}

TEST(LaunchSummary, ReadsTheSameFromTheTraceFile) {
    engine::TraceRecorder trace;
    const auto now = std::chrono::steady_clock::now();
    trace.Add("download hybrid", now, now, {{"bytes", 2048}, {"installed", 1}});
    trace.Add("patch cards", now, now, {{"bytes", 44}, {"installed", 1}});
    trace.Add("patch sounds", now, now, {{"bytes", 32}});
    trace.Add("copy ui_lobby", now, now);
    testing::TempDir dir;
    const std::string path = dir.Write("trace.json", trace.ToJson());

    const FetchedBundles fetched = FetchedFromTraceFile(path);
    EXPECT_EQ(fetched.downloaded, std::vector<std::string>{"hybrid"});
    EXPECT_EQ(fetched.downloadedBytes, 2048);
    EXPECT_EQ(fetched.patched, std::vector<std::string>{"cards"});
    EXPECT_EQ(fetched.patchedBytes, 44);
    EXPECT_EQ(fetched.copied, std::vector<std::string>{"ui_lobby"});
}

}  // namespace
}  // namespace tavelo::app
