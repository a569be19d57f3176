/*
 * Checks the layer that shows C++ functions, values and callbacks to Lua. The fixture declares one
 * sample class to a Lua runtime; the tests run Lua chunks against it and read the outcome back
 * from C++ variables, mostly g_result, which Lua sees as Sample.result. Errors come back either as
 * a RuntimeError from the chunk or as lines in a memory log, depending on who called. The last
 * tests read the API record that the same declarations fill.
 */
#include "engine/lua_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/log.h"
#include "support/test_player.h"

namespace tavelo::engine {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using Later = std::function<void(int, const std::optional<std::string>&)>;

// A scoped enum has no implicit conversion to a number, so the binding has to convert it by its
// underlying type; Lua sees plain 90.
enum class Port : std::int32_t { Main = 90 };

// Takes and returns the same type, so one call tests the conversion in both directions.
template <typename T>
T Echo(T value) {
    return value;
}

// Flattens an array argument to one text, so that a case can compare it: { 'a', 'b' } becomes
// "a,b".
std::string Join(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items) {
        joined += (joined.empty() ? "" : ",") + item;
    }
    return joined;
}

std::string JoinPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string joined;
    for (const auto& [first, second] : pairs) {
        joined += (joined.empty() ? "" : ";") + first + "=" + second;
    }
    return joined;
}

void Fail() { throw std::runtime_error("broken on purpose"); }

// Bound as a field, so Lua reads it like a value although a function is called; with no setter
// beside it, the field is read-only.
std::string PlatformName() { return "desk"; }

// What the bindings reach: static values and one object behind an accessor.
struct Sample {
    // Returns nothing, so a failure in its Lua function can be logged and forgotten. Localize
    // below owes its caller a text, so its failure has to reach that caller.
    std::function<void(const Json&)> OnAnswer;
    std::function<std::string(int, const std::string&)> Localize;
    // Not a field of the Lua class: it is filled through Keep, which takes a Lua function as an
    // ordinary argument.
    Later later;
    std::string name = "first";

    const std::string& Name() const { return name; }
    void SetName(std::string value) { name = std::move(value); }
    void Keep(Later callback) { later = std::move(callback); }
    // Raises OnAnswer at once, as an answer that arrives inside the call.
    void Fire(const std::string& value) {
        // The slot is empty until Lua assigns a function and again after it assigns nil; calling
        // an empty std::function would throw.
        if (OnAnswer) {
            OnAnswer(Json{{"uri", "sLoginCall"}, {"v", value}});
        }
    }
};

// The channel from Lua back to C++: chunks write their result here through Sample.result.
std::string g_result;
int g_count = 0;
// Its constness is what makes Sample.limit read-only; the declaration has the same form as the one
// for count.
const int kLimit = 5;

// Gives each test a fresh runtime with the sample class declared. Run executes a chunk, Eval
// returns the text of an expression, ErrorOf the message of a failing chunk, and Errors what was
// logged as an error.
class LuaBindingTest : public ::testing::Test {
protected:
    LuaBindingTest() {
        // Globals outlive the fixture, so without the reset a test would see the values of the one
        // before it.
        g_result.clear();
        g_count = 0;
        Declare(*runtime_);
    }

