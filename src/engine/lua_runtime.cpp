#include "tavelo/lua_runtime.h"

#include <climits>
#include <exception>
#include <lua.hpp>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/lua_json.h"
#include "engine/lua_support.h"
#include "engine/player.h"
#include "engine/stop_request.h"

namespace tavelo::engine {
namespace {

using lua::Call;
using lua::LuaRef;
using lua::StackGuard;
using lua::State;
using lua::ThrowTop;

// Runs a binding's body; a C++ exception becomes a Lua error carrying its message.
template <int (*Body)(lua_State*)>
int Binding(lua_State* L) {
    try {
        return Body(L);
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
    } catch (...) {
        lua_pushliteral(L, "unknown error");
    }
    return lua_error(L);
}

// tavelo.log(text): an information line of the game's own in the engine's log.
int LogLine(lua_State* L) {
    std::size_t size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    Log::Write(LogLevel::Info, "game", std::string_view(text, size));
    return 0;
}

// tavelo.quit([code]): asks the player to end after this frame with that exit code (0 when
// none is given); the calling code goes on to its end.
int QuitPlayer(lua_State* L) {
    lua_Integer code = luaL_optinteger(L, 1, 0);
    luaL_argcheck(L, code >= INT_MIN && code <= INT_MAX, 1, "exit code out of range");
    Player::Current().Quit(static_cast<int>(code));
    return 0;
}

// The module `tavelo`: every binding that the game logic can call is listed here.
constexpr luaL_Reg kTaveloModule[] = {
    {"log", Binding<LogLine>},
    {"quit", Binding<QuitPlayer>},
    {nullptr, nullptr},
};

// tavelo.<name>(text) for a binding added from above the engine; the binding is upvalue 1, its
// full name upvalue 2. A number is taken as its text, as the class bindings take it.
int CallTextBinding(lua_State* L) {
    auto* body = static_cast<LuaRuntime::TextBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
    return lua::Guarded(L, lua_tostring(L, lua_upvalueindex(2)), [&] {
        const int type = lua_type(L, 1);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) {
            throw std::invalid_argument(std::string("argument 1: a text expected, got ") +
                                        luaL_typename(L, 1));
        }
        std::size_t size = 0;
        const char* arg = lua_tolstring(L, 1, &size);
        const std::string result = (*body)(std::string(arg, size));
        lua_pushlstring(L, result.data(), result.size());
        return 1;
    });
}

int DestroyTextBinding(lua_State* L) {
    std::destroy_at(static_cast<LuaRuntime::TextBinding*>(lua_touserdata(L, 1)));
    return 0;
}

// Arguments: the binding's name and a pointer to the binding to move into the module.
int InstallTextBinding(lua_State* L) {
    const char* name = lua_tostring(L, 1);
    auto* body = static_cast<LuaRuntime::TextBinding*>(lua_touserdata(L, 2));
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, "tavelo");
    void* slot = lua_newuserdatauv(L, sizeof(LuaRuntime::TextBinding), 0);
    if (luaL_newmetatable(L, "tavelo.TextBinding")) {
        lua_pushcfunction(L, DestroyTextBinding);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    new (slot) LuaRuntime::TextBinding(std::move(*body));
    lua_pushfstring(L, "tavelo.%s", name);
    lua_pushcclosure(L, CallTextBinding, 2);
    lua_setfield(L, -2, name);
    return 0;
}

// How many Lua instructions run between two checks of the hook below: often enough that a stop
// comes within a few milliseconds, rarely enough to cost nothing measurable.
constexpr int kCheckEveryInstructions = 10000;

// The count hook. A stop request ends the Lua code that runs with an error. From then on the
// check comes at every instruction, so the error also reaches code outside a pcall that keeps
// catching it (a loop around a pcall); a frame that runs long is told to the player, which
// warns once.
void CheckWhileRunning(lua_State* L, lua_Debug*) {
    if (StopRequested()) {
        lua_sethook(L, CheckWhileRunning, LUA_MASKCOUNT, 1);
        luaL_error(L, "the app is stopping");
    }
    if (lua_gethookcount(L) != kCheckEveryInstructions) {
        lua_sethook(L, CheckWhileRunning, LUA_MASKCOUNT, kCheckEveryInstructions);
    }
    if (Player::HasCurrent()) {
        Player::Current().CheckFrameDuration();
    }
}

int OpenTaveloModule(lua_State* L) {
    luaL_newlib(L, kTaveloModule);
    OpenJson(L);
    lua_setfield(L, -2, "json");
    return 1;
}

int OpenLibraries(lua_State* L) {
    luaL_openlibs(L);
    luaL_requiref(L, "tavelo", OpenTaveloModule, 1);
    return 0;
}

// Pushes the image as a function. Source text only: a precompiled chunk is refused.
void LoadChunk(lua_State* L, std::string_view image, const char* chunkName) {
    if (luaL_loadbufferx(L, image.data(), image.size(), chunkName, "t") != LUA_OK) {
        ThrowTop(L);
    }
}

// Pushes the value at the path of keys (arguments 2...) from the value at argument 1, indexing
// as Lua code does; nil when a step on the way is not a table.
int LookUp(lua_State* L) {
    int top = lua_gettop(L);
    lua_pushvalue(L, 1);
    for (int key = 2; key <= top; ++key) {
        if (!lua_istable(L, -1)) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushvalue(L, key);
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }
    return 1;
}

// Copies every pair of the table at `from` into the table at `to`.
void CopyPairs(lua_State* L, int from, int to) {
    lua_pushnil(L);
    while (lua_next(L, from) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, to);
    }
}

