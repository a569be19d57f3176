#pragma once
// What the files of the game API share: one binding function per concern, each declaring the
// class tables of its subsystem (engine/lua_binding.h), and the conversions more than one of
// them uses.
#include <stdexcept>
#include <string>

#include "engine/lua_binding.h"
#include "engine/lua_runtime.h"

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

}  // namespace tavelo::game_api