    // Takes the runtime as a parameter, so that a test can declare the same class again in a
    // second state.
    void Declare(LuaRuntime& runtime) {
        // The accessor is asked when a member is used, not when it is declared. A test can
        // therefore clear present_ later and see the access fail.
        LuaClass<Sample> sample(runtime, "Sample", "A sample class", [this]() -> Sample& {
            if (!present_) {
                throw std::runtime_error("no sample object");
            }
            return sample_;
        });
        sample.Operation("Int", &Echo<int>, "The sample's Int")
            .Operation("Byte", &Echo<std::uint8_t>, "The sample's Byte")
            .Operation("Long", &Echo<std::int64_t>, "The sample's Long")
            .Operation("Number", &Echo<double>, "The sample's Number")
            .Operation("Float", &Echo<float>, "The sample's Float")
            .Operation("Bool", &Echo<bool>, "The sample's Bool")
            .Operation("Text", &Echo<std::string>, "The sample's Text")
            .Operation("Maybe", &Echo<std::optional<std::string>>, "The sample's Maybe")
            .Operation("Json", &Echo<Json>, "The sample's Json")
            .Operation("Port", &Echo<Port>, "The sample's Port")
            .Operation("Join", &Join, "The sample's Join")
            .Operation("Pairs", &JoinPairs, "The sample's Pairs")
            .Operation("Fail", &Fail, "The sample's Fail")
            .Operation("Keep", &Sample::Keep, "The sample's Keep")
            .Operation("Fire", &Sample::Fire, "The sample's Fire")
            .Field("result", &g_result, "The sample's result")
            .Field("count", &g_count, "The sample's count")
            .Field("limit", &kLimit, "The sample's limit")
            .Field("platform", &PlatformName, "The sample's platform")
            .Field("name", &Sample::Name, &Sample::SetName, "The sample's name")
            .Field("OnAnswer", &Sample::OnAnswer, "The sample's OnAnswer")
            .Field("Localize", &Sample::Localize, "The sample's Localize");
        // Class returns the nested class, so the Int declared here is Sample.Inner.Int and not a
        // second form of Sample.Int.
        sample.Class<Sample>("Inner", "A nested class", [this]() -> Sample& { return sample_; })
            .Operation("Int", &Echo<int>, "The sample's Int");
    }

    void Run(const std::string& chunk) {
        runtime_->LoadAssembly("local Sample = tavelo.Sample\n" + chunk);
    }
    // tostring of the expression's value.
    std::string Eval(const std::string& expression) {
        // Lua's tostring insists on an argument, so an empty optional has to come back as a real
        // nil and not as no value at all. The call overwrites g_result.
        Run("Sample.result = tostring(" + expression + ")");
        return g_result;
    }
    // Catches RuntimeError alone, so an exception of another type fails the test. The text for no
    // error makes the following comparison fail with a readable message.
    std::string ErrorOf(const std::string& chunk) {
        try {
            Run(chunk);
        } catch (const RuntimeError& e) {
            return e.what();
        }
        return "(no error)";
    }
    // Collects from the whole test so far, so a test that checks the count twice sees earlier
    // errors again.
    std::vector<std::string> Errors() {
        std::vector<std::string> errors;
        for (const auto& line : log_->Lines()) {
            if (line.level == LogLevel::Error) {
                errors.push_back(line.text);
            }
        }
        return errors;
    }

    // Members go in reverse order: the runtime closes first, while the sample and the log still
    // exist. The sample's slots therefore let go of their Lua functions after the state has
    // closed, which the slots have to bear.
    ScopedMemoryLog log_;
    testing::TestPlayer player_;
    Sample sample_;
    bool present_ = true;
    std::unique_ptr<LuaRuntime> runtime_ = std::make_unique<LuaRuntime>();
};

