#pragma once
// Declared bindings of the module `tavelo`: a class table tavelo.<Name> whose operations and
// fields are C++ functions and variables, their arguments and results converted by C++ type.
//
//   LuaClass<Facade>(runtime, "Facade", "The facade of the scene", CurrentFacade)
//       .Operation("Start", &Facade::Start, {"Starts it", {"mode"}})
//       .Field("name", &Facade::name, &Facade::set_name, "Its name")
//       .Field("OnDone", &Facade::OnDone, "Called when done");  // a std::function member
//
// The game logic then calls tavelo.Facade.Start(...), reads and writes tavelo.Facade.name and
// assigns tavelo.Facade.OnDone = function(...) end (nil empties the slot). Reading a name that
// the class lacks gives nil, as for any table; assigning one is an error naming it, as is
// assigning a read-only field, an operation or a nested class.
//
// Every declaration carries a one-line description and an operation the names of its
// arguments (arg1, arg2, ... when it gives none); they go with the types into the runtime's
// API record (tavelo/lua_api_doc.h), from which the reference is written. A function's own
// parameters are named too: an argument "callback(code, message)", and for a field that holds
// a function, the names after its description:
//
//       .Operation("Save", &Facade::Save, {"Saves it", {"path", "callback(code, message)"}})
//       .Field("OnDone", &Facade::OnDone, {"Called when done", {"answer"}})
//
// An operation declared again under its name is an overload: a call takes the first form
// declared with as many arguments as given whose arguments convert, then the first with more
// (the rest nil).
//
// Conversions (LuaValue, which can be specialised for another type):
//   integers      Lua integers, or floats with an integral value, within the C++ type's range
//   floating      Lua numbers; a float reaches Lua as the double of its shortest decimal text
//                 (2.35f as 2.35, not 2.3499999046326), the number that C++ and C# print
//   bool          Lua booleans only: 0 and "" are no booleans
//   std::string   Lua strings, their bytes as they are (a number is taken as its text)
//   enumerations  their integer value
//   std::optional nil, or a missing argument, for no value
//   std::vector, std::pair   Lua arrays: { "a", "b" }, { { "q1", "a1" }, { "q2", "a2" } }
//                 (a vector is also pushed as one)
//   JSON (nlohmann::ordered_json)   JSON text with the keys in their order; an argument must
//                 be the text of a JSON object
//   std::function a Lua function, or nil for an empty one. It stays in the registry until the
//                 last copy of the std::function goes or the state closes. A slot reads back as
//                 its Lua function, nil when empty, true when C++ code filled it.
//
// Each LuaValue also names its Lua type, Type(), as the language server spells it; a function's
// takes the names of its parameters, Type(names).
//
// Errors: an argument that does not convert, or a C++ exception of a binding, is the Lua error
// "tavelo.Class.name: message". A Lua function called from C++ runs in a protected call on the
// state's main thread. When it returns nothing, its failure is one error line of the log naming
// it and the C++ caller goes on; when it returns a value, its failure (or a result that does not
// convert) reaches the C++ caller as RuntimeError naming it.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/log.h"
#include "engine/lua_support.h"
#include "tavelo/hot_update_runtime.h"
#include "tavelo/lua_api_doc.h"
#include "tavelo/lua_runtime.h"

namespace tavelo::engine {

// What a converted value came from: the state, to keep Lua functions in, and the name that a
// Lua function taken from there is known by in error lines.
struct LuaSource {
    std::weak_ptr<lua_State> state;
    std::string name;
};

// A Lua function that C++ holds, kept in the state's registry for as long as this object
// lives, or until the state closes.
class LuaFunction {
public:
    // Takes the function at `index` of L, a thread of `source.state`.
    LuaFunction(lua_State* L, int index, LuaSource source);
    ~LuaFunction();
    LuaFunction(const LuaFunction&) = delete;
    LuaFunction& operator=(const LuaFunction&) = delete;

