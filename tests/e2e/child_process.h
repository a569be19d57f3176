#pragma once
// A program running beside the test: the server of an end-to-end run, or a launch that the test
// kills at a chosen moment. Its output goes to files that the test may read while it runs.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {

class ChildProcess {
public:
    // Starts `program` with `args` in the folder `logDir`, standard input from /dev/null,
    // standard output and error into files there named after `name`.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& logDir, const std::string& name);
    // Kills a process still running (SIGKILL) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Its exit status (128 + signal number when a signal ended it), or nothing while it runs.
    // A program whose resident size passes kMemoryCeiling is killed here, so that a runaway
    // does not take the machine down with the test.
    std::optional<int> Poll();
    // Waits at most `seconds`; kills it with SIGKILL when it has not ended by then.
    int Wait(double seconds);
    void Signal(int signal);

    std::string Out() const;
    std::string Err() const;

    // Its largest resident size seen by Poll so far, in bytes, and whether Poll killed it for
    // passing kMemoryCeiling.
    long peakResidentBytes() const { return peakResidentBytes_; }
    bool killedForMemory() const { return killedForMemory_; }

    static constexpr long kMemoryCeiling = 1L << 30;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    long peakResidentBytes_ = 0;
    bool killedForMemory_ = false;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace tavelo::testing
