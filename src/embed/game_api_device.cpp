// The game API of the device bridge: tavelo.NativeTools (clipboard, language and area, picture,
// battery and signal listeners) and tavelo.IMEPlugin (the soft keyboard).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "device/ime_plugin.h"
#include "device/native_tools.h"
#include "embed/game_api_internal.h"

namespace tavelo {
namespace {

// (table, name, arguments...): calls table:name(arguments...), or nothing when the table has no
// such field. It runs inside the protected call, so a metatable's __index may raise errors too.
int CallListenerMethod(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_gettable(L, 1) == LUA_TNIL) {
        return 0;
    }
    lua_replace(L, 2);
    lua_pushvalue(L, 1);
    lua_copy(L, 2, 1);
    lua_replace(L, 2);  // the method, then the table as self, then the arguments
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// A keyboard listener of the game logic: a Lua table (a view object) whose methods are called.
class LuaIMEListener final : public IMEPlugin::Listener {
public:
    LuaIMEListener(lua_State* L, int index, engine::LuaSource source)
        : key_(lua_topointer(L, index)), table_(L, index, std::move(source)) {}

    // The table's identity, for as long as it is held here.
    const void* key() const { return key_; }

    void IMEHeight(const std::string& height) override { Call("IMEHeight", &height); }
    void IMEInput(const std::string& str) override { Call("IMEInput", &str); }
    void IMEDel() override { Call("IMEDel", nullptr); }
    void IMEEnter() override { Call("IMEEnter", nullptr); }

private:
    // As for any callback of the game logic, a failure is one error line and delivery goes on.
    void Call(const char* method, const std::string* arg) {
        engine::LuaFunction::Call call(table_);
        lua_State* L = call.state();
        if (L == nullptr) {
            return;
        }
        lua_pushcfunction(L, CallListenerMethod);
        lua_insert(L, -2);
        lua_pushstring(L, method);
        int nargs = 2;
        if (arg != nullptr) {
            nargs += engine::LuaValue<std::string>::Push(L, *arg);
        }
        if (auto error = call.Run(nargs, 0)) {
            engine::lua_binding::GameLogicFailed(std::string("tavelo.IMEPlugin listener:") +
                                                 method + " failed: " + *error);
        }
    }

    const void* key_;
    engine::LuaFunction table_;  // holds the table itself in the registry
};

}  // namespace
}  // namespace tavelo

namespace tavelo::engine {

template <>
struct LuaValue<std::shared_ptr<tavelo::LuaIMEListener>> {
    static std::shared_ptr<tavelo::LuaIMEListener> Read(lua_State* L, int index,
                                                        const LuaSource& source) {
        if (!lua_istable(L, index)) {
            lua_binding::Expected(L, index, "a listener table");
        }
        return std::make_shared<tavelo::LuaIMEListener>(L, index, source);
    }
    static std::string Type() { return "table"; }
};

}  // namespace tavelo::engine

namespace tavelo::game_api {
namespace {

using engine::LuaClass;

// tavelo.IMEPlugin. The bridge holds its listeners weakly, so the tables added are held here,
// one listener each, until they are removed; this object lives with the class table in the Lua
// state, so its listeners go when the game logic's state closes.
class LuaIMEPlugin {
public:
    void OpenIME() { IMEPlugin::Plugin().OpenIME(); }
    void CloseIME() { IMEPlugin::Plugin().CloseIME(); }
    bool IsActiveToShow() { return IMEPlugin::Plugin().IsActiveToShow(); }

    // The same table added twice is one listener.
    void AddListener(std::shared_ptr<LuaIMEListener> table) {
        IMEPlugin& plugin = IMEPlugin::Plugin();
        auto& held = listeners_[table->key()];
        if (!held) {
            held = std::move(table);
        }
        plugin.AddListener(held);
    }
    void RemoveListener(std::shared_ptr<LuaIMEListener> table) {
        auto it = listeners_.find(table->key());
        if (it != listeners_.end()) {
            IMEPlugin::Plugin().RemoveListener(it->second);
            listeners_.erase(it);
        }
    }

private:
    std::map<const void*, std::shared_ptr<LuaIMEListener>> listeners_;
};

void BindIMEPlugin(engine::LuaRuntime& runtime) {
    LuaClass<LuaIMEPlugin>(
        runtime, "IMEPlugin",
        "The phone's soft keyboard; a listener is a table whose methods IMEHeight(height), "
        "IMEInput(text), IMEDel() and IMEEnter() are called (one it lacks is skipped)",
        [plugin = std::make_shared<LuaIMEPlugin>()]() -> LuaIMEPlugin& { return *plugin; })
        .Operation("OpenIME", &LuaIMEPlugin::OpenIME, "Shows the soft keyboard")
        .Operation("CloseIME", &LuaIMEPlugin::CloseIME, "Hides the soft keyboard")
        .Operation("IsActiveToShow", &LuaIMEPlugin::IsActiveToShow,
                   "Whether the soft keyboard is shown")
        .Operation("AddListener", &LuaIMEPlugin::AddListener,
                   {"Adds a listener table (the same table twice is one listener)", {"view"}})
        .Operation("RemoveListener", &LuaIMEPlugin::RemoveListener,
                   {"Removes a listener table", {"view"}});
}

// The handlers are Lua functions, called in the frame in which the phone's message arrives; a
// new request of a kind replaces the handler of the last.
void BindNativeTools(engine::LuaRuntime& runtime) {
    LuaClass<NativeTools>(runtime, "NativeTools",
                          "Device services of the phone's native side; the answers that take "
                          "time come to the handler of the request in a later frame",
                          NativeTools::Instance)
        .Operation("CopyTextToClipboard", &NativeTools::CopyTextToClipboard,
                   {"Puts the text on the clipboard", {"text"}})
        .Operation(
            "GetTextFromClipboard",
            [](const std::optional<std::string>& text) {
                return NativeTools::Instance().GetTextFromClipboard(text.value_or(""));
            },
            {"The clipboard's text (the argument is not used and may be left out)", {"text"}})
        .Operation("GetLanguageEnv", &NativeTools::GetLanguageEnv,
                   "The device's language as the phone spells it (\"zh\", \"en\")")
        .Operation("GetLocalAreaName", &NativeTools::GetLocalAreaName,
                   "The device's area as the phone spells it (\"CN\", \"US\")")
        .Operation("GetPicture", &NativeTools::GetPicture,
                   {"Asks the user for a picture of w by h pixels; cb(path) gets the file",
                    {"w", "h", "cb(path)"}})
        .Operation("OpenPowerListener", &NativeTools::OpenPowerListener,
                   {"Starts the battery listener; cb(power, status) gets each report",
                    {"cb(power, status)"}})
        .Operation(
            "OpenSemaphoreListener", &NativeTools::OpenSemaphoreListener,
            {"Starts the signal listener; cb(type, level) gets each report", {"cb(type, level)"}})
        .Operation("IsIpv6", &NativeTools::IsIpv6, "Whether the network is IPv6 only: false")
        .Operation("GetIPV6", &NativeTools::GetIPV6,
                   {"The address to reach a host by: the host as given", {"mHost"}});
}

}  // namespace

void BindDevice(engine::LuaRuntime& runtime) {
    BindNativeTools(runtime);
    BindIMEPlugin(runtime);
}

}  // namespace tavelo::game_api
