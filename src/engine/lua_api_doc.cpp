// The API record of the game logic's bindings and the reference page, definition file and
// linter configuration written from it.
#include "tavelo/lua_api_doc.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace tavelo::engine {
namespace {

constexpr const char* kGenerated =
    "Written by `tavelo api` from the bindings' declarations; edit those, not this file.";

std::string ParamList(const LuaMemberDoc& member) {
    std::string list;
    for (const LuaParamDoc& param : member.params) {
        list += (list.empty() ? "" : ", ") + param.name + ": " + param.type;
    }
    return list;
}

// "Decrypt(str: string): string" as a signature line shows it.
std::string Signature(const LuaMemberDoc& member) {
    if (!member.operation) {
        return member.name + ": " + member.type;
    }
    std::string signature = member.name + "(" + ParamList(member) + ")";
    // An operation that returns nothing has an empty type, and its signature ends at the bracket.
    if (!member.type.empty()) {
        signature += ": " + member.type;
    }
    return signature;
}

// The classes directly under `parent` ("tavelo.NUVA" under "tavelo"), records left out.
std::vector<const LuaClassDoc*> Children(const std::deque<LuaClassDoc>& classes,
                                         const std::string& parent) {
    std::vector<const LuaClassDoc*> children;
    for (const LuaClassDoc& doc : classes) {
        // The dot in the prefix keeps "tavelo.NUVAX" from passing as a child of "tavelo.NUVA". A
        // further dot after the prefix marks a deeper level: under "tavelo" the prefix is 7
        // characters long, and "tavelo.NUVA.Sub" is left out for the dot at position 11.
        const std::string prefix = parent + ".";
        if (!doc.record && doc.fullName.starts_with(prefix) &&
            doc.fullName.find('.', prefix.size()) == std::string::npos) {
            children.push_back(&doc);
        }
    }
    return children;
}

// The luacheck field definitions of a class's members and nested classes, at `indent`. The
// value of a field is the game logic's to index (a text's methods, an array's items).
std::string LuacheckFields(const std::deque<LuaClassDoc>& classes, const LuaClassDoc& doc,
                           const std::string& indent) {
    std::string text;
    std::vector<std::string> done;
    for (const LuaMemberDoc& member : doc.members) {
        if (std::find(done.begin(), done.end(), member.name) != done.end()) {
            continue;  // an overload
        }
        done.push_back(member.name);
        // luacheck treats what stands under read_globals as read-only unless told otherwise, so
        // only a writable field needs read_only = false.
        text += indent + member.name + " = " +
                (member.operation  ? "{}"
                 : member.writable ? "{ read_only = false, other_fields = true }"
                                   : "{ other_fields = true }") +
                ",\n";
    }
    for (const LuaClassDoc* child : Children(classes, doc.fullName)) {
        // The parent's name and its dot are cut off: "tavelo.NUVA" under "tavelo" becomes "NUVA",
        // taken from position 7. The recursion ends because a child's name is one part longer than
        // its parent's and the list of classes is finite.
        text += indent + child->fullName.substr(doc.fullName.size() + 1) + " = {\n" + indent +
                "    fields = {\n" + LuacheckFields(classes, *child, indent + "        ") + indent +
                "    },\n" + indent + "},\n";
    }
    return text;
}

}  // namespace

// Splits a list of Lua types at its top-level commas, counting brackets so that commas inside a
// function type stay. "string, fun(a: integer, b: string): boolean" gives "string" and "fun(a:
// integer, b: string): boolean". An empty text gives no parts, not one empty part, so an operation
// without results gets no @return line in Definitions.
std::vector<std::string> SplitLuaTypes(const std::string& types) {
    std::vector<std::string> parts;
    if (types.empty()) {
        return parts;
    }
    int depth = 0;
    std::string part;
    for (std::size_t i = 0; i < types.size(); ++i) {
        char c = types[i];
        depth += (c == '(' || c == '[' || c == '{')   ? 1
                 : (c == ')' || c == ']' || c == '}') ? -1
                                                      : 0;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
            // Skips the single space after the comma. At a trailing comma i + 1 equals the size,
            // which compare still accepts as a position; nothing matches there and the last part
            // is empty.
            i += types.compare(i + 1, 1, " ") == 0 ? 1 : 0;
            continue;
        }
        part += c;
    }
    parts.push_back(part);
    return parts;
}

// Finds the class's entry by its full name or appends an empty one, so the order of first
// registration is the order of the written pages. References handed out stay valid while more
// classes are appended, since a deque does not move its elements when it grows at an end.
LuaClassDoc& LuaApiDoc::Class(const std::string& fullName) {
    auto found = std::find_if(classes_.begin(), classes_.end(),
                              [&](const LuaClassDoc& doc) { return doc.fullName == fullName; });
    if (found != classes_.end()) {
        return *found;
    }
    return classes_.emplace_back(LuaClassDoc{fullName, "", {}});
}

