/*
 * Converts JSON text to Lua values and back by recursion over the Lua stack. Decoding parses into
 * an order-keeping JSON value and pushes it piece by piece; encoding builds the same kind of value
 * from the Lua one and dumps it. Metatables mark tables as arrays or objects, and a weak registry
 * table holds the key lists of marked objects, filled by the decoder and by __newindex and read
 * back by the encoder. OpenJson must run before the rest, since it creates both metatables and
 * that registry table.
 */
#include "engine/lua_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <lua.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/json_text.h"
#include "engine/lua_support.h"

namespace tavelo::engine {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kObjectType = "tavelo.json.object";
constexpr const char* kArrayType = "tavelo.json.array";
// Registry key of the weak-keyed table: object table -> array of its keys in order.
constexpr const char* kKeyOrder = "tavelo.json.keyorder";
// The same bound as on text from outside, so that what the game logic encodes can be read back.
constexpr int kMaxDepth = kMaxJsonDepth;

// Pushes the key order list of the table at `object`, or nil when it has none.
int PushKeyOrder(lua_State* L, int object) {
    lua_getfield(L, LUA_REGISTRYINDEX, kKeyOrder);
    // `object` must be an absolute index: the push above would shift a negative one.
    lua_pushvalue(L, object);
    int type = lua_rawget(L, -2);
    lua_remove(L, -2);
    return type;
}

// __newindex of an object (table, key, value): a new text key goes to the end of its order.
int AddKey(lua_State* L) {
    // Lua calls __newindex only for a key the table lacks, so overwriting a present key never gets
    // here. Setting an absent key to nil adds nothing to the order, and a key that isn't a string
    // is stored without a place in it.
    if (!lua_isnil(L, 3) && lua_type(L, 2) == LUA_TSTRING) {
        if (PushKeyOrder(L, 1) == LUA_TNIL) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_getfield(L, LUA_REGISTRYINDEX, kKeyOrder);
            lua_pushvalue(L, 1);
            lua_pushvalue(L, -3);
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }
        lua_Integer size = static_cast<lua_Integer>(lua_rawlen(L, -1));
        bool known = false;
        // A key that was removed and is now set again is still in the list; finding it here keeps
        // its first place. The scan makes each new key cost time in proportion to the list.
        for (lua_Integer i = 1; i <= size && !known; ++i) {
            lua_rawgeti(L, -1, i);
            known = lua_rawequal(L, -1, 2) != 0;
            lua_pop(L, 1);
        }
        if (!known) {
            lua_pushvalue(L, 2);
            lua_rawseti(L, -2, size + 1);
        }
        lua_pop(L, 1);
    }
    // Leaves key and value on top for the store, which must be raw: an ordinary set would call
    // this function again.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// Pushes a new empty object with room for `size` keys.
void PushObject(lua_State* L, int size) {
    lua_createtable(L, 0, size);
    luaL_setmetatable(L, kObjectType);
}

int NewObject(lua_State* L) {
    PushObject(L, 0);
    return 1;
}

void CheckRoom(lua_State* L, int depth) {
    // The outermost value has depth 0, so depth kMaxDepth still passes and kMaxDepth + 1 throws.
    if (depth > kMaxDepth) {
        throw std::invalid_argument("nesting deeper than " + std::to_string(kMaxDepth) +
                                    " levels (a table that contains itself?)");
    }
    // Six slots cover the fullest level, an object in PushJson: the table, the registry table, the
    // table's copy, the key list, a key and its copy. Nested values reserve their own.
    if (!lua_checkstack(L, 6)) {
        throw std::invalid_argument("the Lua stack is full");
    }
}

// Leaves exactly one new value on top of the stack, which the array and object cases rely on when
// they store a nested result.
void PushJson(lua_State* L, const Json& json, int depth) {
    CheckRoom(L, depth);
    switch (json.type()) {
        case Json::value_t::null:
            // A nil would remove the key from its table, so null needs a value of its own.
            lua_pushlightuserdata(L, nullptr);
            return;
        case Json::value_t::boolean:
            lua_pushboolean(L, json.get<bool>() ? 1 : 0);
            return;
        case Json::value_t::number_integer:
            lua_pushinteger(L, json.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned: {
            auto value = json.get<std::uint64_t>();
            // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a
            // float, as a cast to lua_Integer would turn it negative.
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<lua_Integer>::max())) {
                lua_pushinteger(L, static_cast<lua_Integer>(value));
            } else {
                lua_pushnumber(L, static_cast<lua_Number>(value));
            }
            return;
        }
        case Json::value_t::number_float:
            lua_pushnumber(L, json.get<double>());
            return;
        case Json::value_t::string: {
            const auto& text = json.get_ref<const std::string&>();
            lua_pushlstring(L, text.data(), text.size());
            return;
        }
        case Json::value_t::array: {
            lua_createtable(L, static_cast<int>(json.size()), 0);
            luaL_setmetatable(L, kArrayType);
            lua_Integer i = 0;
            for (const auto& item : json) {
                PushJson(L, item, depth + 1);
                lua_rawseti(L, -2, ++i);
            }
            return;
        }
        case Json::value_t::object: {
            PushObject(L, static_cast<int>(json.size()));
            int object = lua_gettop(L);
            lua_getfield(L, LUA_REGISTRYINDEX, kKeyOrder);
            lua_pushvalue(L, object);
            lua_createtable(L, static_cast<int>(json.size()), 0);
            int order = lua_gettop(L);
            lua_Integer i = 0;
            for (const auto& [key, value] : json.items()) {
                // One copy of the key goes into the list and the other waits under the value for
                // the raw store, which bypasses AddKey and its scan.
                lua_pushlstring(L, key.data(), key.size());
                lua_pushvalue(L, -1);
                lua_rawseti(L, order, ++i);
                PushJson(L, value, depth + 1);
                lua_rawset(L, object);
            }
            // The stack holds the object, the registry table, the object's copy and the list, so
            // this files the list under the object; the pop then leaves the object alone on top.
            lua_rawset(L, -3);
            lua_pop(L, 1);
            return;
        }
        default:
            throw std::invalid_argument(std::string("cannot decode a JSON ") + json.type_name());
    }
}

