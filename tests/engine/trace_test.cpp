/*
 * Feeds slices to a TraceRecorder, by explicit times or by scoped spans, and inspects what it
 * kept. The first test parses the JSON the recorder writes, rebuilds which track each slice landed
 * on and compares the slices of a track pairwise. The second follows the current recorder through
 * nested scopes and out of an exception.
 */
#include "engine/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavelo::engine {
namespace {

using std::chrono::milliseconds;

// Downloads that run at the same time overlap without nesting: each must get a track of its
// own, while a phase and what runs inside it share one.
TEST(Trace, SlicesOfOneTrackNestAndOverlappingOnesGetTracksOfTheirOwn) {
    TraceRecorder recorder;
    const auto t0 = std::chrono::steady_clock::now();
    auto at = [t0](int ms) { return t0 + milliseconds(ms); };
    recorder.Add("download pass", at(0), at(100));
    recorder.Add("download hybridscripts", at(5), at(90));
    recorder.Add("download ui_table", at(6), at(20));  // inside hybridscripts
    recorder.Add("download cards", at(10), at(95));    // overlaps both, nests in neither
    recorder.Add("download sounds", at(92), at(99));   // after hybridscripts ended
    recorder.Add("hand-off", at(120), at(130));

    const nlohmann::json trace = nlohmann::json::parse(recorder.ToJson());
    std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> tracks;
    std::map<std::string, int> trackOf;
    std::map<int, std::string> names;
    for (const nlohmann::json& e : trace["traceEvents"]) {
        // Metadata events carry a track's name and are no slices, so they must not reach the reads
        // of ts and dur below.
        if (e["ph"] == "M") {
            names[e["tid"].get<int>()] = e["args"]["name"].get<std::string>();
            continue;
        }
        const std::int64_t start = e["ts"].get<std::int64_t>();
        tracks[e["tid"].get<int>()].emplace_back(start, start + e["dur"].get<std::int64_t>());
        trackOf[e["name"].get<std::string>()] = e["tid"].get<int>();
    }
    for (const auto& [tid, slices] : tracks) {
        EXPECT_TRUE(names.contains(tid)) << "track " << tid << " has no name";
        for (const auto& a : slices) {
            for (const auto& b : slices) {
                // Ends are exclusive, so slices that merely touch count as apart. In milliseconds,
                // 6-20 nests in 5-90, but 10-95 against 5-90 is neither apart nor nested and would
                // fail on a shared track. A slice compared with itself is nested.
                const bool apart = a.second <= b.first || b.second <= a.first;
                const bool nested = (a.first <= b.first && b.second <= a.second) ||
                                    (b.first <= a.first && a.second <= b.second);
                EXPECT_TRUE(apart || nested)
                    << "track " << tid << ": [" << a.first << ", " << a.second << ") and ["
                    << b.first << ", " << b.second << ") overlap";
            }
        }
    }
    EXPECT_EQ(trackOf["download pass"], 1);
    EXPECT_EQ(trackOf["download ui_table"], trackOf["download hybridscripts"]);
    EXPECT_NE(trackOf["download cards"], trackOf["download hybridscripts"]);
    // It starts at 120, after the last slice ended at 100, so the first track is free again.
    EXPECT_EQ(trackOf["hand-off"], 1);
    EXPECT_EQ(names[1], "launcher");
}

TEST(Trace, AScopedRecorderPutsBackTheOneBeforeItWhenItsScopeEndsByAThrow) {
    TraceRecorder outer;
    ScopedTraceRecorder recording(outer);
    try {
        TraceRecorder inner;
        ScopedTraceRecorder nested(inner);
        { TraceSpan span("manifest"); }
        EXPECT_EQ(inner.Events().size(), 1u);
        // Unwinding destroys `nested` before `inner`, so the outer recorder is current again
        // before the inner one is gone.
        throw std::runtime_error("the launch failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(TraceRecorder::Current(), &outer);
    { TraceSpan span("hand-off"); }
    ASSERT_EQ(outer.Events().size(), 1u);
    EXPECT_EQ(outer.Events()[0].name, "hand-off");
}

}  // namespace
}  // namespace tavelo::engine
