#include "engine/log.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "engine/escape.h"

namespace tavelo::engine {
namespace {

std::mutex& SinksMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::shared_ptr<LogSink>>& Sinks() {
    static std::vector<std::shared_ptr<LogSink>> sinks;
    return sinks;
}

}  // namespace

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

void StderrLogSink::Write(LogLevel level, std::string_view line) {
    if (level < least_) {
        return;
    }
    std::fprintf(stderr, "[%s] %.*s\n", LevelName(level).data(), static_cast<int>(line.size()),
                 line.data());
}

FileLogSink::FileLogSink(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {
    if (file_ == nullptr) {
        throw std::runtime_error("cannot open log file " + path);
    }
}

FileLogSink::~FileLogSink() { std::fclose(file_); }

void FileLogSink::Write(LogLevel level, std::string_view line) {
    std::fprintf(file_, "[%s] %.*s\n", LevelName(level).data(), static_cast<int>(line.size()),
                 line.data());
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
void Log::Write(LogLevel level, std::string_view line) {
    const std::string escaped = EscapeControl(line);
    std::lock_guard lock(SinksMutex());
    for (auto& sink : Sinks()) {
        sink->Write(level, escaped);
    }
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(SinksMutex());
    Sinks().push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(SinksMutex());
    auto& sinks = Sinks();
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

ScopedLogSink::ScopedLogSink(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {
    Log::AddSink(sink_);
}

ScopedLogSink::~ScopedLogSink() { Log::RemoveSink(sink_); }

ScopedMemoryLog::ScopedMemoryLog() : sink_(std::make_shared<MemoryLogSink>()), added_(sink_) {}

}  // namespace tavelo::engine