    const LuaSource& source() const { return source_; }
    const std::string& name() const { return source_.name; }
    // Pushes the function onto L when L is a thread of its state; false otherwise.
    bool PushOnto(lua_State* L) const;

    // One call from C++: the state is held, and the stack put back, for as long as it lives.
    class Call {
    public:
        explicit Call(const LuaFunction& function);
        // No state: it has closed, and the function with it.
        lua_State* state() const { return state_.get(); }
        // Calls the function with the `nargs` values pushed since; the text of its error, if any.
        std::optional<std::string> Run(int nargs, int nresults);

    private:
        lua::State state_;
        std::optional<lua::StackGuard> guard_;
    };

private:
    LuaSource source_;
    int ref_;
};

// How a value of type T crosses between C++ and Lua: Read takes it from the stack (throwing
// std::invalid_argument "... expected, got ..." without raising a Lua error), Push pushes it
// and returns how many Lua values that made.
template <typename T, typename = void>
struct LuaValue;

namespace lua_binding {
// A callback of the game logic raised and nothing above it catches the error: the current
// player hears of it (Player::GameLogicFailed), or it is logged when there is none.
void GameLogicFailed(const std::string& error);

// An argument that does not convert, or too many of them: the call's form does not fit.
class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// "an integer expected, got string".
[[noreturn]] void Expected(lua_State* L, int index, const std::string& what);

// "fun(code: integer, message: string): string" of the parameters' types and the result's
// ("" for none). A type of several values ("integer, string") is as many parameters. `names`
// name them all, or none (arg1, arg2, ...); std::logic_error for another number.
std::string FunctionType(const std::vector<std::string>& types, const std::string& result,
                         const std::vector<std::string>& names);

// The Lua type of T, its function's parameters named by `names`; std::logic_error when T
// holds no function to name them of.
template <typename T>
std::string TypeOf(const std::vector<std::string>& names = {}) {
    if constexpr (requires { LuaValue<T>::Type(names); }) {
        return LuaValue<T>::Type(names);
    } else {
        if (!names.empty()) {
            throw std::logic_error("a " + LuaValue<T>::Type() + " has no parameters to name");
        }
        return LuaValue<T>::Type();
    }
}

// The double nearest to the shortest decimal text of `value`.
double ShortestDouble(float value);
}  // namespace lua_binding

template <>
struct LuaValue<bool> {
    static bool Read(lua_State* L, int index, const LuaSource&);
    static int Push(lua_State* L, bool value);
    static std::string Type() { return "boolean"; }
};

template <>
struct LuaValue<std::string> {
    static std::string Read(lua_State* L, int index, const LuaSource&);
    static int Push(lua_State* L, const std::string& value);
    static std::string Type() { return "string"; }
};

template <>
struct LuaValue<nlohmann::ordered_json> {
    static nlohmann::ordered_json Read(lua_State* L, int index, const LuaSource&);
    static int Push(lua_State* L, const nlohmann::ordered_json& value);
    static std::string Type() { return "string"; }  // JSON text
};

template <typename T>
struct LuaValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T Read(lua_State* L, int index, const LuaSource&) {
        int isInteger = 0;
        lua_Integer value =
            lua_type(L, index) == LUA_TNUMBER ? lua_tointegerx(L, index, &isInteger) : 0;
        if (isInteger == 0 || !std::in_range<T>(value)) {
            lua_binding::Expected(L, index,
                                  "an integer from " +
                                      std::to_string(std::numeric_limits<T>::min()) + " to " +
                                      std::to_string(std::numeric_limits<T>::max()));
        }
        return static_cast<T>(value);
    }
    static int Push(lua_State* L, T value) {
        lua_pushinteger(L, static_cast<lua_Integer>(value));
        return 1;
    }
    static std::string Type() { return "integer"; }
};

