/*
 * Binds C++ operations and fields to class tables in the Lua module `tavelo`, and records their
 * documentation as they are installed. A LuaClassTable makes an empty class table whose metatable
 * looks names up in a separate members table; AddOperation and AddField first record the member in
 * the API document, then Install moves it into a userdata there. Accesses from Lua arrive in
 * CallMember, IndexClass or AssignClass, and the LuaValue conversions check and translate the
 * values. LuaFunction goes the other way: it keeps a Lua function in the registry for C++ to call,
 * holding the state only weakly.
 */
#include "engine/lua_binding.h"

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json_text.h"
#include "engine/player.h"

namespace tavelo::engine {
namespace {

constexpr const char* kMemberType = "tavelo.LuaMember";

int DestroyMember(lua_State* L) {
    // Lua frees the userdata's memory itself, so only the destructor runs here, not delete.
    std::destroy_at(static_cast<LuaMember*>(lua_touserdata(L, 1)));
    return 0;
}

// An operation; its member is upvalue 1.
int CallMember(lua_State* L) {
    auto* member = static_cast<LuaMember*>(lua_touserdata(L, lua_upvalueindex(1)));
    return lua::Guarded(L, member->fullName.c_str(), [&] { return member->call(L); });
}

// __index of a class table (table, key); the members table is upvalue 1. An operation or a
// nested class is there as it is; a field is a member to read.
int IndexClass(lua_State* L) {
    lua_pushvalue(L, 2);
    // A name nobody defined comes back as nil, so reading an unknown field gives nil, while
    // assigning one is an error in AssignClass. Raw access keeps the lookup from running any
    // metamethod.
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TUSERDATA) {
        return 1;
    }
    auto* member = static_cast<LuaMember*>(lua_touserdata(L, -1));
    return lua::Guarded(L, member->fullName.c_str(), [&] {
        member->get(L);
        return 1;
    });
}

// __newindex of a class table (table, key, value); the members table is upvalue 1, the class's
// full name upvalue 2. Only a writable field takes a value.
int AssignClass(lua_State* L) {
    lua_pushvalue(L, 2);
    int kind = lua_rawget(L, lua_upvalueindex(1));
    if (kind == LUA_TUSERDATA) {
        auto* member = static_cast<LuaMember*>(lua_touserdata(L, -1));
        if (!member->set) {
            return luaL_error(L, "%s is read-only", member->fullName.c_str());
        }
        return lua::Guarded(L, member->fullName.c_str(), [&] {
            member->set(L, 3);
            return 0;
        });
    }
    const char* className = lua_tostring(L, lua_upvalueindex(2));
    // Turns a key of any type into text, so that assigning to the key `true` gets a readable error
    // too. `kind` was taken before and still tells an unknown name from an operation or nested
    // class that exists.
    const char* key = luaL_tolstring(L, 2, nullptr);
    if (kind == LUA_TNIL) {
        return luaL_error(L, "%s has no field %s", className, key);
    }
    return luaL_error(L, "%s.%s cannot be assigned", className, key);
}

// Arguments: the table to hold the class, its name there, the class's full name. Makes the
// class table with an empty members table and returns the members table.
int MakeClassTable(lua_State* L) {
    lua_newtable(L);  // 4: the class table, empty so that every access reaches its metatable
    lua_newtable(L);  // 5: the members
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, 5);
    lua_pushcclosure(L, IndexClass, 1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, 5);
    lua_pushvalue(L, 3);
    lua_pushcclosure(L, AssignClass, 2);
    lua_setfield(L, -2, "__newindex");
    // With __metatable set, getmetatable gives a script false and setmetatable raises an error, so
    // a script cannot swap the two functions above through them.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, 4);
    // For a nested class the table at 1 is the parent's members table, where IndexClass finds it.
    // After the raw set the members table at 5 is on top again and is what gets returned.
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 4);
    lua_rawset(L, 1);
    return 1;
}

// Arguments: the members table, the member's name, a pointer to the member to move in, and
// whether it is an operation (kept as a function) or a field (kept as the member itself).
int InstallMember(lua_State* L) {
    auto* from = static_cast<LuaMember*>(lua_touserdata(L, 3));
    bool operation = lua_toboolean(L, 4) != 0;
    void* slot = lua_newuserdatauv(L, sizeof(LuaMember), 0);
    if (luaL_newmetatable(L, kMemberType)) {
        lua_pushcfunction(L, DestroyMember);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    // The member is moved only now, after the userdata and its metatable exist: an allocation
    // error before this point leaves the caller's member untouched. From here on __gc destroys the
    // moved one, also when making the closure fails.
    new (slot) LuaMember(std::move(*from));
    if (operation) {
        lua_pushcclosure(L, CallMember, 1);
    }
    lua_pushvalue(L, 2);
    lua_insert(L, -2);
    lua_rawset(L, 1);
    return 0;
}

}  // namespace