bool HasMetatable(lua_State* L, int index, const char* type) {
    // Without a metatable nothing is pushed, so this return needs no pop.
    if (!lua_getmetatable(L, index)) {
        return false;
    }
    luaL_getmetatable(L, type);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// ToJson and TableToJson call each other, one depth further for each nested table.
Json ToJson(lua_State* L, int index, int depth);

std::string KeyText(lua_State* L, int index) {
    // The check must precede lua_tolstring, which would turn a number key into a string in place
    // and break the lua_next walk in TableToJson.
    if (lua_type(L, index) != LUA_TSTRING) {
        throw std::invalid_argument(std::string("a JSON object's keys must be texts, not a ") +
                                    luaL_typename(L, index));
    }
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
}

// Adds the value of the text key `key` of the table at `table` to `object`, unless it is nil
// or already there.
void AddMember(lua_State* L, int table, const std::string& key, Json& object, int depth) {
    if (object.contains(key)) {
        return;
    }
    lua_pushlstring(L, key.data(), key.size());
    // A nil here is a key that stays in the order list after its removal from the table.
    if (lua_rawget(L, table) != LUA_TNIL) {
        object[key] = ToJson(L, lua_gettop(L), depth + 1);
    }
    lua_pop(L, 1);
}

Json TableToJson(lua_State* L, int table, int depth) {
    CheckRoom(L, depth);
    bool array = HasMetatable(L, table, kArrayType);
    bool object = HasMetatable(L, table, kObjectType);
    std::vector<std::string> keys;
    if (!array) {
        lua_Integer indices = 0;
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            // Drops the value and keeps the key, which lua_next needs for its next step.
            lua_pop(L, 1);
            if (lua_isinteger(L, -1) != 0 && lua_tointeger(L, -1) >= 1) {
                ++indices;
            } else {
                keys.push_back(KeyText(L, -1));
            }
        }
        // Keys 1, 2 and 4 count three indices while the raw length is 2 or 4, so the table is
        // refused. An object mark or a text key beside an index is refused too.
        if (indices > 0 && (object || !keys.empty() ||
                            static_cast<lua_Integer>(lua_rawlen(L, table)) != indices)) {
            throw std::invalid_argument(
                "a table is a JSON array when its keys are 1..n and an object when they are "
                "texts; this one is neither");
        }
        // An empty unmarked table has no indices and so falls through to the object branch.
        array = indices > 0;
    }
    if (array) {
        Json json = Json::array();
        lua_Integer size = static_cast<lua_Integer>(lua_rawlen(L, table));
        for (lua_Integer i = 1; i <= size; ++i) {
            lua_rawgeti(L, table, i);
            json.push_back(ToJson(L, lua_gettop(L), depth + 1));
            lua_pop(L, 1);
        }
        return json;
    }
    Json json = Json::object();
    if (object) {
        // The slot that PushKeyOrder is about to fill, with the list or with nil; either way one
        // pop clears it.
        int order = lua_gettop(L) + 1;
        if (PushKeyOrder(L, table) == LUA_TTABLE) {
            lua_Integer size = static_cast<lua_Integer>(lua_rawlen(L, order));
            for (lua_Integer i = 1; i <= size; ++i) {
                lua_rawgeti(L, order, i);
                std::string key = KeyText(L, -1);
                lua_pop(L, 1);
                AddMember(L, table, key, json, depth);
            }
        }
        lua_pop(L, 1);
    }
    // Keys that no order knows: set with rawset, or the table is a plain one.
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        AddMember(L, table, key, json, depth);
    }
    return json;
}

