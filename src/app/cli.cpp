#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace tavelo::app {

int Main(int argc, char** argv) {
    CLI::App app{"tavelo: the client's launcher, content server and content tools"};
    app.set_version_flag("--version", std::string("tavelo ") + TAVELO_VERSION);
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    return 0;
}

}  // namespace tavelo::app