namespace lua_binding {

void Expected(lua_State* L, int index, const std::string& what) {
    throw lua_binding::ArgumentError(what + " expected, got " + luaL_typename(L, index));
}

std::string FunctionType(const std::vector<std::string>& types, const std::string& result,
                         const std::vector<std::string>& names) {
    // One entry of `types` may stand for several Lua values, so the names are counted against the
    // split list. Types "integer" and "string, number" with result "boolean" and no names give
    // "fun(arg1: integer, arg2: string, arg3: number): boolean".
    std::vector<std::string> params;
    for (const std::string& type : types) {
        for (std::string& value : SplitLuaTypes(type)) {
            params.push_back(std::move(value));
        }
    }
    if (!names.empty() && names.size() != params.size()) {
        throw std::logic_error("names " + std::to_string(names.size()) +
                               " parameters of a function that takes " +
                               std::to_string(params.size()));
    }
    std::string list;
    for (std::size_t i = 0; i < params.size(); ++i) {
        list += (i == 0 ? "" : ", ") + (names.empty() ? "arg" + std::to_string(i + 1) : names[i]) +
                ": " + params[i];
    }
    return "fun(" + list + ")" + (result.empty() ? "" : ": " + result);
}

// Gives the double nearest to the float's shortest decimal form. Widening 0.1f directly gives
// about 0.10000000149; writing it as "0.1" and reading that back gives the double 0.1.
double ShortestDouble(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double shortest = 0;
    std::from_chars(text, end, shortest);
    return shortest;
}

}  // namespace lua_binding

LuaFunction::LuaFunction(lua_State* L, int index, LuaSource source) : source_(std::move(source)) {
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaFunction::~LuaFunction() {
    if (lua::State state = source_.state.lock()) {
        luaL_unref(state.get(), LUA_REGISTRYINDEX, ref_);
    }
}

bool LuaFunction::PushOnto(lua_State* L) const {
    lua::State state = source_.state.lock();
    if (!state) {
        return false;
    }
    // `ref_` means something only in the registry of its own state. L may be a coroutine, so the
    // main threads are compared, not L itself; on a mismatch nothing is left on the stack.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    bool ours = lua_tothread(L, -1) == state.get();
    lua_pop(L, 1);
    if (ours) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    }
    return ours;
}

void lua_binding::GameLogicFailed(const std::string& error) {
    if (Player::HasCurrent()) {
        Player::Current().GameLogicFailed(error);
    } else {
        Log::Error(error);
    }
}

// The main thread runs the call also when a coroutine is running (a binding that calls back at
// once): its stack is only added to and put back.
LuaFunction::Call::Call(const LuaFunction& function) : state_(function.source_.state.lock()) {
    if (!state_) {
        // The call stays empty when the state is gone; Run must not be called on it, since it uses
        // the state unchecked.
        return;
    }
    lua_State* L = state_.get();
    guard_.emplace(L);
    if (!lua_checkstack(L, LUA_MINSTACK)) {
        throw RuntimeError(function.name() + ": the Lua stack is full");
    }
    lua_pushcfunction(L, lua::ErrorText);
    lua_rawgeti(L, LUA_REGISTRYINDEX, function.ref_);
}

std::optional<std::string> LuaFunction::Call::Run(int nargs, int nresults) {
    lua_State* L = state_.get();
    // The constructor put the handler just below the function. Handler, function and two arguments
    // on an otherwise empty stack make the top 4, and 4 - 2 - 1 = 1 is the handler.
    int handler = lua_gettop(L) - nargs - 1;
    if (lua_pcall(L, nargs, nresults, handler) == LUA_OK) {
        return std::nullopt;
    }
    const char* text = lua_tostring(L, -1);
    return text != nullptr ? text : "unknown Lua error";
}

bool LuaValue<bool>::Read(lua_State* L, int index, const LuaSource&) {
    // lua_toboolean would take any value, counting 0 as true and nil as false, so the type is
    // checked first.
    if (lua_type(L, index) != LUA_TBOOLEAN) {
        lua_binding::Expected(L, index, "a boolean");
    }
    return lua_toboolean(L, index) != 0;
}