Json ToJson(lua_State* L, int index, int depth) {
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            return nullptr;
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) != 0;
        case LUA_TNUMBER: {
            // Asking for the subtype first keeps 1 and 1.0 apart and spares large integers the
            // rounding of a double.
            if (lua_isinteger(L, index)) {
                return static_cast<std::int64_t>(lua_tointeger(L, index));
            }
            double value = lua_tonumber(L, index);
            // The JSON library would otherwise write such a number as null.
            if (!std::isfinite(value)) {
                throw std::invalid_argument("JSON has no NaN or infinity");
            }
            return value;
        }
        case LUA_TSTRING: {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            return std::string(text, size);
        }
        case LUA_TLIGHTUSERDATA:
            if (lua_touserdata(L, index) == nullptr) {
                return nullptr;
            }
            break;
        case LUA_TTABLE:
            return TableToJson(L, lua_absindex(L, index), depth);
        default:
            break;
    }
    throw std::invalid_argument(std::string("cannot encode a ") + luaL_typename(L, index));
}

int Decode(lua_State* L) {
    std::size_t size = 0;
    // Checked outside Guarded, where no C++ object is alive yet if Lua raises an argument error.
    const char* text = luaL_checklstring(L, 1, &size);
    return lua::Guarded(L, "tavelo.json.decode", [&] {
        PushJson(L, ParseJsonOrThrow<Json>({text, size}), 0);
        return 1;
    });
}

int Encode(lua_State* L) {
    // Refuses a call with no argument, while an explicit nil is accepted and encodes as null.
    luaL_checkany(L, 1);
    return lua::Guarded(L, "tavelo.json.encode", [&] {
        // dump() throws on a string that isn't valid UTF-8.
        std::string text = ToJson(L, 1, 0).dump();
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    });
}

constexpr luaL_Reg kJsonModule[] = {
    {"decode", Decode},
    {"encode", Encode},
    {"object", NewObject},
    {nullptr, nullptr},
};

}  // namespace

int OpenJson(lua_State* L) {
    if (luaL_newmetatable(L, kObjectType)) {
        lua_pushcfunction(L, AddKey);
        lua_setfield(L, -2, "__newindex");
    }
    // This metatable stays empty, since its identity alone is the mark that HasMetatable compares.
    luaL_newmetatable(L, kArrayType);
    lua_pop(L, 2);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    // Weak keys let an object be collected together with its list; strong ones would keep every
    // decoded object alive in the registry.
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kKeyOrder);

    luaL_newlib(L, kJsonModule);
    lua_pushlightuserdata(L, nullptr);
    lua_setfield(L, -2, "null");
    return 1;
}

}  // namespace tavelo::engine
