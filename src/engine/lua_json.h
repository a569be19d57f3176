#pragma once
// tavelo.json: JSON text to Lua values and back, for the game logic, keeping the order of keys.
//
//   tavelo.json.decode(text)   the value of the text; invalid JSON (including a text that is not
//                              valid UTF-8) is a Lua error carrying the reader's message
//   tavelo.json.encode(value)  the compact JSON text of the value
//   tavelo.json.object()       an empty object that remembers the order in which keys are added
//   tavelo.json.null           the value of JSON null (a light userdata), so that a key whose
//                              value is null is still there
//
// Objects decode to tables marked as objects, which remember their keys' order: keys added later
// come after them in the order they were added, a key set to nil is left out, and one removed
// and set again keeps its first place. So encode(decode(t)) is t for any text in the writer's
// compact form. Arrays decode to tables marked as arrays (so that [] stays []).
//
// encode writes a marked table as its mark says. An unmarked table is an array when its keys are
// exactly 1..n (n > 0), otherwise an object whose keys (which must be texts) are written in
// sorted order; an empty unmarked table is {}. Integers and floats stay apart (1 and 1.0);
// decoded integers beyond the 64-bit range become floats. Texts must be valid UTF-8; NaN,
// infinities, functions and other userdata are refused, and so is nesting deeper than 200 levels
// (as a table that contains itself would be).
struct lua_State;

namespace tavelo::engine {

// Pushes the table tavelo.json.
int OpenJson(lua_State* L);

}  // namespace tavelo::engine