// Removes from the table at `table` every key that the table at `keep` lacks.
void RemoveKeysNotIn(lua_State* L, int table, int keep) {
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        if (lua_rawget(L, keep) == LUA_TNIL) {
            lua_pushvalue(L, -2);
            lua_pushnil(L);
            lua_rawset(L, table);
        }
        lua_pop(L, 1);
    }
}

// Pushes the first key of the table at `before` whose value in the table at `table` is no
// longer the same one; false, with nothing pushed, when there is none.
bool PushChangedKey(lua_State* L, int table, int before) {
    lua_pushnil(L);
    while (lua_next(L, before) != 0) {
        lua_pushvalue(L, -2);
        lua_rawget(L, table);
        bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        if (!same) {
            return true;
        }
    }
    return false;
}

// Runs the chunk at argument 1 so that it may only add globals. When it replaced or removed
// one, or failed, the globals are put back as they were; returns the name of a replaced global,
// or nothing when it only added.
int RunAddingOnly(lua_State* L) {
    lua_pushglobaltable(L);  // 2
    lua_newtable(L);         // 3: the globals before the chunk
    CopyPairs(L, 2, 3);
    lua_pushvalue(L, 1);
    int status = lua_pcall(L, 0, 0, 0);
    bool replaced = status == LUA_OK && PushChangedKey(L, 2, 3);
    if (status != LUA_OK || replaced) {
        int top = lua_gettop(L);
        RemoveKeysNotIn(L, 2, 3);
        CopyPairs(L, 3, 2);
        lua_settop(L, top);
    }
    if (status != LUA_OK) {
        return lua_error(L);
    }
    if (replaced) {
        luaL_tolstring(L, -1, nullptr);
        return 1;
    }
    return 0;
}

// Pushes the value at the path of keys from the value `root` pushes; a lookup that fails (a
// metatable that raises for unknown names) counts as no value, with a warning line.
template <typename PushRoot>
void PushLookUp(lua_State* L, PushRoot pushRoot, const std::vector<std::string>& keys) {
    if (!lua_checkstack(L, static_cast<int>(keys.size()) + 3)) {
        lua_pushnil(L);
        return;
    }
    lua_pushcfunction(L, LookUp);
    pushRoot();
    for (const auto& key : keys) {
        lua_pushlstring(L, key.data(), key.size());
    }
    try {
        Call(L, static_cast<int>(keys.size()) + 1, 1);
    } catch (const RuntimeError& e) {
        Log::Warning(std::string("hot-update runtime: lookup failed: ") + e.what());
        lua_pushnil(L);
    }
}

// Keeps the object made for each name, so that pointers handed out stay valid; a later lookup
// of the same name points the kept object at the value found then.
template <typename T>
T* Keep(std::map<std::string, std::unique_ptr<T>>& kept, const std::string& name,
        const State& state) {
    auto it = kept.find(name);
    if (it != kept.end()) {
        it->second->value.Reset();
        return it->second.get();
    }
    return kept.emplace(name, std::make_unique<T>(state)).first->second.get();
}

class LuaMethod : public RuntimeMethod {
public:
    explicit LuaMethod(State state) : value(std::move(state)) {}

    void Invoke() override {
        lua_State* L = value.state();
        StackGuard guard(L);
        value.Push();
        Call(L, 0, 0);
    }

    LuaRef value;  // the function
};

class LuaType : public RuntimeType {
public:
    explicit LuaType(State state) : value(state), state_(std::move(state)) {}

    RuntimeMethod* GetMethod(const std::string& name) override {
        lua_State* L = state_.get();
        StackGuard guard(L);
        PushLookUp(L, [&] { value.Push(); }, {name});
        if (!lua_isfunction(L, -1)) {
            return nullptr;
        }
        return Keep(methods_, name, state_);
    }