template <typename T>
struct LuaValue<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T Read(lua_State* L, int index, const LuaSource&) {
        if (lua_type(L, index) != LUA_TNUMBER) {
            lua_binding::Expected(L, index, "a number");
        }
        return static_cast<T>(lua_tonumber(L, index));
    }
    static int Push(lua_State* L, T value) {
        if constexpr (std::is_same_v<T, float>) {
            lua_pushnumber(L, lua_binding::ShortestDouble(value));
        } else {
            lua_pushnumber(L, static_cast<lua_Number>(value));
        }
        return 1;
    }
    static std::string Type() { return "number"; }
};

template <typename T>
struct LuaValue<T, std::enable_if_t<std::is_enum_v<T>>> {
    using Underlying = std::underlying_type_t<T>;
    static T Read(lua_State* L, int index, const LuaSource& source) {
        return static_cast<T>(LuaValue<Underlying>::Read(L, index, source));
    }
    static int Push(lua_State* L, T value) {
        return LuaValue<Underlying>::Push(L, static_cast<Underlying>(value));
    }
    static std::string Type() { return "integer"; }
};

template <typename T>
struct LuaValue<std::optional<T>> {
    static std::optional<T> Read(lua_State* L, int index, const LuaSource& source) {
        if (lua_isnoneornil(L, index)) {
            return std::nullopt;
        }
        return LuaValue<T>::Read(L, index, source);
    }
    static int Push(lua_State* L, const std::optional<T>& value) {
        if (!value) {
            lua_pushnil(L);
            return 1;
        }
        return LuaValue<T>::Push(L, *value);
    }
    static std::string Type(const std::vector<std::string>& names = {}) {
        std::string type = lua_binding::TypeOf<T>(names);
        return (type.starts_with("fun(") ? "(" + type + ")" : type) + "?";
    }
};

namespace lua_binding {
// Reads item `i` (from 1) of the array at `index` with `read`; "item i: ..." when it fails.
template <typename Read>
auto ReadItem(lua_State* L, int index, lua_Integer i, Read read) {
    if (!lua_checkstack(L, 1)) {
        throw std::invalid_argument("the Lua stack is full");
    }
    lua::StackGuard pop(L);
    lua_rawgeti(L, index, i);
    try {
        return read(lua_gettop(L));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("item " + std::to_string(i) + ": " + e.what());
    }
}
}  // namespace lua_binding

template <typename T>
struct LuaValue<std::vector<T>> {
    static std::vector<T> Read(lua_State* L, int index, const LuaSource& source) {
        if (!lua_istable(L, index)) {
            lua_binding::Expected(L, index, "an array");
        }
        index = lua_absindex(L, index);
        std::vector<T> items;
        lua_Integer size = static_cast<lua_Integer>(lua_rawlen(L, index));
        for (lua_Integer i = 1; i <= size; ++i) {
            items.push_back(lua_binding::ReadItem(
                L, index, i, [&](int item) { return LuaValue<T>::Read(L, item, source); }));
        }
        return items;
    }
    static int Push(lua_State* L, const std::vector<T>& items) {
        if (!lua_checkstack(L, 2)) {
            throw std::runtime_error("the Lua stack is full");
        }
        lua_createtable(L, static_cast<int>(items.size()), 0);
        lua_Integer i = 0;
        for (const T& item : items) {
            LuaValue<T>::Push(L, item);
            lua_rawseti(L, -2, ++i);
        }
        return 1;
    }
    static std::string Type() { return LuaValue<T>::Type() + "[]"; }
};

template <typename A, typename B>
struct LuaValue<std::pair<A, B>> {
    static std::pair<A, B> Read(lua_State* L, int index, const LuaSource& source) {
        if (!lua_istable(L, index) || lua_rawlen(L, index) != 2) {
            lua_binding::Expected(L, index, "a pair { first, second }");
        }
        index = lua_absindex(L, index);
        A first = lua_binding::ReadItem(
            L, index, 1, [&](int item) { return LuaValue<A>::Read(L, item, source); });
        B second = lua_binding::ReadItem(
            L, index, 2, [&](int item) { return LuaValue<B>::Read(L, item, source); });
        return {std::move(first), std::move(second)};
    }
    static std::string Type() {
        return "[" + LuaValue<A>::Type() + ", " + LuaValue<B>::Type() + "]";
    }
};

