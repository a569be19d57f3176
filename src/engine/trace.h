#pragma once
// Timing spans of the launcher's phases, written as Chrome trace-event JSON (Perfetto opens
// it). Off unless a recorder is installed; a span then costs one clock read at each end.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::engine {

class TraceRecorder {
public:
    // Counts that a span reports with its time, by name ("bytes": 1024).
    using Counts = std::vector<std::pair<std::string, std::int64_t>>;
    struct Event {
        std::string name;
        std::int64_t startUs;
        std::int64_t durationUs;
        Counts counts = {};
    };

    TraceRecorder();
    // The recorder that spans report to, or nullptr when tracing is off.
    static TraceRecorder* Current();
    static void Install(TraceRecorder* recorder);  // nullptr turns tracing off

    void Add(std::string name, std::chrono::steady_clock::time_point start,
             std::chrono::steady_clock::time_point end, Counts counts = {});
    std::vector<Event> Events() const;
    // {"traceEvents":[...]} with one complete ("X") event per span, its counts as its "args", on
    // tracks ("tid") where the slices of each track nest, and a name ("M") for each track.
    std::string ToJson() const;

private:
    std::chrono::steady_clock::time_point origin_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Makes `recorder` the one that spans report to for the lifetime of the object, and puts back
// the one before it however the scope ends, so that no span reports to a recorder that is gone.
class ScopedTraceRecorder {
public:
    explicit ScopedTraceRecorder(TraceRecorder& recorder);
    ~ScopedTraceRecorder();
    ScopedTraceRecorder(const ScopedTraceRecorder&) = delete;
    ScopedTraceRecorder& operator=(const ScopedTraceRecorder&) = delete;

private:
    TraceRecorder* previous_;
};

// Records the time from its construction to its destruction, for example across the
// suspensions of a task that holds it.
class TraceSpan {
public:
    explicit TraceSpan(std::string name);
    ~TraceSpan();
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

    // Sets a count that the span reports when it ends.
    void SetCount(const std::string& name, std::int64_t value);

private:
    std::string name_;
    TraceRecorder::Counts counts_;
    std::chrono::steady_clock::time_point start_;
    bool active_;
};

}  // namespace tavelo::engine
