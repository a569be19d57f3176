#pragma once
// Runs the built tavelo binary (or any program) and captures what it printed.
#include <string>
#include <vector>

namespace tavelo::testing {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs `program` with `args`, standard input from /dev/null, and waits for it.
ProcessResult Run(const std::string& program, const std::vector<std::string>& args);
// The tavelo binary of this build.
ProcessResult RunTavelo(const std::vector<std::string>& args);

}  // namespace tavelo::testing