TEST_F(LuaBindingTest, ArgumentsAndResultsConvertByTheirType) {
    struct Case {
        std::string expression;
        std::string expected;  // the value's text, or a part of the error
        bool error = false;
    };
    // Conversion is stricter than Lua's own. A float passes as an integer if it is whole, as 7.0
    // does, but 2147483648 is one past the range, and the text '7' is refused. A number does pass
    // as a text, 12 as "12". An optional may be left out, while a plain argument may not, and
    // surplus arguments are an error. Errors inside an array or a pair name the item.
    const std::vector<Case> cases = {
        {"Sample.Int(7)", "7"},
        {"Sample.Int(7.0)", "7"},
        {"Sample.Int(-2147483648)", "-2147483648"},
        {"Sample.Int(2147483648)",
         "tavelo.Sample.Int: argument 1: an integer from -2147483648 to 2147483647 expected, "
         "got number",
         true},
        {"Sample.Int(1.5)", "an integer from -2147483648 to 2147483647 expected", true},
        {"Sample.Int('7')", "an integer from -2147483648 to 2147483647 expected, got string", true},
        {"Sample.Int()", "got no value", true},
        {"Sample.Int(1, 2)", "tavelo.Sample.Int: takes 1 argument, got 2", true},
        {"Sample.Byte(255)", "255"},
        {"Sample.Byte(-1)", "an integer from 0 to 255 expected", true},
        {"Sample.Long(math.mininteger)", "-9223372036854775808"},
        {"Sample.Number(0.25)", "0.25"},
        {"Sample.Number(3)", "3.0"},
        {"Sample.Float(2.35)", "2.35"},  // the float's decimal, not 2.3499999046326
        {"Sample.Number('3')", "a number expected, got string", true},
        {"Sample.Bool(false)", "false"},
        {"Sample.Bool(0)", "a boolean expected, got number", true},
        {"Sample.Text('a') .. Sample.Text(12)", "a12"},
        {"Sample.Text({})", "a text expected, got table", true},
        {"Sample.Maybe(nil)", "nil"},
        {"Sample.Maybe()", "nil"},
        {"Sample.Maybe('x')", "x"},
        {"Sample.Port(90)", "90"},
        {"Sample.Join({ 'a', 'b' })", "a,b"},
        {"Sample.Join({})", ""},
        {"Sample.Join({ 'a', true })", "argument 1: item 2: a text expected, got boolean", true},
        {"Sample.Join('a')", "an array expected, got string", true},
        {"Sample.Pairs({ { 'q1', 'a1' }, { 'q2', 'a2' } })", "q1=a1;q2=a2"},
        {"Sample.Pairs({ { 'q1' } })", "item 1: a pair { first, second } expected", true},
        {R"(Sample.Json('{"b":1,"a":[true,null,{"z":0.5}]}'))",
         R"({"b":1,"a":[true,null,{"z":0.5}]})"},
        {"Sample.Json('[1]')", "the text of a JSON object expected, got a array", true},
        {"Sample.Json('{')", "the text of a JSON object expected: [json.exception.parse_error",
         true},
        {"Sample.Inner.Int(3)", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        if (c.error) {
            // The return turns the expression into a statement, without which an expression such
            // as a concatenation would not compile. Just a part of the message is compared, since
            // its start holds the position.
            EXPECT_THAT(ErrorOf("return " + c.expression), HasSubstr(c.expected));
        } else {
            EXPECT_EQ(Eval(c.expression), c.expected);
        }
    }
    // Bytes pass as they are.
    EXPECT_EQ(Eval(R"(Sample.Text('a\0\255'))"), std::string("a\0\xff", 3));
}

TEST_F(LuaBindingTest, FieldsReadAndWriteByTheirType) {
    // The three lines cover the three kinds of field: a plain variable, a getter with a setter on
    // the sample object, and values that can be read but not written.
    Run(R"(
        Sample.count = Sample.count + 2
        Sample.name = Sample.name .. "+second"
        Sample.result = Sample.platform .. " " .. Sample.limit
    )");
    EXPECT_EQ(g_count, 2);
    EXPECT_EQ(sample_.name, "first+second");
    EXPECT_EQ(g_result, "desk 5");
    // Reading an unknown field gives nil, as with any Lua table, but assigning to one is an error,
    // so a misspelt assignment does not vanish.
    EXPECT_EQ(Eval("Sample.colour"), "nil");

    // A refusal names the full path of the field and the reason: wrong type, read-only, unknown,
    // or a member that is a function or a class and so not assignable.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Sample.count = 'many'",
         "tavelo.Sample.count: an integer from -2147483648 to 2147483647 expected, got string"},
        {"Sample.count = 1.5", "an integer from"},
        {"Sample.limit = 6", "tavelo.Sample.limit is read-only"},
        {"Sample.platform = 'x'", "tavelo.Sample.platform is read-only"},
        {"Sample.colour = 'red'", "tavelo.Sample has no field colour"},
        {"Sample.Int = print", "tavelo.Sample.Int cannot be assigned"},
        {"Sample.Inner = {}", "tavelo.Sample.Inner cannot be assigned"},
        {"Sample.Inner.x = 1", "tavelo.Sample.Inner has no field x"},
        {"Sample.OnAnswer = 'text'",
         "tavelo.Sample.OnAnswer: a function or nil expected, got string"},
    };
    for (const auto& [chunk, error] : refused) {
        SCOPED_TRACE(chunk);
        EXPECT_THAT(ErrorOf(chunk), HasSubstr(error));
    }
    // Still 2 from the first chunk: the refused assignments of a text and of 1.5 did not change
    // the variable.
    EXPECT_EQ(g_count, 2);

    // From here the accessor throws. Its exception must arrive in Lua as an error that carries the
    // field's name.
    present_ = false;
    EXPECT_THAT(ErrorOf("return Sample.name"), HasSubstr("tavelo.Sample.name: no sample object"));
}

