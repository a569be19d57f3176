#pragma once
// What the files of the game API share: one binding function per concern, each declaring the
// class tables of its subsystem (engine/lua_binding.h), and the conversions more than one of
// them uses.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/lua_binding.h"
#include "tavelo/lua_runtime.h"

namespace tavelo::game_api {

void BindSdk(engine::LuaRuntime& runtime);      // game_api_sdk.cpp
void BindDomains(engine::LuaRuntime& runtime);  // game_api_domains.cpp
void BindDevice(engine::LuaRuntime& runtime);   // game_api_device.cpp
void BindCommon(engine::LuaRuntime& runtime);   // game_api_common.cpp

// The singleton behind a class table, or the error that says what the game logic lacks.
template <typename T>
T& Present(T* instance, const std::string& missing) {
    if (instance == nullptr) {
        throw std::runtime_error(missing);
    }
    return *instance;
}

// Byte arrays cross as Lua strings of their bytes.
inline std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tavelo::game_api
