// LaunchProcess: a launch in a child process, and the stop signals handed on to it.
#include "app/launch_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>

#include "app/command.h"
#include "app/terminal_view.h"
#include "engine/stop_request.h"
#include "tavelo/files.h"

namespace tavelo::app {
namespace {

// The launch that the stop signals go on to, 0 while none runs. Process-wide because a signal
// handler reaches nothing else; lock-free, so that the handler may read it.
std::atomic<pid_t> g_launchPid{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

extern "C" void ForwardToLaunch(int signal) {
    engine::RequestStop();
    if (const pid_t pid = g_launchPid.load(); pid > 0) {
        kill(pid, signal);
    }
}

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ForwardedStopSignals::ForwardedStopSignals() {
    engine::ClearStopRequest();
    struct sigaction forward {};
    forward.sa_handler = ForwardToLaunch;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, &forward, &previousInt_);
    sigaction(SIGTERM, &forward, &previousTerm_);
}

ForwardedStopSignals::~ForwardedStopSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
}

LaunchProcess::LaunchProcess(const std::vector<std::string>& args,
                             const ForwardedStopSignals& signals) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // The launch writes to this process's stdout: what is written there so far comes first.
    std::cout.flush();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The launch takes the signals as this process did before it handed them on.
        sigaction(SIGINT, &signals.previousInt(), nullptr);
        sigaction(SIGTERM, &signals.previousTerm(), nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    if (pid_ < 0) {
        throw CommandError(kFailure, "cannot start the launcher: fork failed");
    }
    g_launchPid = pid_;
}

LaunchProcess::~LaunchProcess() {
    if (!status_) {
        Stop();
    }
}

std::optional<int> LaunchProcess::Wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
        int raw = 0;
        const pid_t ended = waitpid(pid_, &raw, WNOHANG);
        if (ended == pid_ || (ended < 0 && errno != EINTR)) {
            status_ = ended == pid_ ? StatusOf(raw) : 1;
            g_launchPid = 0;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

int LaunchProcess::Wait() {
    while (!status_) {
        int raw = 0;
        const pid_t ended = waitpid(pid_, &raw, 0);
        if (ended == pid_ || (ended < 0 && errno != EINTR)) {
            status_ = ended == pid_ ? StatusOf(raw) : 1;
            g_launchPid = 0;
        }
    }
    return *status_;
}

int LaunchProcess::Stop() {
    if (!status_) {
        kill(pid_, SIGTERM);
    }
    return Wait();
}

LaunchLog::LaunchLog(std::string path)
    : path_(std::move(path)), before_(engine::Files::ReadAll(path_).value_or("").size()) {}

std::string LaunchLog::Added() const {
    if (!TerminalView::StdioIsTerminal()) {
        return "";
    }
    const std::string log = engine::Files::ReadAll(path_).value_or("");
    return log.size() > before_ ? log.substr(before_) : "";
}

}  // namespace tavelo::app
