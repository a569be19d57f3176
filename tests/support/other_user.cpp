/*
 * Runs work in a forked child, or a program through setpriv, under a user other than root. The
 * child sends its string back through a pipe, and its exit status tells the parent which outcome
 * to report. A caller that is not root keeps its own identity on both paths.
 */
#include "support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tavelo::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Makes this process that user; false when it cannot.
bool BecomeAnotherUser() {
    if (::geteuid() != 0) {
        return true;
    }
    // The user id goes last: once root is given up, the groups could no longer be changed.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace

uid_t AnotherUserId() { return ::geteuid() == 0 ? kNobody : ::getuid(); }

std::optional<std::string> AsAnotherUser(const std::function<std::string()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(pipe[0]);
        if (!BecomeAnotherUser()) {
            ::_exit(77);
        }
        const std::string result = work();
        // write may take only part of the string, so each round resumes after the bytes sent.
        for (std::size_t sent = 0; sent < result.size();) {
            const ssize_t n = ::write(pipe[1], result.data() + sent, result.size() - sent);
            if (n <= 0) {
                ::_exit(1);
            }
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    // Reading to the end comes before waitpid, since a child with more to send than the pipe holds
    // would block in write and not exit.
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 77) {
        return std::nullopt;
    }
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
        throw std::runtime_error("the work done as another user did not end well");
    }
    return result;
}

std::optional<ProcessResult> RunAsAnotherUser(const std::string& program,
                                              const std::vector<std::string>& args) {
    if (::geteuid() != 0) {
        return Run(program, args);
    }
    // The empty work probes whether a child can switch user here; its empty string counts as
    // success, unlike nullopt.
    if (::access(kSetpriv, X_OK) != 0 || AsAnotherUser([] { return ""; }) == std::nullopt) {
        return std::nullopt;
    }
    std::vector<std::string> all = {"--reuid=" + std::to_string(kNobody),
                                    "--regid=" + std::to_string(kNobody), "--clear-groups", "--",
                                    program};
    all.insert(all.end(), args.begin(), args.end());
    return Run(kSetpriv, all);
}

}  // namespace tavelo::testing
