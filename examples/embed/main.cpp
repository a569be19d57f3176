// An engine's start of the launcher through the front door: the desktop's platform services
// (one of them could be the engine's own), the game API bound to the Lua runtime, the launcher
// on the services, and the engine's frame loop around it, which draws the message box as text
// and presses its confirm button.
//
//   embed_launcher DATA_DIR [CONTENT_HOST_ADDRESS]
//
// Without an address every built-in host points at a closed port of this machine, so the
// launcher finds no server and ends with the network error box; with one ("127.0.0.1:8080")
// they point there, at a `tavelo serve` for example.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tavelo/config.h"
#include "tavelo/desktop_platform.h"
#include "tavelo/game_api.h"
#include "tavelo/launcher.h"
#include "tavelo/lua_runtime.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: embed_launcher DATA_DIR [CONTENT_HOST_ADDRESS]\n";
        return 2;
    }
    tavelo::engine::Config config;
    config.paths.data_dir = argv[1];
    config.paths.package_dir = config.paths.data_dir + "/package";
    config.paths.assets_dir = config.paths.data_dir + "/assets";
    // The built-in hosts all lie under ".example".
    config.resolve["*.example"] = argc == 3 ? argv[2] : "127.0.0.1:1";
    std::filesystem::create_directories(config.paths.data_dir);

    try {
        tavelo::DesktopPlatform platform(config);
        tavelo::engine::LuaRuntime runtime;
        tavelo::BindGameApi(runtime);
        tavelo::Launcher launcher(platform.Services(runtime),
                                  {{argv[0]}, tavelo::DesktopPlatform::DeviceUniqueIdentifier()});

        // The engine's frame loop, at 60 frames a second, for at most two minutes.
        constexpr auto kFrame = std::chrono::microseconds(16'667);
        std::optional<tavelo::MessageBoxView> shown;
        for (int frame = 0; frame < 120 * 60 && !launcher.quitRequested(); ++frame) {
            launcher.RunFrame(std::chrono::duration<double>(kFrame).count());
            if (auto box = launcher.messageBox(); box && !shown) {
                std::cout << "box: " << box->title << ": " << box->content << " [" << box->confirm
                          << "]\n";
                shown = box;
                launcher.Confirm();
            }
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
