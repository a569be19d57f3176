// An engine's start of the launcher through the front door: the configuration loaded from the
// TOML file the tavelo command reads (or built in code), the library's log in the engine's own
// log, the desktop's platform services (one of them could be the engine's own), the game API
// bound to the Lua runtime, and the engine's frame loop, which draws the loading screen from
// the launcher's state as text and presses the confirm button of each box.
//
//   embed_launcher DATA_DIR [CONFIG_FILE]
//
// Without a file every built-in host points at a closed port of this machine, so the launcher
// finds no server and ends with the network error box.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "tavelo/config.h"
#include "tavelo/desktop_platform.h"
#include "tavelo/game_api.h"
#include "tavelo/launcher.h"
#include "tavelo/log.h"
#include "tavelo/lua_runtime.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: embed_launcher DATA_DIR [CONFIG_FILE]\n";
        return 2;
    }
    // The engine's log takes the library's warnings and errors.
    tavelo::ScopedLogSink log(
        [](tavelo::LogLevel level, std::string_view subsystem, std::string_view text) {
            std::cerr << "log: " << tavelo::LevelName(level) << " " << subsystem << ": " << text
                      << "\n";
        },
        tavelo::LogLevel::Warning);
    try {
        tavelo::Config config;
        if (argc == 3) {
            config = tavelo::LoadConfig(argv[2]);
        } else {
            config.resolve["*.example"] = "127.0.0.1:1";  // the built-in hosts' domain
        }
        config.paths.data_dir = argv[1];
        config.paths.package_dir = config.paths.data_dir + "/package";
        config.paths.assets_dir = config.paths.data_dir + "/assets";
        std::filesystem::create_directories(config.paths.data_dir);

        tavelo::DesktopPlatform platform(config);
        tavelo::LuaRuntime runtime;
        tavelo::BindGameApi(runtime);
        tavelo::Launcher launcher(platform.Services(runtime),
                                  {{argv[0]}, tavelo::DesktopPlatform::DeviceUniqueIdentifier()});
        // The engine's loading screen, drawn whenever it changes.
        launcher.SetStateHandler([&launcher](const tavelo::LauncherState& state) {
            if (state.barShown) {
                std::cout << "loading: " << state.progress << "% " << state.tip << "\n";
            }
            if (state.box) {
                std::cout << "box: " << state.box->title << ": " << state.box->content << " ["
                          << state.box->confirm << "]\n";
                launcher.Confirm();
            }
        });

        // The engine's frame loop, at 60 frames a second, for at most two minutes.
        constexpr auto kFrame = std::chrono::microseconds(16'667);
        for (int frame = 0; frame < 120 * 60 && !launcher.quitRequested(); ++frame) {
            launcher.RunFrame(std::chrono::duration<double>(kFrame).count());
            std::this_thread::sleep_for(kFrame);
        }
        if (!launcher.quitRequested()) {
            std::cout << "the launcher still runs after two minutes\n";
            return 1;
        }
        std::cout << "exit status " << launcher.exitCode();
        if (!launcher.endReason().empty()) {
            std::cout << ": " << launcher.endReason();
        }
        std::cout << "\n";
        return launcher.exitCode();
    } catch (const std::exception& e) {
        std::cerr << "embed_launcher: " << e.what() << "\n";
        return 1;
    }
}