    LuaRef value;  // the table

private:
    State state_;
    std::map<std::string, std::unique_ptr<LuaMethod>> methods_;
};

// The parts of a dotted name; nothing when a part is empty.
std::vector<std::string> SplitDotted(const std::string& fullName) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = fullName.find('.', start);
        std::string part = fullName.substr(start, dot - start);
        if (part.empty()) {
            return {};
        }
        parts.push_back(std::move(part));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// The state's globals are the assembly's namespace: a type is found wherever its table was
// made, by this image or an earlier one.
class LuaAssembly : public RuntimeAssembly {
public:
    explicit LuaAssembly(State state) : state_(std::move(state)) {}

    RuntimeType* GetType(const std::string& fullName) override {
        std::vector<std::string> path = SplitDotted(fullName);
        if (path.empty()) {
            return nullptr;
        }
        lua_State* L = state_.get();
        StackGuard guard(L);
        PushLookUp(
            L, [&] { lua_pushglobaltable(L); }, path);
        if (!lua_istable(L, -1)) {
            return nullptr;
        }
        return Keep(types_, fullName, state_);
    }

private:
    State state_;
    std::map<std::string, std::unique_ptr<LuaType>> types_;
};

}  // namespace

LuaRuntime::LuaRuntime() : state_(luaL_newstate(), lua_close) {
    lua_State* L = state_.get();
    if (L == nullptr) {
        throw RuntimeError("the hot-update runtime could not make a Lua state (out of memory)");
    }
    StackGuard guard(L);
    lua_pushcfunction(L, OpenLibraries);
    Call(L, 0, 0);
    // Coroutines the game logic makes inherit the hook.
    lua_sethook(L, CheckWhileRunning, LUA_MASKCOUNT, kCheckEveryInstructions);
    api_.Class("tavelo") =
        LuaClassDoc{"tavelo",
                    "The module through which the game logic reaches the app (a global, and "
                    "require \"tavelo\")",
                    {
                        {"log",
                         "Writes the text as an information line of the app's log",
                         true,
                         {{"text", "string"}},
                         "",
                         false},
                        {"quit",
                         "Ends the app after this frame with the exit code (0 when none is given)",
                         true,
                         {{"code", "integer?"}},
                         "",
                         false},
                    }};
    api_.Class("tavelo.json") =
        LuaClassDoc{"tavelo.json",
                    "JSON text to Lua values and back; objects keep the order of their keys",
                    {
                        {"decode",
                         "The Lua value of a JSON text; invalid JSON is an error",
                         true,
                         {{"text", "string"}},
                         "any",
                         false},
                        {"encode",
                         "The compact JSON text of a value (tables from decode and object() keep "
                         "their key order; other tables write their keys sorted)",
                         true,
                         {{"value", "any"}},
                         "string",
                         false},
                        {"object",
                         "A new empty JSON object that remembers the order its keys are set in",
                         true,
                         {},
                         "table",
                         false},
                        {"null",
                         "The value of JSON null, so that a key whose value is null is still there",
                         false,
                         {},
                         "lightuserdata",
                         false},
                    }};
}

int LuaRuntime::LoadMetadataForAOTAssembly(std::string_view image, MetadataMode mode) {
    lua_State* L = state_.get();
    StackGuard guard(L);
    if (mode == MetadataMode::SuperSet) {
        LoadChunk(L, image, "=metadata");
        Call(L, 0, 0);
        return 0;
    }
    lua_pushcfunction(L, RunAddingOnly);
    LoadChunk(L, image, "=metadata");
    Call(L, 1, 1);
    if (lua_isnil(L, -1)) {
        return 0;
    }
    Log::Warning(
        std::string("hot-update runtime: metadata image refused: it replaces the global ") +
        lua_tostring(L, -1));
    return kReplacesGlobal;
}

void LuaRuntime::AddBinding(const std::string& name, const std::string& description,
                            TextBinding body, const std::string& argument) {
    api_.Class("tavelo").members.push_back(
        LuaMemberDoc{name, description, true, {{argument, "string"}}, "string", false});
    lua_State* L = state_.get();
    StackGuard guard(L);
    lua_pushcfunction(L, InstallTextBinding);
    lua_pushstring(L, name.c_str());
    lua_pushlightuserdata(L, &body);
    Call(L, 2, 0);
}

std::shared_ptr<RuntimeAssembly> LuaRuntime::LoadAssembly(std::string_view image) {
    lua_State* L = state_.get();
    StackGuard guard(L);
    LoadChunk(L, image, "=assembly");
    Call(L, 0, 0);
    return std::make_shared<LuaAssembly>(state_);
}

}  // namespace tavelo::engine
