#pragma once
/// @file
/// The library's log as an embedding engine receives it: every line of the launcher, the domain
/// manager, the SDK, the platform layer and the game logic's `tavelo.log`, handed to the sinks
/// registered here. An engine that registers none before it builds its Launcher gets the default
/// for the launcher's lifetime: "[level] text" lines on stderr.
#include <functional>
#include <memory>
#include <string_view>

#include "tavelo/export.h"

namespace tavelo {

/// How much a line matters.
enum class LogLevel {
    Info,     ///< what happens, for whoever follows a launch
    Warning,  ///< something went wrong and the launch goes on
    Error,    ///< something went wrong that the player may see
};

/// "info", "warning" or "error".
TAVELO_API std::string_view LevelName(LogLevel level);

/// One line: its level, the part of the library that wrote it ("launcher", "domains", "sdk",
/// "device", "common", "requestkit", "engine", "platform", "embed", or "game" for the game
/// logic's own lines), and its text, always one line, with control characters escaped.
using LogCallback =
    std::function<void(LogLevel level, std::string_view subsystem, std::string_view text)>;

/// The default sink's writer: "[level] text" on stderr for the lines of `least` and above.
TAVELO_API LogCallback StderrLog(LogLevel least = LogLevel::Info);

/// Hands the lines of `least` and above to `callback` while it lives; several may live at once,
/// and each gets every line in the order written.
///
/// Threads: lines are written mostly on the main thread, a few from the HTTP worker, so the
/// callback runs on either, one line at a time (never two at once). It must return quickly and
/// must not build or destroy a ScopedLogSink; a line that it logs itself (through the library)
/// is dropped rather than handed back to it. Build and destroy sinks on any thread, but not
/// inside a callback.
class TAVELO_API ScopedLogSink {
public:
    /// Registers `callback` for the lines of `least` and above, until destroyed.
    explicit ScopedLogSink(LogCallback callback, LogLevel least = LogLevel::Info);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace tavelo
