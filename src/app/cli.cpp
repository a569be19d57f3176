#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "app/command.h"
#include "engine/escape.h"

namespace tavelo::app {

int Main(int argc, char** argv) {
    CLI::App app{"tavelo: the client's launcher, content server and content tools"};
    app.set_version_flag("--version", std::string("tavelo ") + TAVELO_VERSION);
    app.require_subcommand(0, 1);
    int status = 0;
    AddLaunchCommand(app, status, std::vector<std::string>(argv, argv + argc));
    AddSettingsCommands(app, status);
    AddServeCommand(app, status);
    AddContentCommands(app, status);
    AddCipherCommands(app, status);
    AddDigestCommands(app, status);
    AddDemoCommand(app, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help, --version
        }
        std::cerr << "tavelo: " << engine::EscapeControl(e.what())
                  << " (run with --help for the usage)\n";
        return kUsageError;
    } catch (const CommandError& e) {
        std::cerr << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return e.status();
    } catch (const std::exception& e) {
        // Whatever a subcommand did not expect still ends as one line, never as an abort.
        std::cerr << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return kFailure;
    } catch (...) {
        std::cerr << "tavelo: an unknown error\n";
        return kFailure;
    }
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    return status;
}

}  // namespace tavelo::app