TEST_F(LuaBindingTest, AnExceptionOfABindingIsALuaErrorWithItsMessage) {
    // Here pcall calls the function directly, so there is no Lua line to name and the message
    // starts with the function. Called from a chunk, as below, the same error carries the chunk's
    // position.
    Run(R"(
        local ok, e = pcall(Sample.Fail)
        Sample.result = tostring(ok) .. " " .. e
    )");
    EXPECT_EQ(g_result, "false tavelo.Sample.Fail: broken on purpose");
    EXPECT_THAT(ErrorOf("Sample.Fail()"), HasSubstr("assembly:2: tavelo.Sample.Fail: broken"));
}

TEST_F(LuaBindingTest, ASlotCallsItsLuaFunctionWithTheExactJsonText) {
    // The function is a global, so that the later chunk can compare it with what the slot gives
    // back.
    Run(R"(
        answer = function(text) Sample.result = text end
        Sample.OnAnswer = answer
    )");
    ASSERT_TRUE(sample_.OnAnswer);
    // The JSON type keeps the order of its keys, so the text that reaches Lua can be compared
    // exactly, with "uid" still last.
    sample_.OnAnswer(Json::parse(R"({"uri":"sLoginCall","r":"200","uid":7})"));
    EXPECT_EQ(g_result, R"({"uri":"sLoginCall","r":"200","uid":7})");
    EXPECT_EQ(Eval("Sample.OnAnswer == answer"), "true");

    // Inside a call from Lua, and from a coroutine, the answer arrives before the call returns.
    Run(R"(
        local co = coroutine.wrap(function() Sample.Fire("x") Sample.result = "after " .. Sample.result end)
        co()
    )");
    EXPECT_EQ(g_result, R"(after {"uri":"sLoginCall","v":"x"})");

    // Assigning nil leaves the std::function itself empty, so C++ can test the slot before it
    // calls.
    Run("Sample.OnAnswer = nil");
    EXPECT_FALSE(sample_.OnAnswer);
    // A function set by C++ has no Lua counterpart to hand out. The field reads as true, which
    // still tells Lua that the slot is taken.
    sample_.OnAnswer = [](const Json&) {};
    EXPECT_EQ(Eval("Sample.OnAnswer"), "true");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LuaBindingTest, AFailingCallbackIsOneErrorLineNamingItsSlot) {
    Run(R"(Sample.OnAnswer = function(text) error("no use for " .. text) end)");
    // The call returns normally although the Lua function failed: C++ code that raises such a slot
    // needs no try block. The empty object is passed as the text {}, which ends the message.
    sample_.OnAnswer(Json::object());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_THAT(Errors()[0], HasSubstr("tavelo.Sample.OnAnswer failed: assembly:2: no use for {}"));

    // A callback that must return a value reports to its C++ caller instead.
    Run(R"(Sample.Localize = function(key, fallback) return fallback .. key end)");
    EXPECT_EQ(sample_.Localize(50070017, "Tavelo"), "Tavelo50070017");
    // A function without a result counts as a failure too, since nil is not a text. It must not
    // turn into an empty string.
    Run(R"(Sample.Localize = function() end)");
    try {
        sample_.Localize(1, "x");
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_THAT(e.what(), HasSubstr("tavelo.Sample.Localize returned no usable value: a "
                                        "text expected, got nil"));
    }
    Run(R"(Sample.Localize = function() error("broken") end)");
    EXPECT_THROW(sample_.Localize(1, "x"), RuntimeError);
    // Still the one line from OnAnswer: the failures of Localize were thrown to the caller and not
    // logged as well.
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(LuaBindingTest, ACallbackArgumentIsCalledLater) {
    Run(R"(Sample.Keep(function(code, answers) Sample.result = code .. " " .. tostring(answers) end))");
    ASSERT_TRUE(sample_.later);
    // The chunk has ended, so nothing in Lua refers to the function any more; the stored callback
    // has to keep it alive, and for more than one call. The empty optional arrives as nil.
    sample_.later(-1, std::nullopt);
    EXPECT_EQ(g_result, "-1 nil");
    sample_.later(3, "[1]");
    EXPECT_EQ(g_result, "3 [1]");
}

TEST_F(LuaBindingTest, AReplacedOrClosedSlotReleasesItsFunction) {
    // A weak table sees whether anything still holds the first function.
    Run(R"(
        held = setmetatable({}, { __mode = "v" })
        held[1] = function() end
        Sample.OnAnswer = held[1]
        collectgarbage() collectgarbage()
        Sample.result = tostring(held[1] ~= nil)
    )");
    EXPECT_EQ(g_result, "true");
    // The new function takes the place of the old one, whose reference must go at once; the weak
    // entry then disappears with the next collection.
    Run(R"(
        Sample.OnAnswer = function() end
        collectgarbage() collectgarbage()
        Sample.result = tostring(held[1] ~= nil)
    )");
    EXPECT_EQ(g_result, "false");

    // Once the state has closed, a copy of the slot that C++ kept calls nothing.
    auto kept = sample_.OnAnswer;
    // Closes the state while the sample still holds its slot and the copy still refers to it.
    runtime_.reset();
    // Must not touch the closed state. The call returns without throwing and leaves one error line
    // that names the slot.
    kept(Json::object());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_THAT(Errors()[0],
                HasSubstr("tavelo.Sample.OnAnswer: the game logic's Lua state has closed"));

    // A new state does not mistake the old state's function for its own.
    runtime_ = std::make_unique<LuaRuntime>();
    // The sample still holds the slot filled by the old state. Reading it gives true, as for a
    // function set by C++, and not some function of the new state.
    Declare(*runtime_);
    EXPECT_EQ(Eval("Sample.OnAnswer"), "true");
}

TEST_F(LuaBindingTest, JsonRoundTripsKeepTheText) {
    const std::vector<std::string> texts = {
        R"({"b":1,"a":2})",
        R"({"z":{"y":[1,2.5,"x",null,true,false]},"a":[],"m":{}})",
        R"([{"uri":"sLoginCall","r":-40009},[[]]])",
        R"("caf\u00e9 ok")",
        R"("text with \"quotes\" and \\")",
        "-3",
        "1.0",
        "null",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // The text goes in through a bound variable rather than being pasted into the chunk, so
        // quotes and backslashes need no second escaping.
        g_result = text;
        Run("Sample.result = tavelo.json.encode(tavelo.json.decode(Sample.result))");
        EXPECT_EQ(g_result, Json::parse(text).dump());
    }
}

