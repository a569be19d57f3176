#pragma once
// The engine's log: information, warning and error lines handed to pluggable sinks. Each line
// carries the subsystem that wrote it, taken from the folder of the source file that logs it
// (the front door's sinks, tavelo/log.h, hand it on).
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavelo/log.h"

namespace tavelo::engine {

using tavelo::LevelName;
using tavelo::LogLevel;

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(LogLevel level, std::string_view line) = 0;
    // A sink that wants the subsystem overrides this one.
    virtual void WriteFrom(LogLevel level, std::string_view /*subsystem*/, std::string_view line) {
        Write(level, line);
    }
};

class FileLogSink : public LogSink {
public:
    explicit FileLogSink(const std::string& path);
    ~FileLogSink() override;
    void Write(LogLevel level, std::string_view line) override;

private:
    std::FILE* file_;
};

// Keeps every line so that tests can assert on what was logged.
class MemoryLogSink : public LogSink {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };
    void Write(LogLevel level, std::string_view line) override;
    std::vector<Line> Lines() const;
    // True when a line of that level contains `part`.
    bool Contains(LogLevel level, std::string_view part) const;
    std::size_t Count(LogLevel level) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// Process-wide, as an engine's log is. Safe to call from any thread.
class Log {
public:
    // The file that writes a line, taken at the call as std::source_location would be; built on
    // the compilers' __builtin_FILE, since Clang 14 cannot compile libstdc++'s source_location.
    struct Where {
        static Where current(const char* file = __builtin_FILE()) { return {file}; }
        const char* file_name() const { return file; }
        const char* file;
    };
    static void Info(std::string_view line, Where where = Where::current()) {
        Write(LogLevel::Info, line, where);
    }
    static void Warning(std::string_view line, Where where = Where::current()) {
        Write(LogLevel::Warning, line, where);
    }
    static void Error(std::string_view line, Where where = Where::current()) {
        Write(LogLevel::Error, line, where);
    }
    static void Write(LogLevel level, std::string_view line, Where where = Where::current()) {
        Write(level, SubsystemOf(where.file_name()), line);
    }
    static void Write(LogLevel level, std::string_view subsystem, std::string_view line);
    // The subsystem of a source file: the last folder of its path that names one ("launcher"
    // for src/launcher/open_movie.cpp, "platform" for src/platform/desktop/...), else "".
    static std::string_view SubsystemOf(std::string_view file);

    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
    // Whether a line written now is kept anywhere.
    static bool HasSinks();
    static void ClearSinks();
};

// Hands the log's lines to `sink` for the lifetime of the object, and takes it off again however
// the scope ends, a throw included.
class LogSinkScope {
public:
    explicit LogSinkScope(std::shared_ptr<LogSink> sink);
    ~LogSinkScope();
    LogSinkScope(const LogSinkScope&) = delete;
    LogSinkScope& operator=(const LogSinkScope&) = delete;

private:
    std::shared_ptr<LogSink> sink_;
};

// Adds a memory sink for the lifetime of the object (test fixtures).
class ScopedMemoryLog {
public:
    ScopedMemoryLog();
    MemoryLogSink& operator*() { return *sink_; }
    MemoryLogSink* operator->() { return sink_.get(); }

private:
    std::shared_ptr<MemoryLogSink> sink_;
    LogSinkScope added_;
};

}  // namespace tavelo::engine
