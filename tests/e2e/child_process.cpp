#include "e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The largest resident size of a running program so far, in bytes (its "VmHWM"); 0 when it
// cannot be read. Unlike the rusage of wait4, it does not count what the forked test process
// held before the program was executed.
long PeakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6)) * 1024;  // in kB
        }
    }
    return 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& logDir, const std::string& name)
    : outPath_(logDir + "/" + name + ".out"), errPath_(logDir + "/" + name + ".err") {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Closed on exec: the constructor returns only once the program runs, so that what Poll
    // measures is the program and not the copy of the test that the fork made.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A test binary that dies (a time-out, a crash) takes its servers and launches along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // In the folder of its logs, so that a file written by a relative path shows there.
        if (::chdir(logDir.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(started[1]);
    char ignored;
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
}

ChildProcess::~ChildProcess() {
    if (!Poll()) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
}

std::optional<int> ChildProcess::Poll() {
    if (!status_) {
        // Read before the reaping, while the program's memory is still there to be measured.
        peakResidentBytes_ = std::max(peakResidentBytes_, PeakResidentBytes(pid_));
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = StatusOf(raw);
        } else if (peakResidentBytes_ > kMemoryCeiling) {
            killedForMemory_ = true;
            ::kill(pid_, SIGKILL);
        }
    }
    return status_;
}

int ChildProcess::Wait(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!Poll() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!Poll()) {
        Signal(SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = StatusOf(raw);
    }
    return *status_;
}

void ChildProcess::Signal(int signal) {
    if (!Poll()) {
        ::kill(pid_, signal);
    }
}

std::string ChildProcess::Out() const { return engine::Files::ReadAll(outPath_).value_or(""); }
std::string ChildProcess::Err() const { return engine::Files::ReadAll(errPath_).value_or(""); }

}  // namespace tavelo::testing