int LuaValue<bool>::Push(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

std::string LuaValue<std::string>::Read(lua_State* L, int index, const LuaSource&) {
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        lua_binding::Expected(L, index, "a text");
    }
    std::size_t size = 0;
    // The size is taken along because a Lua string may hold zero bytes. A number is turned into a
    // string in its stack slot.
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
}

int LuaValue<std::string>::Push(lua_State* L, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

nlohmann::ordered_json LuaValue<nlohmann::ordered_json>::Read(lua_State* L, int index,
                                                              const LuaSource&) {
    if (lua_type(L, index) != LUA_TSTRING) {
        lua_binding::Expected(L, index, "the text of a JSON object");
    }
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    nlohmann::ordered_json json;
    try {
        json = ParseJsonOrThrow<nlohmann::ordered_json>({text, size});
    } catch (const std::exception& e) {
        // Not an ArgumentError: CallForms catches only that type, so a text that is bad JSON ends
        // the call with this message and no other overload is tried.
        throw std::invalid_argument(std::string("the text of a JSON object expected: ") + e.what());
    }
    if (!json.is_object()) {
        throw std::invalid_argument(std::string("the text of a JSON object expected, got a ") +
                                    json.type_name());
    }
    return json;
}

int LuaValue<nlohmann::ordered_json>::Push(lua_State* L, const nlohmann::ordered_json& value) {
    std::string text = value.dump();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

LuaClassTable::LuaClassTable(LuaRuntime& runtime, const std::string& name, const LuaDoc& doc)
    : state_(runtime.state_), fullName_("tavelo." + name), api_(&runtime.api_) {
    lua_State* L = state_.get();
    lua::StackGuard guard(L);
    lua_pushcfunction(L, MakeClassTable);
    // The module must already stand in package.loaded as "tavelo". The loaded table is then
    // removed from under it, leaving the function and exactly the three arguments MakeClassTable
    // reads.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, "tavelo");
    lua_remove(L, -2);
    lua_pushstring(L, name.c_str());
    lua_pushstring(L, fullName_.c_str());
    lua::Call(L, 3, 1);
    members_ = std::make_unique<lua::LuaRef>(state_);
    api_->Class(fullName_) = LuaClassDoc{fullName_, doc.text, {}};
}

LuaClassTable::LuaClassTable(const LuaClassTable& parent, const std::string& name,
                             const LuaDoc& doc)
    : state_(parent.state_), fullName_(parent.fullName_ + "." + name), api_(parent.api_) {
    lua_State* L = state_.get();
    lua::StackGuard guard(L);
    lua_pushcfunction(L, MakeClassTable);
    // The nested class goes into the parent's members table, because the parent's own class table
    // has to stay empty.
    parent.members_->Push();
    lua_pushstring(L, name.c_str());
    lua_pushstring(L, fullName_.c_str());
    lua::Call(L, 3, 1);
    members_ = std::make_unique<lua::LuaRef>(state_);
    api_->Class(fullName_) = LuaClassDoc{fullName_, doc.text, {}};
}

LuaClassTable::~LuaClassTable() = default;
LuaClassTable::LuaClassTable(LuaClassTable&&) noexcept = default;

void LuaClassTable::AddOperation(LuaMemberDoc doc, std::size_t arity,
                                 std::function<int(lua_State*)> call) {
    std::string signature = "(";
    for (const LuaParamDoc& param : doc.params) {
        signature += (signature.size() > 1 ? ", " : "") + param.name;
    }
    signature += ")";
    const std::string name = Record(std::move(doc)).name;
    auto& forms = operations_[name];
    if (forms) {  // an overload: the operation installed first dispatches to it too
        forms->push_back(Form{arity, signature, std::move(call)});
        return;
    }
    // The closure shares the list with operations_, so forms added later reach the function
    // already installed, and the list can outlive this object.
    forms = std::make_shared<Forms>(Forms{Form{arity, signature, std::move(call)}});
    Install(name,
            LuaMember{fullName_ + "." + name,
                      [forms = forms](lua_State* L) { return CallForms(L, *forms); },
                      {},
                      {}},
            true);
}

void LuaClassTable::AddField(LuaMemberDoc doc, std::function<void(lua_State*)> get,
                             std::function<void(lua_State*, int)> set) {
    const std::string name = Record(std::move(doc)).name;
    Install(name, LuaMember{fullName_ + "." + name, {}, std::move(get), std::move(set)}, false);
}

LuaMemberDoc& LuaClassTable::Record(LuaMemberDoc doc) {
    return api_->Class(fullName_).members.emplace_back(std::move(doc));
}

// Forms with exactly the arguments given come first, then those that take more (the missing
// ones nil); the first whose arguments convert is called. When none does, the error says which
// forms there are and why the first with as many arguments refused them.
int LuaClassTable::CallForms(lua_State* L, const Forms& forms) {
    if (forms.size() == 1) {
        return forms.front().call(L);
    }
    auto given = static_cast<std::size_t>(lua_gettop(L));
    std::string why;
    for (bool exact : {true, false}) {
        for (const Form& form : forms) {
            // With forms (a) and (a, b, c) and two arguments, the first pass matches neither; the
            // second skips (a) for taking fewer and calls (a, b, c) with c missing.
            if (exact ? form.arity != given : form.arity <= given) {
                continue;
            }
            try {
                // A form that refuses its arguments must do so before it changes anything, since
                // the next form may then run. Exceptions of other types leave at once.
                return form.call(L);
            } catch (const lua_binding::ArgumentError& e) {
                if (exact && why.empty()) {
                    why = "; " + form.signature + ": " + e.what();
                }
            }
        }
    }
    std::string taken;
    for (const Form& form : forms) {
        taken += (taken.empty() ? "" : " or ") + form.signature;
    }
    throw lua_binding::ArgumentError(
        "takes " + taken +
        (why.empty() ? ", not " + std::to_string(given) + " argument" + (given == 1 ? "" : "s")
                     : why));
}

void LuaClassTable::CheckParamNames(const std::string& name, const LuaDoc& doc,
                                    std::size_t arity) const {
    // No names at all is allowed, and SplitParamName then makes up arg1, arg2 and so on.
    if (!doc.params.empty() && doc.params.size() != arity) {
        throw std::logic_error(fullName_ + "." + name + " names " +
                               std::to_string(doc.params.size()) + " arguments but takes " +
                               std::to_string(arity));
    }
}

std::pair<std::string, std::vector<std::string>> LuaClassTable::SplitParamName(const LuaDoc& doc,
                                                                               std::size_t i) {
    if (doc.params.empty()) {
        return {"arg" + std::to_string(i + 1), {}};
    }
    const std::string& param = doc.params.at(i);
    const std::size_t open = param.find('(');
    if (open == std::string::npos || !param.ends_with(")")) {
        return {param, {}};
    }
    std::vector<std::string> names;
    std::string_view list(param);
    // "callback(text, n)" has its bracket at position 8 and is 17 characters long, so the 17 - 8 -
    // 2 = 7 characters from 9 on give "text, n", and the loop yields "text" and "n".
    list = list.substr(open + 1, list.size() - open - 2);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        names.emplace_back(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (list.starts_with(' ')) {
            list.remove_prefix(1);
        }
    }
    return {param.substr(0, open), std::move(names)};
}

void LuaClassTable::Install(const std::string& name, LuaMember member, bool operation) {
    lua_State* L = state_.get();
    lua::StackGuard guard(L);
    lua_pushcfunction(L, InstallMember);
    members_->Push();
    lua_pushstring(L, name.c_str());
    // InstallMember moves the member out of this frame while Call runs, so the pointer is not
    // needed after it.
    lua_pushlightuserdata(L, &member);
    lua_pushboolean(L, operation ? 1 : 0);
    lua::Call(L, 4, 0);
}

LuaSource LuaClassTable::SourceOf(const std::string& member) const {
    return LuaSource{state_, fullName_ + "." + member};
}

void LuaClassTable::CheckArgumentCount(lua_State* L, std::size_t expected) {
    auto given = static_cast<std::size_t>(lua_gettop(L));
    // Only too many arguments are refused here; a missing one is left to the conversion of that
    // argument.
    if (given > expected) {
        throw lua_binding::ArgumentError("takes " + std::to_string(expected) + " argument" +
                                         (expected == 1 ? "" : "s") + ", got " +
                                         std::to_string(given));
    }
}

LuaRecord::LuaRecord(LuaRuntime& runtime, const std::string& name, const LuaDoc& doc)
    : api_(&runtime.api_), fullName_("tavelo." + name) {
    // A record exists in the documentation only: no Lua table is made, and the mark `true` keeps
    // Definitions from writing one.
    api_->Class(fullName_) = LuaClassDoc{fullName_, doc.text, {}, true};
}

LuaRecord& LuaRecord::Add(LuaMemberDoc member) {
    api_->Class(fullName_).members.push_back(std::move(member));
    return *this;
}

}  // namespace tavelo::engine