// The callable that a std::function holds for a Lua function.
template <typename R, typename... Args>
struct LuaCallback {
    std::shared_ptr<LuaFunction> function;

    R operator()(Args... args) const {
        if constexpr (std::is_void_v<R>) {
            try {
                Invoke(args...);
            } catch (const RuntimeError& e) {
                lua_binding::GameLogicFailed(e.what());
            } catch (const std::exception& e) {
                Log::Error(function->name() + ": " + e.what());
            }
        } else {
            return Invoke(args...);
        }
    }

private:
    R Invoke(const std::decay_t<Args>&... args) const {
        LuaFunction::Call call(*function);
        lua_State* L = call.state();
        if (L == nullptr) {
            throw RuntimeError(function->name() + ": the game logic's Lua state has closed");
        }
        int nargs = (0 + ... + LuaValue<std::decay_t<Args>>::Push(L, args));
        std::optional<std::string> error = call.Run(nargs, std::is_void_v<R> ? 0 : 1);
        if (error) {
            throw RuntimeError(function->name() + " failed: " + *error);
        }
        if constexpr (!std::is_void_v<R>) {
            try {
                return LuaValue<std::decay_t<R>>::Read(L, -1, function->source());
            } catch (const std::invalid_argument& e) {
                throw RuntimeError(function->name() + " returned no usable value: " + e.what());
            }
        }
    }
};

template <typename R, typename... Args>
struct LuaValue<std::function<R(Args...)>> {
    using Function = std::function<R(Args...)>;
    static Function Read(lua_State* L, int index, const LuaSource& source) {
        if (lua_isnoneornil(L, index)) {
            return {};
        }
        if (!lua_isfunction(L, index)) {
            lua_binding::Expected(L, index, "a function or nil");
        }
        return LuaCallback<R, Args...>{std::make_shared<LuaFunction>(L, index, source)};
    }
    static int Push(lua_State* L, const Function& value) {
        const auto* callback = value.template target<LuaCallback<R, Args...>>();
        if (callback != nullptr && callback->function->PushOnto(L)) {
            return 1;
        }
        if (value) {
            lua_pushboolean(L, 1);
        } else {
            lua_pushnil(L);
        }
        return 1;
    }
    static std::string Type(const std::vector<std::string>& names = {}) {
        std::string result;
        if constexpr (!std::is_void_v<R>) {
            result = LuaValue<std::decay_t<R>>::Type();
        }
        return lua_binding::FunctionType({LuaValue<std::decay_t<Args>>::Type()...}, result, names);
    }
};

// The arguments from this one to the last, of any types, as they stand on the stack: the last
// argument of an operation that takes a variable number. Valid while the call runs.
struct LuaRest {
    lua_State* L = nullptr;
    int first = 1;
    int last = 0;  // below `first` when there are none
};

template <>
struct LuaValue<LuaRest> {
    static LuaRest Read(lua_State* L, int index, const LuaSource&) {
        return LuaRest{L, index, lua_gettop(L)};
    }
    static std::string Type() { return "any"; }
};

template <typename... Args>
constexpr bool EndsWithRest() {
    if constexpr (sizeof...(Args) == 0) {
        return false;
    } else {
        using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<std::decay_t<Args>...>>;
        return std::is_same_v<Last, LuaRest>;
    }
}

// What a declaration says of itself: one line, and for an operation the names of its arguments
// ("callback(code, message)" for a function's), for a field that holds a function the names of
// its parameters.
struct LuaDoc {
    LuaDoc(const char* line) : text(line) {}             // NOLINT: a plain text is the common form
    LuaDoc(std::string line) : text(std::move(line)) {}  // NOLINT: a text made at binding
    LuaDoc(const char* line, std::vector<std::string> names)
        : text(line), params(std::move(names)) {}
    std::string text;
    std::vector<std::string> params;
};

