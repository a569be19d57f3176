/*
 * Starts a program as a child process, waits for it to end and returns its status and output.
 * Output goes through files in a temporary folder instead of pipes, so a child that prints a lot
 * cannot block on a full pipe while the parent waits.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

// An empty or missing file gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    TempDir dir;
    std::string outPath = dir.path() + "/out", errPath = dir.path() + "/err";
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The array borrows its pointers from `program` and `args`, which stay alive until execv
        // replaces the process.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv needs the closing null and returns only on failure. _exit then ends the child with
        // 127 without running the parent's exit handlers or destructors.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ProcessResult result;
    // A child killed by signal 9 reports 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

ProcessResult RunTavelo(const std::vector<std::string>& args) { return Run(TAVELO_BINARY, args); }

}  // namespace tavelo::testing
