#pragma once
// The tavelo command: parses the command line and runs the chosen subcommand.
#include <ostream>

namespace tavelo::app {

// Runs the command line `argv` with the command's own lines on `out` and `err`; the log, the
// game logic's own writes and a launch in a child process (demo, run) go to the process's stdout
// and stderr. Returns the exit status; README.md lists the codes.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tavelo::app
