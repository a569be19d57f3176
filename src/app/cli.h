#pragma once
// The tavelo command: parses the command line and runs the chosen subcommand.

namespace tavelo::app {

// Exit status of the command; see README.md for the codes.
int Main(int argc, char** argv);

}  // namespace tavelo::app