// One member of a class table. An operation has `call` (which pushes its results and returns
// their number); a field has `get` (which pushes one value) and, when writable, `set` (which
// takes the value at an index).
struct LuaMember {
    std::string fullName;  // "tavelo.Class.name"
    std::function<int(lua_State*)> call;
    std::function<void(lua_State*)> get;
    std::function<void(lua_State*, int)> set;
};

// The part of a class table that does not depend on the C++ type behind it.
class LuaClassTable {
public:
    const std::string& fullName() const { return fullName_; }

protected:
    // Makes the class table tavelo.<name>, in place of one of that name.
    LuaClassTable(LuaRuntime& runtime, const std::string& name, const LuaDoc& doc);
    // Makes the class table <parent>.<name>.
    LuaClassTable(const LuaClassTable& parent, const std::string& name, const LuaDoc& doc);
    ~LuaClassTable();
    LuaClassTable(LuaClassTable&&) noexcept;
    LuaClassTable(const LuaClassTable&) = delete;
    LuaClassTable& operator=(const LuaClassTable&) = delete;

    // One form of the operation doc.name, which takes `arity` arguments.
    void AddOperation(LuaMemberDoc doc, std::size_t arity, std::function<int(lua_State*)> call);
    void AddField(LuaMemberDoc doc, std::function<void(lua_State*)> get,
                  std::function<void(lua_State*, int)> set);
    LuaSource SourceOf(const std::string& member) const;

    // The record of an operation R(Args...); std::logic_error when `doc` names another number
    // of arguments, or names the parameters of one that is no function.
    template <typename R, typename... Args>
    LuaMemberDoc OperationDoc(const std::string& name, const LuaDoc& doc) const {
        CheckParamNames(name, doc, sizeof...(Args));
        LuaMemberDoc member{name, doc.text, true, {}, "", false};
        if constexpr (!std::is_void_v<R>) {
            member.type = LuaValue<std::decay_t<R>>::Type();
        }
        if constexpr (sizeof...(Args) > 0) {
            std::size_t i = 0;
            auto param = [&]<typename A>() {
                const auto split = SplitParamName(doc, i++);
                return LuaParamDoc{
                    split.first, Named([&] { return lua_binding::TypeOf<A>(split.second); }, name)};
            };
            member.params = {param.template operator()<std::decay_t<Args>>()...};
        }
        if constexpr (EndsWithRest<Args...>()) {
            member.params.back().name = "...";
        }
        return member;
    }
    // The Lua type of a field of type V, its function's parameters named by `doc`.
    template <typename V>
    std::string FieldType(const std::string& name, const LuaDoc& doc) const {
        return Named([&] { return lua_binding::TypeOf<V>(doc.params); }, name);
    }

    // Reads the arguments as Args..., calls `function` with them and pushes its result.
    template <typename R, typename... Args>
    static int CallWith(lua_State* L, const LuaSource& source,
                        const std::function<R(Args...)>& function) {
        return CallWith(L, source, function, std::index_sequence_for<Args...>{});
    }

private:
    struct Form {
        std::size_t arity;
        std::string signature;  // "(str, key)"
        std::function<int(lua_State*)> call;
    };
    using Forms = std::vector<Form>;

    template <typename R, typename... Args, std::size_t... I>
    static int CallWith(lua_State* L, const LuaSource& source,
                        const std::function<R(Args...)>& function, std::index_sequence<I...>) {
        if constexpr (!EndsWithRest<Args...>()) {
            CheckArgumentCount(L, sizeof...(Args));
        }
        std::tuple<std::decay_t<Args>...> args{ReadArgument<Args>(L, I + 1, source)...};
        if constexpr (std::is_void_v<R>) {
            std::apply(function, args);
            return 0;
        } else {
            return LuaValue<std::decay_t<R>>::Push(L, std::apply(function, args));
        }
    }

