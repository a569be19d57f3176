/*
 * Hands log lines to the sinks registered in one process-wide list, and defines the sinks that
 * write to a file, to memory or to an embedder's callback. Log::Write escapes the line, takes the
 * list's mutex and passes the line to the sinks one after another. The scope classes add a sink
 * when built and remove it when destroyed; since removal takes the same mutex, it waits for a line
 * being delivered on another thread, and the log hands the sink nothing afterwards.
 */
#include "engine/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "engine/escape.h"

namespace tavelo {

std::string_view LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "info";
}

LogCallback StderrLog(LogLevel least) {
    return [least](LogLevel level, std::string_view, std::string_view text) {
        // The comparison goes by the values of LogLevel's enumerators. `%s` needs a terminated
        // text, which LevelName's literals are; the line need not be terminated, so its length is
        // passed as an int precision.
        if (level >= least) {
            std::fprintf(stderr, "[%s] %.*s\n", LevelName(level).data(),
                         static_cast<int>(text.size()), text.data());
        }
    };
}

struct ScopedLogSink::Sink : engine::LogSink {
    Sink(LogCallback callback, LogLevel least) : callback_(std::move(callback)), least_(least) {}
    void Write(LogLevel level, std::string_view line) override { WriteFrom(level, "", line); }
    void WriteFrom(LogLevel level, std::string_view subsystem, std::string_view line) override {
        if (level >= least_) {
            callback_(level, subsystem, line);
        }
    }
    LogCallback callback_;
    LogLevel least_;
};

ScopedLogSink::ScopedLogSink(LogCallback callback, LogLevel least)
    : sink_(std::make_shared<Sink>(std::move(callback), least)) {
    engine::Log::AddSink(sink_);
}

ScopedLogSink::~ScopedLogSink() { engine::Log::RemoveSink(sink_); }

}  // namespace tavelo

namespace tavelo::engine {
namespace {

// Set while this thread hands a line to the sinks: a sink that logs would otherwise wait on
// the lock it holds, or loop.
thread_local bool t_inSinks = false;

// Built on first use, so logging works from static initialisers in other source files, whatever
// order those run in.
std::mutex& SinksMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and changed only with SinksMutex held.
std::vector<std::shared_ptr<LogSink>>& Sinks() {
    static std::vector<std::shared_ptr<LogSink>> sinks;
    return sinks;
}

}  // namespace

FileLogSink::FileLogSink(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {
    // After a throw here the destructor does not run, so the fclose there is given only an open
    // file.
    if (file_ == nullptr) {
        throw std::runtime_error("cannot open log file " + path);
    }
}

FileLogSink::~FileLogSink() { std::fclose(file_); }

void FileLogSink::Write(LogLevel level, std::string_view line) {
    std::fprintf(file_, "[%s] %.*s\n", LevelName(level).data(), static_cast<int>(line.size()),
                 line.data());
    // Flushed line by line, so what was logged before a crash of the process has already left its
    // buffer.
    std::fflush(file_);
}

void MemoryLogSink::Write(LogLevel level, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(line)});
}

std::vector<MemoryLogSink::Line> MemoryLogSink::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool MemoryLogSink::Contains(LogLevel level, std::string_view part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) {
        return l.level == level && l.text.find(part) != std::string::npos;
    });
}

std::size_t MemoryLogSink::Count(LogLevel level) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                  [&](const Line& l) { return l.level == level; }));
}

void MemoryLogSink::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// Lines carry names and texts from servers and stored files: each entry stays one line, and
// nothing in it reaches a terminal as a control sequence.
void Log::Write(LogLevel level, std::string_view subsystem, std::string_view line) {
    if (t_inSinks) {
        return;
    }
    const std::string escaped = EscapeControl(line);
    std::lock_guard lock(SinksMutex());
    t_inSinks = true;
    for (auto& sink : Sinks()) {
        sink->WriteFrom(level, subsystem, escaped);
    }
    t_inSinks = false;
}

std::string_view Log::SubsystemOf(std::string_view file) {
    static constexpr std::array<std::string_view, 11> kSubsystems = {
        "engine",   "common",   "device", "domains", "requestkit", "sdk",
        "launcher", "platform", "embed",  "app",     "tools"};
    // The result is a view into `file` and lives as long as that text. Only what stands before a
    // slash is tested, so the file's own name never counts. A later match replaces an earlier one:
    // src/engine/tools/x.cpp gives first "engine", then "tools".
    std::string_view found;
    std::size_t start = 0;
    for (std::size_t slash = file.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = file.find('/', start)) {
        const std::string_view folder = file.substr(start, slash - start);
        if (std::find(kSubsystems.begin(), kSubsystems.end(), folder) != kSubsystems.end()) {
            found = folder;
        }
    }
    return found;
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(SinksMutex());
    Sinks().push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(SinksMutex());
    auto& sinks = Sinks();
    // Matches by pointer: a sink added twice goes out twice, and removing one that is not listed
    // changes nothing.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

bool Log::HasSinks() {
    std::lock_guard lock(SinksMutex());
    return !Sinks().empty();
}

void Log::ClearSinks() {
    std::lock_guard lock(SinksMutex());
    Sinks().clear();
}

LogSinkScope::LogSinkScope(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {
    Log::AddSink(sink_);
}

LogSinkScope::~LogSinkScope() { Log::RemoveSink(sink_); }

// Members are destroyed in reverse order of declaration, so added_ takes the sink off the log
// before sink_ lets go of it.
ScopedMemoryLog::ScopedMemoryLog() : sink_(std::make_shared<MemoryLogSink>()), added_(sink_) {}

}  // namespace tavelo::engine
