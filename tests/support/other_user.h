#pragma once
// Work done as a user that the test's files do not belong to, as the app meets a data folder of
// another user: nobody when the test runs as root (as CI does), else this same user, whom the
// modes of its own files bind already.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tavelo::testing {

// That user's id: a file given to it stands for that user's own.
uid_t AnotherUserId();
// Runs `work` in a child process as that user and gives back what it returned; nothing when
// the child could not become that user (as root of a user namespace that has no nobody).
// Throws std::runtime_error when the child does not end well.
std::optional<std::string> AsAnotherUser(const std::function<std::string()>& work);
// Runs `program` with `args` as that user, through setpriv when this process is root; nothing
// when it cannot.
std::optional<ProcessResult> RunAsAnotherUser(const std::string& program,
                                              const std::vector<std::string>& args);

inline constexpr const char* kNoOtherUser =
    "this process cannot run anything as another user (no nobody to become, or no setpriv)";

}  // namespace tavelo::testing
