#pragma once
// `tavelo launch` in a child process on the inherited terminal, for the commands that serve a
// release and launch against it (demo, run): one launcher per process, so every launch gets a
// process of its own.
#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelo::app {

// While it lives, SIGINT and SIGTERM do not end this process: they go on to the launch that
// runs, so that it ends the way a launch ends on them, and raise the process's stop request
// (engine/stop_request.h), which the caller reads to end too.
class ForwardedStopSignals {
public:
    ForwardedStopSignals();
    ~ForwardedStopSignals();
    ForwardedStopSignals(const ForwardedStopSignals&) = delete;
    ForwardedStopSignals& operator=(const ForwardedStopSignals&) = delete;

    // What SIGINT and SIGTERM did before, which a launch started meanwhile takes again.
    const struct sigaction& previousInt() const { return previousInt_; }
    const struct sigaction& previousTerm() const { return previousTerm_; }

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

class LaunchProcess {
public:
    // Runs this same binary with `args` ("launch", ...) while `signals` hands the stop signals on
    // to it. Should this process die, the launch ends too rather than go on without its server.
    // Throws CommandError when it cannot start.
    LaunchProcess(const std::vector<std::string>& args, const ForwardedStopSignals& signals);
    // Stops a launch still running, as Stop does.
    ~LaunchProcess();
    LaunchProcess(const LaunchProcess&) = delete;
    LaunchProcess& operator=(const LaunchProcess&) = delete;

    // Waits at most `seconds` for the launch to end; its exit status (128 + the signal's number
    // when a signal ended it), or nothing while it runs.
    std::optional<int> Wait(double seconds);
    // Waits for as long as it runs.
    int Wait();
    // Ends it as a stop signal does (SIGTERM: it ends at its next frame) and waits; its status.
    int Stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// On a terminal a launch's view owns the screen and its log goes to its file only. This holds
// where that file ended when the launch started, so that what the launch logged can be shown
// once it has ended.
class LaunchLog {
public:
    explicit LaunchLog(std::string path);
    // What the launch added to the log, when it ran on a terminal; "" otherwise (its log went
    // to stderr already).
    std::string Added() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::size_t before_ = 0;
};

}  // namespace tavelo::app
