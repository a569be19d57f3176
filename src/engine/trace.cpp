#include "engine/trace.h"

#include <nlohmann/json.hpp>

namespace tavelo::engine {
namespace {
TraceRecorder* g_recorder = nullptr;
}

TraceRecorder::TraceRecorder() : origin_(std::chrono::steady_clock::now()) {}

TraceRecorder* TraceRecorder::Current() { return g_recorder; }

void TraceRecorder::Install(TraceRecorder* recorder) { g_recorder = recorder; }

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
    nlohmann::json events = nlohmann::json::array();
    for (const auto& e : Events()) {
        nlohmann::json event = {{"name", e.name},  {"cat", "launcher"},   {"ph", "X"},
                                {"ts", e.startUs}, {"dur", e.durationUs}, {"pid", 1},
                                {"tid", 1}};
        for (const auto& [name, value] : e.counts) {
            event["args"][name] = value;
        }
        events.push_back(std::move(event));
    }
    return nlohmann::json{{"traceEvents", events}, {"displayTimeUnit", "ms"}}.dump(1);
}

TraceSpan::TraceSpan(std::string name)
    : name_(std::move(name)),
      start_(std::chrono::steady_clock::now()),
      active_(TraceRecorder::Current() != nullptr) {}

TraceSpan::~TraceSpan() {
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
