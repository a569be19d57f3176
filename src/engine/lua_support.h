#pragma once
// What the hot-update runtime's files share for working on a Lua state from C++.
//
// Lua raises errors with longjmp, which must not cross C++ frames that own objects, and a C++
// exception must not cross Lua's frames. So everything that can raise a Lua error runs inside a
// protected call, in C functions whose locals are trivial; C++ work that Lua calls runs in its
// own scope (Guarded), and its exception becomes a Lua error once that scope has closed. Only an
// out-of-memory error while a result is pushed could still jump over C++ objects, leaking them.
#include <cstring>
#include <exception>
#include <lua.hpp>
#include <memory>
#include <string>

namespace tavelo::engine::lua {

using State = std::shared_ptr<lua_State>;

// Puts the stack back to its height at construction, also when a call throws.
class StackGuard {
public:
    explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
    ~StackGuard() { lua_settop(L_, top_); }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    lua_State* L_;
    int top_;
};

// Message handler: any error object becomes its text, as the standalone interpreter shows it.
int ErrorText(lua_State* L);

// Calls the function under its `nargs` arguments at the top of the stack in protected mode.
// Throws RuntimeError with Lua's message when it fails.
void Call(lua_State* L, int nargs, int nresults);

// Pops the error text at the top of the stack and throws it as RuntimeError.
[[noreturn]] void ThrowTop(lua_State* L);

// Raises the Lua error "<where the Lua caller stands><name>: <message>".
int RaiseError(lua_State* L, const char* name, const char* message);

// Runs `body` (which returns the number of results it pushed) for the C function of `name`; an
// exception becomes a Lua error carrying its message. The message is copied into a plain buffer
// so that no C++ object is alive when lua_error jumps.
template <typename Body>
int Guarded(lua_State* L, const char* name, Body&& body) {
    constexpr std::size_t kMaxMessage = 2048;
    char message[kMaxMessage];
    try {
        return body();
    } catch (const std::exception& e) {
        std::strncpy(message, e.what(), kMaxMessage - 1);
    } catch (...) {
        std::strncpy(message, "unknown error", kMaxMessage - 1);
    }
    message[kMaxMessage - 1] = '\0';
    return RaiseError(L, name, message);
}

// A value kept in the registry for as long as the object lives.
class LuaRef {
public:
    // Takes the value at the top of the stack.
    explicit LuaRef(State state)
        : state_(std::move(state)), ref_(luaL_ref(state_.get(), LUA_REGISTRYINDEX)) {}
    ~LuaRef() { luaL_unref(state_.get(), LUA_REGISTRYINDEX, ref_); }
    LuaRef(const LuaRef&) = delete;
    LuaRef& operator=(const LuaRef&) = delete;

    // Takes the value at the top of the stack in place of the one held.
    void Reset() {
        luaL_unref(state_.get(), LUA_REGISTRYINDEX, ref_);
        ref_ = luaL_ref(state_.get(), LUA_REGISTRYINDEX);
    }
    void Push() const { lua_rawgeti(state_.get(), LUA_REGISTRYINDEX, ref_); }
    lua_State* state() const { return state_.get(); }
    const State& shared() const { return state_; }

private:
    State state_;
    int ref_;
};

}  // namespace tavelo::engine::lua