TEST_F(LuaBindingTest, JsonValuesInLua) {
    // In the first case "a" is removed and set again and returns to its old place before "c", not
    // to the end. A plain table remembers no order, so its keys come out sorted. A null needs a
    // value of its own, since a nil field would not exist in a Lua table. 18446744073709551615 is
    // beyond Lua's signed 64-bit integers and becomes a float, while the lowest integer still
    // fits.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Decoded objects remember their keys' order, also as Lua changes them.
        {R"(local t = tavelo.json.decode('{"b":1,"a":2}') t.c = 3 t.a = nil t.d = 4 t.a = 5
            return tavelo.json.encode(t))",
         R"({"b":1,"a":5,"c":3,"d":4})"},
        {R"(local o = tavelo.json.object() o.uri = "sLogin" o.isLimit = true o.n = {1, 2}
            return tavelo.json.encode(o))",
         R"({"uri":"sLogin","isLimit":true,"n":[1,2]})"},
        {"return tavelo.json.encode({ b = 1, a = { x = {} } })", R"({"a":{"x":{}},"b":1})"},
        {"return tavelo.json.encode({ a = tavelo.json.null })", R"({"a":null})"},
        {R"(local v = tavelo.json.decode('{"a":null,"b":[null]}')
            return tostring(v.a == tavelo.json.null and v.b[1] == tavelo.json.null))",
         "true"},
        {R"(local v = tavelo.json.decode('[1,1.0,1e2,18446744073709551615,-9223372036854775808]')
            local kinds = {} for i, x in ipairs(v) do kinds[i] = math.type(x) end
            return table.concat(kinds, " "))",
         "integer float float float integer"},
        {"return tavelo.json.encode({ 1, 2.5, 'x' })", R"([1,2.5,"x"])"},
    };
    for (const auto& [chunk, expected] : cases) {
        SCOPED_TRACE(chunk);
        // The chunk becomes the body of a function, so it can use locals and return its result.
        Run("Sample.result = (function() " + chunk + " end)()");
        EXPECT_EQ(g_result, expected);
    }
}

