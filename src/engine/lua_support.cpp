// The Lua state helpers shared by the hot-update runtime's files.
#include "engine/lua_support.h"

#include <string>

#include "tavelo/hot_update_runtime.h"

namespace tavelo::engine::lua {

int ErrorText(lua_State* L) {
    if (lua_isstring(L, 1)) {
        // Converts a number error value to a string in place, so the handler returns text.
        lua_tostring(L, 1);
        return 1;
    }
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
        return 1;
    }
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    return 1;
}

void ThrowTop(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    // Copied before the pop, after which Lua may free the text.
    std::string message = text != nullptr ? text : "unknown Lua error";
    lua_pop(L, 1);
    throw RuntimeError(message);
}

void Call(lua_State* L, int nargs, int nresults) {
    // With a top of 5 and two arguments the function is at 3; the handler takes 3 and moves it to
    // 4. Removing index 3 afterwards slides the results or the error into place.
    int function = lua_gettop(L) - nargs;
    lua_pushcfunction(L, ErrorText);
    lua_insert(L, function);
    int status = lua_pcall(L, nargs, nresults, function);
    lua_remove(L, function);
    if (status != LUA_OK) {
        ThrowTop(L);
    }
}

int RaiseError(lua_State* L, const char* name, const char* message) {
    // Pushes the caller's position, or an empty string when none is known, so there are two pieces
    // to join.
    luaL_where(L, 1);
    lua_pushfstring(L, "%s: %s", name, message);
    lua_concat(L, 2);
    return lua_error(L);
}

}  // namespace tavelo::engine::lua