    template <typename A>
    static std::decay_t<A> ReadArgument(lua_State* L, int index, const LuaSource& source) {
        try {
            return LuaValue<std::decay_t<A>>::Read(L, index, source);
        } catch (const std::invalid_argument& e) {
            throw lua_binding::ArgumentError("argument " + std::to_string(index) + ": " + e.what());
        }
    }
    static void CheckArgumentCount(lua_State* L, std::size_t expected);
    void CheckParamNames(const std::string& name, const LuaDoc& doc, std::size_t arity) const;
    // Argument i's name ("arg1" when `doc` names none) and its function's parameter names:
    // "callback(code, message)" is "callback" and { "code", "message" }.
    static std::pair<std::string, std::vector<std::string>> SplitParamName(const LuaDoc& doc,
                                                                           std::size_t i);
    // The type that `type` gives, a std::logic_error of it naming the member.
    template <typename Type>
    std::string Named(Type type, const std::string& name) const {
        try {
            return type();
        } catch (const std::logic_error& e) {
            throw std::logic_error(fullName_ + "." + name + ": " + e.what());
        }
    }
    static int CallForms(lua_State* L, const Forms& forms);
    void Install(const std::string& name, LuaMember member, bool operation);
    LuaMemberDoc& Record(LuaMemberDoc doc);

    lua::State state_;
    std::unique_ptr<lua::LuaRef> members_;
    std::string fullName_;
    LuaApiDoc* api_;
    std::map<std::string, std::shared_ptr<Forms>> operations_;
};

// A class table whose members reach the object that `instance` returns (which throws when there
// is none), or static members only when T is void.
template <typename T = void>
class LuaClass : public LuaClassTable {
public:
    using Instance = std::function<std::add_lvalue_reference_t<T>()>;  // nothing for void

    LuaClass(LuaRuntime& runtime, const std::string& name, const LuaDoc& doc,
             Instance instance = {})
        : LuaClassTable(runtime, name, doc), instance_(std::move(instance)) {}

    // A static function or any other callable.
    template <typename F>
    requires(!std::is_member_pointer_v<F>) LuaClass& Operation(const std::string& name, F function,
                                                               const LuaDoc& doc) {
        return Bind(name, std::function(std::move(function)), doc);
    }
    // A member function of T (or of a base of T), called on the instance.
    template <typename R, typename C, typename... Args>
    LuaClass& Operation(const std::string& name, R (C::*method)(Args...), const LuaDoc& doc) {
        return Bind(name, std::function<R(Args...)>([instance = instance_, method](Args... args) {
                        return (instance().*method)(std::forward<Args>(args)...);
                    }),
                    doc);
    }
    template <typename R, typename C, typename... Args>
    LuaClass& Operation(const std::string& name, R (C::*method)(Args...) const, const LuaDoc& doc) {
        return Bind(name, std::function<R(Args...)>([instance = instance_, method](Args... args) {
                        return (instance().*method)(std::forward<Args>(args)...);
                    }),
                    doc);
    }