TEST_F(LuaBindingTest, JsonRefusesWhatItCannotCarry) {
    // A table must be a list from 1 without gaps or have texts as keys; a mix, or a lone index 3,
    // is neither. The depth limit also ends the encoding of a table that contains itself, which
    // would otherwise never finish, and it holds for decoding as well: 300 brackets exceed 128.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tavelo.json.decode('{')", "tavelo.json.decode: [json.exception.parse_error.101]"},
        {R"(tavelo.json.decode('"\255"'))", "ill-formed UTF-8"},
        {"tavelo.json.decode('{} x')", "parse_error"},
        {"tavelo.json.decode()", "bad argument #1 to 'decode'"},
        {R"(tavelo.json.encode('\255'))", "tavelo.json.encode: [json.exception.type_error.316]"},
        {"tavelo.json.encode({ 1, x = 2 })", "neither"},
        {"tavelo.json.encode({ [3] = 1 })", "neither"},
        {"tavelo.json.encode({ [true] = 1 })", "keys must be texts, not a boolean"},
        {"tavelo.json.encode({ f = print })", "cannot encode a function"},
        {"tavelo.json.encode(0/0)", "no NaN or infinity"},
        {"local t = {} t.t = t tavelo.json.encode(t)", "nesting deeper than 128 levels"},
        {"tavelo.json.decode(string.rep('[', 300) .. string.rep(']', 300))",
         "nesting deeper than 128 levels"},
    };
    for (const auto& [chunk, error] : cases) {
        SCOPED_TRACE(chunk);
        EXPECT_THAT(ErrorOf(chunk), HasSubstr(error));
    }
}

// An operation declared twice is one overloaded function: the form is chosen by the number
// and then the types of the arguments, and the API record keeps both forms with their names.
TEST_F(LuaBindingTest, OverloadsAreChosenByCountAndTypeAndRecordedWithTheirNames) {
    // Declared without a class type, so no accessor is needed. Two forms of Size take one argument
    // and are told apart by its type, while the third is found by its count of two. LuaRest gives
    // the first and last position of the arguments, both included, so the count is last - first +
    // 1, and a nil in the middle counts.
    LuaClass<>(*runtime_, "Shapes", "Overloaded shapes")
        .Operation("Size",
                   [](const std::string& text) { return "text " + std::to_string(text.size()); },
                   {"The size of a text", {"text"}})
        .Operation("Size", [](bool flag) { return std::string(flag ? "flag" : "no flag"); },
                   {"The size of a flag", {"flag"}})
        .Operation("Size", [](int w, int h) { return "area " + std::to_string(w * h); },
                   {"The area of a rectangle", {"w", "h"}})
        .Operation("Count", [](const LuaRest& rest) { return rest.last - rest.first + 1; },
                   {"How many values it was given", {"values"}});
    // Loaded directly and not through Run, so the names are written out in full.
    runtime_->LoadAssembly(R"(
        local S = tavelo.Shapes
        tavelo.Sample.result = table.concat({ S.Size("abc"), S.Size(true), S.Size(3, 4),
                                              S.Count(), S.Count(1, nil, "x") }, "|")
    )");
    EXPECT_EQ(g_result, "text 3|flag|area 12|0|3");
    // With one argument that suits no form, the message lists the forms and then gives the reason
    // for the first. With three arguments no form has the right count, so the count itself is the
    // complaint.
    EXPECT_THAT(ErrorOf("tavelo.Shapes.Size({})"),
                HasSubstr("tavelo.Shapes.Size: takes (text) or (flag) or (w, h); (text): "
                          "argument 1: a text expected, got table"));
    EXPECT_THAT(ErrorOf("tavelo.Shapes.Size(1, 2, 3)"),
                HasSubstr("takes (text) or (flag) or (w, h), not 3 arguments"));

    // The first form becomes the documented function, and the later ones are added as overload
    // lines. That order follows the declarations, so swapping them changes the definitions.
    const std::string definitions = runtime_->api().Definitions();
    EXPECT_THAT(definitions, HasSubstr("---The size of a text\n---@param text string\n---@return "
                                       "string\n---@overload fun(flag: boolean): string\n"
                                       "---@overload fun(w: integer, h: integer): string\n"
                                       "function tavelo.Shapes.Size(text) end\n"));
    EXPECT_THAT(definitions, HasSubstr("---@param ... any\n---@return integer\n"
                                       "function tavelo.Shapes.Count(...) end"));
    EXPECT_THAT(runtime_->api().Markdown(),
                HasSubstr("- `Size(w: integer, h: integer): string`: The area of a rectangle\n"));
}

