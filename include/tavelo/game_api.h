#pragma once
/// @file
/// The game logic's API: the Lua module `tavelo` through which the game logic that the launcher
/// hands over to reaches the system (its classes are listed in src/embed/game_api.h, and the
/// whole reference is docs/lua-api.md).
#include "tavelo/export.h"
#include "tavelo/lua_runtime.h"

namespace tavelo {

/// Declares the module `tavelo` in `runtime`, before the launcher is built on it. Main thread.
TAVELO_API void BindGameApi(engine::LuaRuntime& runtime);

}  // namespace tavelo
