#pragma once
// A game logic on a test player whose facade's native side is the recording bridge: the game
// API bound into a Lua runtime, with helpers to run chunks and read what they logged.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "embed/game_api.h"
#include "sdk/nuva_fixture.h"
#include "tavelo/lua_runtime.h"

namespace qx::sdk {

// The lower-case MD5 text that the facade sends for a password or (UTF-8) an answer.
inline std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A game logic on a test player whose facade's native side is the recording bridge.
class GameApi : public NUVATest {
protected:
    GameApi() { tavelo::BindGameApi(runtime); }

    void Run(const std::string& chunk) { runtime.LoadAssembly(chunk); }
    std::string ErrorOf(const std::string& chunk) {
        try {
            Run(chunk);
        } catch (const tavelo::engine::RuntimeError& e) {
            return e.what();
        }
        return "(no error)";
    }
    // What the game logic passed to tavelo.log (and the other information lines).
    std::vector<std::string> Logged() {
        std::vector<std::string> lines;
        for (const auto& line : log->Lines()) {
            if (line.level == tavelo::engine::LogLevel::Info) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }

    tavelo::engine::LuaRuntime runtime;
};

}  // namespace qx::sdk