std::vector<std::string> LuaApiDoc::Undescribed() const {
    std::vector<std::string> names;
    for (const LuaClassDoc& doc : classes_) {
        if (doc.description.empty()) {
            names.push_back(doc.fullName);
        }
        for (const LuaMemberDoc& member : doc.members) {
            if (member.description.empty()) {
                // An overload without a description repeats the operation's name in the list.
                names.push_back(doc.fullName + "." + member.name);
            }
        }
    }
    return names;
}

std::string LuaApiDoc::Markdown() const {
    std::string page = "# The game logic's API\n\n" + std::string(kGenerated) +
                       "\n\n"
                       "Every class is a table of the module `tavelo`, its operations called with "
                       "a dot (`tavelo.Utility.MD5Str(text)`) and its fields read, and where "
                       "writable assigned, by name. Types: `integer`, `number`, `boolean`, "
                       "`string`, `T?` for a value that may be nil, `T[]` for an array, "
                       "`fun(...)` for a function, `tavelo.DateTime` and the like for a table "
                       "of the shape its section gives; an operation that gives several values "
                       "lists them. A wrong argument is a Lua error naming the operation and the "
                       "argument.\n";
    for (const LuaClassDoc& doc : classes_) {
        page +=
            "\n## " + doc.fullName + "\n\n" +
            (doc.record ? "A table that operations take and give, not one of the module. " : "") +
            doc.description + "\n\n";
        for (const LuaMemberDoc& member : doc.members) {
            page += "- `" + Signature(member) + "`";
            if (!member.operation && !doc.record) {
                page += member.writable ? " (field)" : " (read-only)";
            }
            page += ": " + member.description + "\n";
        }
    }
    return page;
}

std::string LuaApiDoc::Definitions() const {
    std::string file = "---@meta\n-- The module `tavelo` for the Lua language server. " +
                       std::string(kGenerated) + "\n";
    for (const LuaClassDoc& doc : classes_) {
        // Only the start of the description gets the `---`, so it has to be a single line for the
        // rest to stay a comment.
        file += "\n---" + doc.description + "\n---@class " + doc.fullName + "\n";
        for (const LuaMemberDoc& member : doc.members) {
            // Fields go out here because the language server takes @field lines as part of the
            // @class block above them; operations follow below as functions.
            if (!member.operation) {
                file += "---@field " + member.name + " " + member.type + " " +
                        (member.writable ? "" : "(read-only) ") + member.description + "\n";
            }
        }
        if (doc.record) {
            continue;  // a shape of tables only
        }
        file += doc.fullName + " = {}\n";
        // The first form of an operation is its function; the others are its overloads.
        for (auto member = doc.members.begin(); member != doc.members.end(); ++member) {
            // `earlier` runs only over the members before this one. With two forms of Get at
            // positions 0 and 2, the one at 2 is skipped here, having been written as an overload
            // at 0.
            if (!member->operation ||
                std::any_of(doc.members.begin(), member, [&](const LuaMemberDoc& earlier) {
                    return earlier.operation && earlier.name == member->name;
                })) {
                continue;
            }
            file += "\n---" + member->description + "\n";
            std::string names;
            for (const LuaParamDoc& param : member->params) {
                file += "---@param " + param.name + " " + param.type + "\n";
                names += (names.empty() ? "" : ", ") + param.name;
            }
            for (const std::string& result : SplitLuaTypes(member->type)) {
                file += "---@return " + result + "\n";
            }
            // The overloads must come before the function line, because annotations belong to the
            // declaration that follows them.
            for (auto other = std::next(member); other != doc.members.end(); ++other) {
                if (other->operation && other->name == member->name) {
                    file += "---@overload fun(" + ParamList(*other) + ")" +
                            (other->type.empty() ? "" : ": " + other->type) + "\n";
                }
            }
            file += "function " + doc.fullName + "." + member->name + "(" + names + ") end\n";
        }
    }
    return file + "\nreturn tavelo\n";
}

std::string LuaApiDoc::LuacheckConfig() const {
    std::string fields;
    // The indent of 16 spaces puts the fields one level inside the `fields = {` of the text below.
    // Without a class recorded as exactly "tavelo" the list stays empty.
    for (const LuaClassDoc& doc : classes_) {
        if (doc.fullName == "tavelo") {
            fields = LuacheckFields(classes_, doc, "                ");
        }
    }
    // The std at the end joins luacheck's own set of Lua 5.4 globals with the one defined here;
    // without the first part the standard library's names would be reported as unknown.
    return "-- luacheck's configuration for a game logic: the module `tavelo`, whose fields the "
           "game logic\n-- may assign only where they are writable, and the game logic's own "
           "table QX, where the\n-- launcher starts QX.Launch.Start.\n-- " +
           std::string(kGenerated) +
           "\nstds.tavelo = {\n    globals = { \"QX\" },\n    read_globals = {\n"
           "        tavelo = {\n            fields = {\n" +
           fields + "            },\n        },\n    },\n}\nstd = \"lua54+tavelo\"\n";
}

}  // namespace tavelo::engine
