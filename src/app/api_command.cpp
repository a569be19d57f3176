// tavelo api: writes the game logic's API reference and the Lua language server's definitions,
// or prints luacheck's configuration, all made from the bindings' declarations, so that none can
// fall behind the code.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "app/command.h"
#include "embed/game_api.h"
#include "tavelo/files.h"
#include "tavelo/lua_runtime.h"

namespace tavelo::app {

// The flags live in a shared_ptr because the callback runs during parsing, after this function has
// returned; CLI11 writes into its fields through the references given to add_option and add_flag.
void AddApiCommand(CLI::App& app, CommandContext& context) {
    struct Flags {
        std::string folder = "docs";
        bool luacheckrc = false;
    };
    auto flags = std::make_shared<Flags>();
    CLI::App* api = app.add_subcommand(
        "api",
        "Write the game logic's API: FOLDER/lua-api.md (the reference) and FOLDER/lua/tavelo.lua "
        "(definitions for the Lua language server)");
    api->add_option("--docs", flags->folder, "The folder to write into (default: docs)")
        ->type_name("FOLDER");
    api->add_flag("--luacheckrc", flags->luacheckrc,
                  "Print a configuration of luacheck (a .luacheckrc) that knows the module "
                  "`tavelo`, and write nothing");
    api->footer(
        "Point the editor's Lua language server at FOLDER/lua (its workspace.library setting) to "
        "complete and check a game logic.\nExamples:\n  tavelo api --docs docs\n"
        "  cd mygame && tavelo api --luacheckrc > .luacheckrc && luacheck .");
    // The Lua state is built inside the callback, so only a run of this subcommand pays for it.
    api->callback([flags, &context] {
        engine::LuaRuntime runtime;
        // Has to come before the reads of runtime.api() below, which describe what has been
        // declared in this state so far.
        BindGameApi(runtime);
        // Returns before any folder is made, and prints nothing else, so stdout can be redirected
        // straight into a .luacheckrc.
        if (flags->luacheckrc) {
            context.out << runtime.api().LuacheckConfig();
            return;
        }
        const std::string reference = flags->folder + "/lua-api.md";
        const std::string definitions = flags->folder + "/lua/tavelo.lua";
        try {
            // Creating FOLDER/lua also creates FOLDER, so one call serves both files. If the
            // second write fails, the new reference is already in place.
            std::filesystem::create_directories(flags->folder + "/lua");
            engine::Files::WriteAtomic(reference, runtime.api().Markdown());
            engine::Files::WriteAtomic(definitions, runtime.api().Definitions());
        } catch (const std::exception& e) {
            throw CommandError(kFailure, e.what());
        }
        context.out << "wrote " << reference << " and " << definitions << "\n";
    });
}

}  // namespace tavelo::app
