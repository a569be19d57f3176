#include "engine/trace.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavelo::engine {
namespace {
TraceRecorder* g_recorder = nullptr;
}

TraceRecorder::TraceRecorder() : origin_(std::chrono::steady_clock::now()) {}

TraceRecorder* TraceRecorder::Current() { return g_recorder; }

// The pointer is not owned: the recorder has to live until it is replaced or cleared here, because
// ending spans call it.
void TraceRecorder::Install(TraceRecorder* recorder) { g_recorder = recorder; }

ScopedTraceRecorder::ScopedTraceRecorder(TraceRecorder& recorder) : previous_(g_recorder) {
    g_recorder = &recorder;
}

ScopedTraceRecorder::~ScopedTraceRecorder() { g_recorder = previous_; }

void TraceRecorder::Add(std::string name, std::chrono::steady_clock::time_point start,
                        std::chrono::steady_clock::time_point end, Counts counts) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(name), duration_cast<microseconds>(start - origin_).count(),
                       duration_cast<microseconds>(end - start).count(), std::move(counts)});
}

std::vector<TraceRecorder::Event> TraceRecorder::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::string TraceRecorder::ToJson() const {
    // Viewers draw the slices of one track as a stack, so each slice goes on the first track
    // where it nests in what is open there: the launcher's phases stay on track 1, and downloads
    // that run at the same time get a track each.
    std::vector<Event> events = Events();
    // At equal starts the longer slice comes first, so an outer span is placed before the one it
    // contains.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.startUs != b.startUs ? a.startUs < b.startUs : a.durationUs > b.durationUs;
    });
    std::vector<std::vector<std::int64_t>> openEnds;  // per track, the ends of open slices
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events) {
        const std::int64_t end = e.startUs + e.durationUs;
        std::size_t track = 0;
        for (;; ++track) {
            if (track == openEnds.size()) {
                openEnds.emplace_back();
            }
            std::vector<std::int64_t>& open = openEnds[track];
            // Closes the slices that ended by this start. The ends on a track never grow towards
            // the back, so testing the last one is enough.
            while (!open.empty() && open.back() <= e.startUs) {
                open.pop_back();
            }
            // With slices 0-100, 10-50 and 40-80, the second nests in the first. The third
            // outlasts the open end 50, so it goes to a new track, written as tid 2 and named
            // "lane 1".
            if (open.empty() || end <= open.back()) {
                open.push_back(end);
                break;
            }
        }
        nlohmann::json event = {{"name", e.name},  {"cat", "launcher"},   {"ph", "X"},
                                {"ts", e.startUs}, {"dur", e.durationUs}, {"pid", 1},
                                {"tid", track + 1}};
        for (const auto& [name, value] : e.counts) {
            event["args"][name] = value;
        }
        list.push_back(std::move(event));
    }
    for (std::size_t track = 0; track < openEnds.size(); ++track) {
        list.push_back(
            {{"name", "thread_name"},
             {"ph", "M"},
             {"pid", 1},
             {"tid", track + 1},
             {"args", {{"name", track == 0 ? "launcher" : "lane " + std::to_string(track)}}}});
    }
    return nlohmann::json{{"traceEvents", list}, {"displayTimeUnit", "ms"}}.dump(1);
}

TraceSpan::TraceSpan(std::string name)
    : name_(std::move(name)),
      start_(std::chrono::steady_clock::now()),
      active_(TraceRecorder::Current() != nullptr) {}

TraceSpan::~TraceSpan() {
    // A span begun while tracing was off stays unreported even if a recorder is installed before
    // it ends. One that ends with no recorder installed is dropped.
    if (active_ && TraceRecorder::Current() != nullptr) {
        TraceRecorder::Current()->Add(std::move(name_), start_, std::chrono::steady_clock::now(),
                                      std::move(counts_));
    }
}

void TraceSpan::SetCount(const std::string& name, std::int64_t value) {
    for (auto& [existing, count] : counts_) {
        if (existing == name) {
            count = value;
            return;
        }
    }
    counts_.emplace_back(name, value);
}

}  // namespace tavelo::engine
