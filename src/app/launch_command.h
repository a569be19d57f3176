#pragma once
// tavelo launch: the real start-up path on a desktop. Builds the launcher scene on the real
// services (libcurl, the OS resolver, ICMP sockets, SQLite settings, Lua) and runs frames at 60
// per second with the terminal view until the app quits.
#include <functional>
#include <string>
#include <vector>

#include "tavelo/config.h"

namespace tavelo {
class Launcher;
}

namespace tavelo::app {

struct CommandContext;

// Exit status of a launch that a signal ended; the others are the launcher's
// (tavelo/exit_status.h) and the game logic's own codes.
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM

struct LaunchOptions {
    bool yes = false;               // answer a two-button box with confirm when not on a terminal
    bool exitAfterHandoff = false;  // end with 0 right after the game's entry point returned
    std::string traceFile;          // where to write the launch as Chrome trace-event JSON
    std::vector<std::string> processArgs;  // the process's command line, the program first
    // The app's Java classes in place of the desktop host: a class path (entries joined with
    // ":") and the class of the host activity, made with its constructor without arguments.
    std::string javaClassPath;
    std::string javaHost;
    bool wait = false;  // wait for another process that holds the data folder, not end at once
};

// Runs the launcher's frames at 60 per second until `done` holds or the process's stop request
// (engine/stop_request.h) is raised.
void RunFrames(Launcher& launcher, const std::function<bool()>& done);

// Runs the launcher with `config` (its [paths] name the folders), saying on the context's streams
// how it went, and returns the exit status.
int RunLaunch(const engine::Config& config, const LaunchOptions& options, CommandContext& context);

}  // namespace tavelo::app