    // A static variable; read-only when it is const.
    template <typename V>
    LuaClass& Field(const std::string& name, V* variable, const LuaDoc& doc) {
        using Value = std::remove_const_t<V>;
        std::function<void(const Value&)> set;
        if constexpr (!std::is_const_v<V>) {
            set = [variable](const Value& value) { *variable = value; };
        }
        return Bind<Value>(
            name, [variable]() -> const Value& { return *variable; }, set, doc);
    }
    // A data member of the instance, such as a callback slot.
    template <typename V, typename C>
    LuaClass& Field(const std::string& name, V C::*member, const LuaDoc& doc) {
        return Bind<V>(
            name, [instance = instance_, member]() -> const V& { return instance().*member; },
            [instance = instance_, member](const V& value) { instance().*member = value; }, doc);
    }
    // A read-only value computed by a static function.
    template <typename R>
    LuaClass& Field(const std::string& name, R (*get)(), const LuaDoc& doc) {
        return Bind<std::decay_t<R>>(name, get, {}, doc);
    }
    // A value read (and, with `set`, written) through member functions of the instance.
    template <typename R, typename C>
    LuaClass& Field(const std::string& name, R (C::*get)() const, const LuaDoc& doc) {
        return Bind<std::decay_t<R>>(
            name, [instance = instance_, get]() -> R { return (instance().*get)(); }, {}, doc);
    }
    template <typename R, typename C, typename S>
    LuaClass& Field(const std::string& name, R (C::*get)() const, void (C::*set)(S),
                    const LuaDoc& doc) {
        using Value = std::decay_t<R>;
        return Bind<Value>(
            name, [instance = instance_, get]() -> R { return (instance().*get)(); },
            [instance = instance_, set](const Value& value) { (instance().*set)(value); }, doc);
    }
    // A value read and written through two callables of the game API's own.
    template <typename Get, typename Set>
    requires(!std::is_member_pointer_v<Get>) LuaClass& Field(const std::string& name, Get get,
                                                             Set set, const LuaDoc& doc) {
        using Value = std::decay_t<std::invoke_result_t<Get>>;
        return Bind<Value>(name, std::move(get), std::function<void(const Value&)>(set), doc);
    }
    // A fixed value, such as a member of an enumeration.
    template <typename V>
    LuaClass& Constant(const std::string& name, V value, const LuaDoc& doc) {
        return Bind<V>(
            name, [value]() { return value; }, {}, doc);
    }

    // A nested class table, <this class>.<name>, whose members reach the object `instance`
    // returns.
    template <typename U>
    LuaClass<U> Class(const std::string& name, const LuaDoc& doc,
                      typename LuaClass<U>::Instance instance = {}) {
        return LuaClass<U>(*this, name, doc, std::move(instance));
    }

private:
    template <typename>
    friend class LuaClass;

    LuaClass(const LuaClassTable& parent, const std::string& name, const LuaDoc& doc,
             Instance instance)
        : LuaClassTable(parent, name, doc), instance_(std::move(instance)) {}

    template <typename R, typename... Args>
    LuaClass& Bind(const std::string& name, std::function<R(Args...)> function, const LuaDoc& doc) {
        AddOperation(OperationDoc<R, Args...>(name, doc), sizeof...(Args),
                     [source = SourceOf(name), function = std::move(function)](lua_State* L) {
                         return CallWith(L, source, function);
                     });
        return *this;
    }

    template <typename Value, typename Get>
    LuaClass& Bind(const std::string& name, Get get, std::function<void(const Value&)> set,
                   const LuaDoc& doc) {
        std::function<void(lua_State*, int)> setField;
        if (set) {
            setField = [source = SourceOf(name), set = std::move(set)](lua_State* L, int index) {
                set(LuaValue<Value>::Read(L, index, source));
            };
        }
        LuaMemberDoc member{name, doc.text, false, {}, FieldType<Value>(name, doc), bool(setField)};
        AddField(
            std::move(member),
            [get = std::move(get)](lua_State* L) { LuaValue<Value>::Push(L, get()); },
            std::move(setField));
        return *this;
    }

    Instance instance_;
};

// The shape of a table that operations take and give (tavelo.DateTime), recorded for the
// reference and the definitions under its name: the module has no table of that name, and the
// table's conversion is the LuaValue whose Type() names the record.
class LuaRecord {
public:
    LuaRecord(LuaRuntime& runtime, const std::string& name, const LuaDoc& doc);

    // A member of the table, of the Lua type of V.
    template <typename V>
    LuaRecord& Field(const std::string& name, const LuaDoc& doc) {
        return Add(
            LuaMemberDoc{name, doc.text, false, {}, lua_binding::TypeOf<V>(doc.params), true});
    }

private:
    LuaRecord& Add(LuaMemberDoc member);

    LuaApiDoc* api_;
    std::string fullName_;
};

}  // namespace tavelo::engine
