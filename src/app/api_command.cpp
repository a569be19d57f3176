// tavelo api: writes the game logic's API reference and the Lua language server's definitions,
// both made from the bindings' declarations, so that neither can fall behind the code.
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

void AddApiCommand(CLI::App& app, CommandContext& context) {
    auto folder = std::make_shared<std::string>("docs");
    CLI::App* api = app.add_subcommand(
        "api",
        "Write the game logic's API: FOLDER/lua-api.md (the reference) and FOLDER/lua/tavelo.lua "
        "(definitions for the Lua language server)");
    api->add_option("--docs", *folder, "The folder to write into (default: docs)")
        ->type_name("FOLDER");
    api->footer(
        "Point the editor's Lua language server at FOLDER/lua (its workspace.library setting) to "
        "complete and check a game logic.\nExample:\n  tavelo api --docs docs");
    api->callback([folder, &context] {
        engine::LuaRuntime runtime;
        BindGameApi(runtime);
        const std::string reference = *folder + "/lua-api.md";
        const std::string definitions = *folder + "/lua/tavelo.lua";
        try {
            std::filesystem::create_directories(*folder + "/lua");
            engine::Files::WriteAtomic(reference, runtime.api().Markdown());
            engine::Files::WriteAtomic(definitions, runtime.api().Definitions());
        } catch (const std::exception& e) {
            throw CommandError(kFailure, e.what());
        }
        context.out << "wrote " << reference << " and " << definitions << "\n";
    });
}

}  // namespace tavelo::app
