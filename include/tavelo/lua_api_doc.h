#pragma once
// The game logic's API as its declarations describe it (engine/lua_binding.h records every
// class, operation and field there), and the texts made from it: the reference page, the Lua
// language server's definition file and the Lua linter's configuration. Types are spelt as the
// language server reads them: integer, number, boolean, string, T? for an optional value, T[]
// for an array, fun(...) for a function, tavelo.Name for a record; a result of several values
// is a list "integer, string".
#include <deque>
#include <string>
#include <vector>

namespace tavelo::engine {

struct LuaParamDoc {
    std::string name;
    std::string type;
};

struct LuaMemberDoc {
    std::string name;
    std::string description;
    bool operation = false;
    std::vector<LuaParamDoc> params;  // an operation's arguments
    std::string type;                 // an operation's results ("" for none), a field's value
    bool writable = false;            // a field that the game logic may assign
};

struct LuaClassDoc {
    std::string fullName;  // "tavelo.Utility"; "tavelo" for the module's own functions
    std::string description;
    std::vector<LuaMemberDoc> members;  // in declaration order; an overload is a second entry
    // The shape of a table that operations take and give (its members are its fields), not a
    // table of the module.
    bool record = false;
};

// The values of a list of types: "integer, fun(a: integer, b: string)" is "integer" and
// "fun(a: integer, b: string)"; "" is none.
std::vector<std::string> SplitLuaTypes(const std::string& types);

class LuaApiDoc {
public:
    // The class of that name, added (empty) when it is new; references stay valid.
    LuaClassDoc& Class(const std::string& fullName);
    const std::deque<LuaClassDoc>& classes() const { return classes_; }

    // "tavelo.X" and "tavelo.X.name" for each class and member that has no description.
    std::vector<std::string> Undescribed() const;

    // docs/lua-api.md: the reference grouped by class.
    std::string Markdown() const;
    // The language server's definition file (---@meta), which returns the module.
    std::string Definitions() const;
    // A configuration of luacheck (.luacheckrc) that knows the module's members, which of its
    // fields the game logic may assign, and the game logic's own global QX.
    std::string LuacheckConfig() const;

private:
    std::deque<LuaClassDoc> classes_;
};

}  // namespace tavelo::engine