TEST_F(LuaBindingTest, FieldsAndCallbacksAreRecordedWithTheirLuaTypes) {
    // A reference to the live record and not a copy: classes declared further down appear in it.
    const LuaApiDoc& api = runtime_->api();
    const auto sample =
        std::find_if(api.classes().begin(), api.classes().end(),
                     [](const LuaClassDoc& doc) { return doc.fullName == "tavelo.Sample"; });
    ASSERT_NE(sample, api.classes().end());
    // Flattens each member to one line: name, parameters, an arrow, the type, and a mark if it is
    // writable. A function without a result has an empty type, so the expected line for Keep ends
    // in a space.
    std::vector<std::string> lines;
    for (const LuaMemberDoc& member : sample->members) {
        std::string params;
        for (const LuaParamDoc& param : member.params) {
            params += param.name + ":" + param.type + " ";
        }
        lines.push_back(member.name + " " + params + "-> " + member.type +
                        (member.writable ? " writable" : ""));
    }
    // Parameters declared without names are called arg1, arg2 and so on. OnAnswer is recorded as
    // taking a string because Lua receives the JSON as text.
    EXPECT_THAT(lines, ::testing::IsSupersetOf({
                           "Maybe arg1:string? -> string?",
                           "Pairs arg1:[string, string][] -> string",
                           "Keep arg1:fun(arg1: integer, arg2: string?) -> ",
                           "limit -> integer",
                           "name -> string writable",
                           "OnAnswer -> fun(arg1: string) writable",
                       }));
    EXPECT_THAT(api.Undescribed(), ::testing::IsEmpty());
    // One name for two parameters is a mistake in the declaration, so it is refused when the class
    // is declared and not when it is called.
    EXPECT_THROW(LuaClass<>(*runtime_, "Named", "Misnamed")
                     .Operation("Two", [](int, int) {}, {"Takes two", {"only"}}),
                 std::logic_error);

    // A function's parameters are named where it is declared, for an argument and a field.
    LuaClass<Sample> named(*runtime_, "Named", "Named parameters",
                           [this]() -> Sample& { return sample_; });
    // One text names both the argument and the parameters of the function it takes. For a field
    // that holds a function, the names go straight to the function's parameters.
    named.Operation("Keep", &Sample::Keep, {"Keeps it", {"callback(code, text)"}})
        .Field("Localize", &Sample::Localize, {"Localizes", {"key", "fallback"}});
    const std::string definitions = api.Definitions();
    EXPECT_THAT(definitions, HasSubstr("---@field Localize fun(key: integer, fallback: string): "
                                       "string Localizes\n"));
    EXPECT_THAT(definitions, HasSubstr("---@param callback fun(code: integer, text: string?)\n"
                                       "function tavelo.Named.Keep(callback) end\n"));
    // The callback takes two values but one is named, so the count is checked inside the brackets
    // too.
    EXPECT_THROW(named.Operation("Keep", &Sample::Keep, {"Keeps it", {"callback(code)"}}),
                 std::logic_error);
    // The field holds a text and not a function, so it has no parameters that could be named.
    EXPECT_THROW(named.Field("name", &Sample::Name, &Sample::SetName, {"A name", {"text"}}),
                 std::logic_error);
    // Empty descriptions are accepted at declaration and show up in Undescribed, the class as well
    // as its field. The members described above stay out of that list.
    LuaClass<>(*runtime_, "Bare", "").Field("value", &g_count, "");
    EXPECT_THAT(api.Undescribed(), ::testing::ElementsAre("tavelo.Bare", "tavelo.Bare.value"));
}

}  // namespace
}  // namespace tavelo::engine
