// The game API of the common utilities: tavelo.Utility (with DisplayMetricsAndroid),
// tavelo.OstrelDebug and tavelo.ComponentExtensions, tavelo.ServerTime with the date-time
// table tavelo.DateTime, tavelo.Values and the four port tables, tavelo.ReferenceCollector, and
// tavelo.Settings, the engine's settings store.
//
// Lua forms: bytes are Lua strings; a colour is a table { r, g, b, a } and a point { x, y, z }
// of numbers; a scene object (a widget tree's root, a component's object) is given by its name;
// a date-time is a tavelo.DateTime (see its declaration below).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/calendar.h"
#include "common/display_metrics_android.h"
#include "common/ostrel_debug.h"
#include "common/reference_collector.h"
#include "common/server_time.h"
#include "common/service_ports.h"
#include "common/utility.h"
#include "common/values.h"
#include "device/ime_plugin.h"
#include "device/native_tools.h"
#include "domains/domain_name_mgr.h"
#include "embed/game_api_internal.h"
#include "engine/clock.h"
#include "engine/player.h"
#include "sdk/nuva.h"
#include "tavelo/settings_store.h"

namespace tavelo::game_api {

// Any one value, which the silent log operations take and never look at.
struct Message {};

}  // namespace tavelo::game_api

namespace tavelo::engine {

// Must stand before the bindings that return a colour, since a template has to be specialised
// before its first use. There is a Push but no Read: colours go out to Lua and are not taken as
// arguments.
template <>
struct LuaValue<qx::Color> {
    static int Push(lua_State* L, const qx::Color& color) {
        lua_createtable(L, 0, 4);
        for (const auto& [name, value] :
             {std::pair{"r", color.r}, {"g", color.g}, {"b", color.b}, {"a", color.a}}) {
            lua_pushnumber(L, value);
            // lua_setfield pops the number, which leaves the table on top again for the next
            // component. The table lies at -2 because the number is above it.
            lua_setfield(L, -2, name);
        }
        return 1;
    }
    static std::string Type() { return "{ r: number, g: number, b: number, a: number }"; }
};

template <>
struct LuaValue<Vector3> {
    static Vector3 Read(lua_State* L, int index, const LuaSource&) {
        if (!lua_istable(L, index)) {
            lua_binding::Expected(L, index, "a point { x, y, z }");
        }
        index = lua_absindex(L, index);
        Vector3 point;
        for (const auto& [name, coordinate] :
             {std::pair{"x", &point.x}, {"y", &point.y}, {"z", &point.z}}) {
            lua::StackGuard pop(L);
            lua_pushstring(L, name);
            if (lua_rawget(L, index) != LUA_TNUMBER) {  // raw: a point is data
                throw std::invalid_argument(std::string("a point's ") + name + " must be a number");
            }
            *coordinate = static_cast<float>(lua_tonumber(L, -1));
        }
        return point;
    }
    static std::string Type() { return "{ x: number, y: number, z: number }"; }
};

// Read returns without looking at the stack, so a nil, a table or a function is as good a message
// as a text.
template <>
struct LuaValue<game_api::Message> {
    static game_api::Message Read(lua_State*, int, const LuaSource&) { return {}; }
    static std::string Type() { return "any"; }
};

namespace date_time {

using namespace calendar;

// Read and Push both go by this table, so a kind that was given to Lua is understood when it comes
// back.
constexpr std::pair<const char*, DateTime::Kind> kKinds[] = {
    {"Unspecified", DateTime::Kind::Unspecified},
    {"Utc", DateTime::Kind::Utc},
    {"Local", DateTime::Kind::Local},
};

// 9999-12-31 23:59:59.9999999, the last tick that a calendar year of four digits has.
constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999;

// The calendar reading of a tick count, field by field in the table's order.
constexpr const char* kFields[] = {"year", "month", "day", "hour", "min", "sec", "dayOfWeek"};
using Calendar = std::array<std::int64_t, std::size(kFields)>;
Calendar CalendarOf(std::int64_t ticks) {
    const std::int64_t days = ticks / kTicksPerDay;
    const std::int64_t seconds = ticks % kTicksPerDay / kTicksPerSecond;
    const Date civil = FromDays(days - kEpochDay);
    // 0001-01-01 was a Monday; 0 is Sunday, as ConvertDayOfWeek counts.
    return {civil.year,        civil.month,  civil.day,     seconds / 3'600,
            seconds / 60 % 60, seconds % 60, (days + 1) % 7};
}

// The integer field `name` of the table at `index`, or nothing when it is nil. The table is
// read raw: a date-time is data, and a metatable's __index could raise a Lua error here.
std::optional<std::int64_t> IntegerField(lua_State* L, int index, const char* name) {
    lua::StackGuard pop(L);
    lua_pushstring(L, name);
    lua_rawget(L, index);
    if (lua_isnil(L, -1)) {
        return std::nullopt;
    }
    int isInteger = 0;
    lua_Integer value = lua_tointegerx(L, -1, &isInteger);
    if (isInteger == 0) {
        throw std::invalid_argument(std::string("a date-time's ") + name + " must be an integer");
    }
    return value;
}

std::int64_t InRange(std::optional<std::int64_t> value, const char* name, std::int64_t low,
                     std::int64_t high) {
    if (value && (*value < low || *value > high)) {
        throw std::invalid_argument(std::string("a date-time's ") + name + " must be " +
                                    std::to_string(low) + " to " + std::to_string(high));
    }
    return value.value_or(0);
}

// The ticks of a table: its ticks when it has them (with every calendar field it also has
// agreeing), else those of its calendar fields, each in its range.
std::int64_t TicksOf(lua_State* L, int index) {
    std::array<std::optional<std::int64_t>, std::size(kFields)> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = IntegerField(L, index, kFields[i]);
    }
    std::optional<std::int64_t> ticks = IntegerField(L, index, "ticks");
    const bool given = ticks.has_value();
    if (given) {
        InRange(ticks, "ticks", 0, kMaxTicks);
    } else {
        if (!fields[0] || !fields[1] || !fields[2]) {
            throw std::invalid_argument(
                "a date-time needs ticks, or a year, a month and a day (hour, min and sec are "
                "0 when left out)");
        }
        const std::int64_t year = InRange(fields[0], "year", 1, 9999);
        const int month = static_cast<int>(InRange(fields[1], "month", 1, 12));
        if (*fields[2] < 1 || *fields[2] > DaysIn(year, month)) {
            char yearMonth[16];
            std::snprintf(yearMonth, sizeof yearMonth, "%04d-%02d", static_cast<int>(year), month);
            throw std::invalid_argument("a date-time's day must be 1 to " +
                                        std::to_string(DaysIn(year, month)) + " in " + yearMonth);
        }
        const std::int64_t seconds = InRange(fields[3], "hour", 0, 23) * 3'600 +
                                     InRange(fields[4], "min", 0, 59) * 60 +
                                     InRange(fields[5], "sec", 0, 59);
        ticks = (ToDays(year, month, static_cast<int>(*fields[2])) + kEpochDay) * kTicksPerDay +
                seconds * kTicksPerSecond;
    }
    // Given ticks, every calendar field must read as they do; made from the date, only the day
    // of the week can still disagree.
    const Calendar calendar = CalendarOf(*ticks);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] && *fields[i] != calendar[i]) {
            const std::string name = kFields[i];
            throw std::invalid_argument(
                "a date-time's " + name + " " + std::to_string(*fields[i]) +
                " disagrees with its " + (given ? "ticks" : "date") + " (" + name + " " +
                std::to_string(calendar[i]) + ")" +
                (given ? ": set ticks = nil to take the calendar fields, or leave those out to "
                         "take the ticks"
                       : ""));
        }
    }
    return *ticks;
}

}  // namespace date_time

template <>
struct LuaValue<DateTime> {
    static DateTime Read(lua_State* L, int index, const LuaSource&) {
        using namespace date_time;
        if (!lua_istable(L, index)) {
            lua_binding::Expected(L, index, "a date-time table");
        }
        index = lua_absindex(L, index);
        DateTime value;
        value.ticks = TicksOf(L, index);
        lua::StackGuard pop(L);
        lua_pushliteral(L, "kind");
        lua_rawget(L, index);
        if (!lua_isnil(L, -1)) {
            const char* kind = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
            auto found = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) {
                return kind != nullptr && std::string_view(kind) == k.first;
            });
            if (found == std::end(kKinds)) {
                throw std::invalid_argument(
                    "a date-time's kind must be \"Local\", \"Utc\" or \"Unspecified\"");
            }
            value.kind = found->second;
        }
        return value;
    }
    static int Push(lua_State* L, const DateTime& value) {
        using namespace date_time;
        lua_createtable(L, 0, 9);
        lua_pushinteger(L, value.ticks);
        lua_setfield(L, -2, "ticks");
        for (const auto& [name, kind] : kKinds) {
            if (kind == value.kind) {
                lua_pushstring(L, name);
                lua_setfield(L, -2, "kind");
            }
        }
        const auto calendar = CalendarOf(value.ticks);
        for (std::size_t i = 0; i < calendar.size(); ++i) {
            lua_pushinteger(L, calendar[i]);
            lua_setfield(L, -2, kFields[i]);
        }
        return 1;
    }
    static std::string Type() { return "tavelo.DateTime"; }
};

}  // namespace tavelo::engine

namespace tavelo::game_api {
namespace {

using engine::LuaClass;
using engine::LuaRest;
using qx::Utility;

// The scene objects that the game logic names.
engine::SceneObject& SceneObjectNamed(const std::string& name) {
    return Present(engine::Player::Current().Find(name), "no scene object named \"" + name + "\"");
}

// One character means one byte here: a letter that UTF-8 writes in two or more bytes is refused,
// as is an empty text. The name only serves the error message.
char Character(const std::string& text, const char* name) {
    if (text.size() != 1) {
        throw std::invalid_argument(std::string(name) + " must be one character");
    }
    return text[0];
}

// The text form that the debug panel shows of a Lua value: booleans as True and False,
// numbers and texts as Lua writes them; nil is refused before anything is printed.
std::string PrintedText(lua_State* L, int index) {
    // Booleans need their own case because luaL_tolstring would write them in lower case. The
    // index doubles as the argument's number in the nil error.
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            throw std::invalid_argument("argument " + std::to_string(index) + " is nil");
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) != 0 ? "True" : "False";
        default: {
            // luaL_tolstring pushes the text it makes. The returned string is a copy, built before
            // the guard drops that text from the stack, and the explicit size keeps zero bytes
            // inside it.
            engine::lua::StackGuard pop(L);
            std::size_t size = 0;
            const char* text = luaL_tolstring(L, index, &size);
            return std::string(text, size);
        }
    }
}

// Takes any number of arguments. The range includes both ends, so a call with none has nothing to
// loop over and reaches the form of Print without a text.
void Print(const LuaRest& objs) {
    std::vector<std::string> texts;
    for (int i = objs.first; i <= objs.last; ++i) {
        texts.push_back(PrintedText(objs.L, i));
    }
    // Every value is read first, so that a nil prints nothing; then they are joined by ", ".
    if (texts.empty()) {
        Utility::Print();
        return;
    }
    // Starts from the first text so that the separator comes only between values: 1, true and "a"
    // give the line "1, True, a".
    std::string line = texts.front();
    for (std::size_t i = 1; i < texts.size(); ++i) {
        line += ", " + texts[i];
    }
    Utility::Print(line);
}

void BindUtility(engine::LuaRuntime& runtime) {
    LuaClass<> utility(runtime, "Utility",
                       "Digests (upper-case hex), the two string ciphers, path, file, colour, "
                       "number and widget helpers, the silent log family and the on-screen "
                       "print. CreateUserData is left out: a Lua table { ... } is that list");
    utility
        .Operation("MD5Str", [](const std::string& data) { return Utility::MD5Str(data); },
                   {"The MD5 of the text's bytes", {"data"}})
        .Operation("MD5Str1", [](const std::string& data) { return Utility::MD5Str1(data); },
                   {"The MD5 of the text's bytes (the same as MD5Str)", {"data"}})
        .Operation("MD5File", &Utility::MD5File,
                   {"The MD5 of a file; \"\" when it does not exist", {"fileName"}})
        .Operation("SHA1File", &Utility::SHA1File,
                   {"The SHA-1 of a file; \"\" when it does not exist", {"fileName"}})
        .Operation("HashFile", &Utility::HashFile,
                   {"The digest of a file by arg (\"md5\" or \"sha1\", any case); \"\" when "
                    "it does not exist",
                    {"fileName", "arg"}})
        .Operation(
            "HashData",
            [](const std::string& bytes, const std::optional<std::string>& arg) {
                std::istringstream stream(bytes);
                return Text(Utility::HashData(stream, arg));
            },
            {"The digest's bytes of the bytes by arg (\"md5\" or \"sha1\")", {"bytes", "arg"}})
        .Operation("ByteArrayToHexString",
                   [](const std::string& buf) { return Utility::ByteArrayToHexString(Bytes(buf)); },
                   {"The bytes in upper-case hex", {"buf"}})
        .Operation(
            "Encrypt", [](const std::optional<std::string>& str) { return Utility::Encrypt(str); },
            {"The general string cipher of the text (nil and \"\" stay as they are)", {"str"}})
        .Operation("Decrypt",
                   [](const std::optional<std::string>& str) { return Utility::Decrypt(str); },
                   {"The text of a general cipher text (nil and \"\" stay as they are)", {"str"}})
        .Operation("Decrypt",
                   [](const std::string& decryptString, const std::string& key) {
                       return Utility::Decrypt(decryptString, key);
                   },
                   {"The server-value decipher under the first 8 characters of key",
                    {"decryptString", "key"}})
        .Operation(
            "GetRelativePath",
            [](const std::string& path, const std::string& name, const std::string& fileName) {
                return Utility::GetRelativePath(path, name, fileName);
            },
            {"The path from the first name on, less a separator and fileName at its end, with "
             "\"/\" separators",
             {"path", "name", "fileName"}})
        .Operation("GetRelativePath",
                   [](const std::string& path, const std::string& filterName) {
                       return Utility::GetRelativePath(path, filterName);
                   },
                   {"The path after filterName and its separator, with \"/\" separators",
                    {"path", "filterName"}})
        .Operation("GetRelativePath",
                   [](const std::string& path) { return Utility::GetRelativePath(path); },
                   {"The path before its last \"/\"", {"path"}})
        .Operation("GetNameExplictExt", &Utility::GetNameExplictExt,
                   {"The file name of the path up to its first \".\"", {"path"}})
        .Operation("GetFileName", &Utility::GetFileName,
                   {"The name up to the first ext in it", {"name", "ext"}})
        .Operation("IsExistsDir", &Utility::IsExistsDir, {"Whether the folder exists", {"dir"}})
        .Operation("CreateSpecDir", &Utility::CreateSpecDir,
                   {"Makes the folder and its parents; false when it exists", {"dir"}})
        .Operation("IsExistsFile", &Utility::IsExistsFile, {"Whether the file exists", {"dir"}})
        .Operation("DeleteSpecFile", &Utility::DeleteSpecFile,
                   {"Deletes the file; false when it does not exist", {"dir"}})
        .Operation("GetFileSize", &Utility::GetFileSize,
                   {"The file's size in bytes; an error when it does not exist", {"path"}})
        .Operation("ReSetStrContent",
                   [](const std::string& str, const std::string& chr1, const std::string& chr2) {
                       return Utility::ReSetStrContent(str, Character(chr1, "chr1"),
                                                       Character(chr2, "chr2"));
                   },
                   {"The text with every chr1 replaced by chr2 (one character each)",
                    {"str", "chr1", "chr2"}})
        .Operation(
            "HtmlToColor", &Utility::HtmlToColor,
            {"The colour of an HTML code (\"#\" optional); opaque white when it is none", {"html"}})
        .Operation("RGBToColor", &Utility::RGBToColor,
                   {"The opaque colour of components 0 to 255", {"r", "g", "b"}})
        .Operation("RGBAToColor", &Utility::RGBAToColor,
                   {"The colour of components 0 to 255", {"r", "g", "b", "a"}})
        .Operation("ConvertDayOfWeek", &Utility::ConvertDayOfWeek,
                   {"The number of a day of the week (0 Sunday to 6 Saturday)", {"dw"}})
        .Operation("Round", &Utility::Round,
                   {"The value rounded to digits decimal places, halves away from zero, in "
                    "single precision (2.345 to 2 places is 2.35)",
                    {"value", "digits"}})
        .Operation(
            "CalculateWidth",
            [](const std::string& trans) {
                return Utility::CalculateWidth(SceneObjectNamed(trans));
            },
            {"The width of the bounds of the widgets under the scene object, truncated", {"trans"}})
        .Operation("CalculateHeight",
                   [](const std::string& trans) {
                       return Utility::CalculateHeight(SceneObjectNamed(trans));
                   },
                   {"The height of the bounds of the widgets under the scene object, truncated",
                    {"trans"}})
        .Operation("DrawCycle", &Utility::DrawCycle,
                   {"Draws a circle of iSection debug lines (none below 3) round origin in the "
                    "horizontal plane",
                    {"origin", "radius", "iSection"}})
        .Operation("StartLocation", &Utility::StartLocation,
                   "Starts the location service (10 metres of accuracy and of update distance)")
        .Operation("StopLocation", &Utility::StopLocation, "Stops the location service")
        .Operation("Print", &Print,
                   "Shows the values, joined by \", \", as a line of the on-screen debug panel");
    for (const char* name :
         {"Log", "DebugLog", "LogWarning", "DebugLogWarning", "LogError", "DebugLogError"}) {
        utility.Operation(name, [](Message) {}, {"Takes a message and does nothing", {"message"}});
    }
    using Metrics = Utility::DisplayMetricsAndroid;
    utility
        .Class<void>("DisplayMetricsAndroid",
                     "The phone's display metrics, read once; 0 off a phone")
        .Field("Density", &Metrics::Density, "The logical density factor")
        .Field("DensityDPI", &Metrics::DensityDPI, "The dots-per-inch bucket")
        .Field("HeightPixels", &Metrics::HeightPixels, "The display's height in pixels")
        .Field("WidthPixels", &Metrics::WidthPixels, "The display's width in pixels")
        .Field("ScaledDensity", &Metrics::ScaledDensity, "The density factor for fonts")
        .Field("XDPI", &Metrics::XDPI, "Physical pixels per inch across")
        .Field("YDPI", &Metrics::YDPI, "Physical pixels per inch down");
}

// The panel is reached through its instance, as the game logic reaches every singleton.
OstrelDebug& Panel() {
    return Present(
        OstrelDebug::Instance(),
        "no debug panel: the scene has no live OstrelDebug (the launcher scene has one)");
}

void BindDebugPanel(engine::LuaRuntime& runtime) {
    LuaClass<OstrelDebug>(runtime, "OstrelDebug",
                          "The on-screen debug panel, the most recently created one; "
                          "Utility.Print writes to it",
                          Panel)
        .Field(
            "Instance",
            +[]() -> std::optional<std::string> {
                const OstrelDebug* panel = OstrelDebug::Instance();
                return panel != nullptr ? std::optional(panel->sceneObject().name()) : std::nullopt;
            },
            "The panel's scene object by name, or nil when there is none")
        .Operation("Print", &OstrelDebug::Print,
                   {"Appends a line feed and the text to the panel", {"msg"}});
    LuaClass<>(runtime, "ComponentExtensions", "Showing and hiding a component's scene object")
        .Operation(
            "SetActive",
            [](const std::string& component, bool isActive) {
                SceneObjectNamed(component).SetActive(isActive);
            },
            {"Shows or hides the scene object (given by its name) that carries the component",
             {"component", "isActive"}});
}

void BindServerTime(engine::LuaRuntime& runtime) {
    engine::LuaRecord(runtime, "DateTime",
                      "A date-time: a tick count and that same clock reading in calendar fields. "
                      "Given to an operation it is its ticks or, without them, its year, month "
                      "and day (hour, min and sec 0 when left out); a field that disagrees with "
                      "the others, or a date that no calendar has, is refused")
        .Field<std::optional<std::int64_t>>(
            "ticks", "100 ns since 0001-01-01 00:00 as the clock reads, 0 to 3155378975999999999")
        .Field<std::optional<std::string>>("kind",
                                           "\"Local\", \"Utc\" or \"Unspecified\" (when left out)")
        .Field<std::optional<std::int64_t>>("year", "1 to 9999")
        .Field<std::optional<std::int64_t>>("month", "1 to 12")
        .Field<std::optional<std::int64_t>>("day", "1 to the month's last day")
        .Field<std::optional<std::int64_t>>("hour", "0 to 23")
        .Field<std::optional<std::int64_t>>("min", "0 to 59")
        .Field<std::optional<std::int64_t>>("sec", "0 to 59")
        .Field<std::optional<std::int64_t>>(
            "dayOfWeek", "0 Sunday to 6 Saturday, as Utility.ConvertDayOfWeek takes it");
    LuaClass<ServerTime>(runtime, "ServerTime",
                         "The server's clock kept as an offset from the device's, in Unix "
                         "seconds, and conversions between Unix times, ticks and date-times",
                         ServerTime::Instance)
        .Operation(
            "SyncTime", &ServerTime::SyncTime,
            {"Records the server's time now and its time zone", {"nServerTime", "mtimezone"}})
        .Field("Current", &ServerTime::Current,
               "The server's time now (the device's until the first SyncTime)")
        .Field("LocalCurrent", &ServerTime::LocalCurrent, "The device's time now")
        .Operation("GetDateTime", &ServerTime::GetDateTime,
                   {"The device-local date-time of a Unix second", {"timeStamp"}})
        .Operation("GetDateTimeByTime32", &ServerTime::GetDateTimeByTime32,
                   {"The same as GetDateTime", {"time32"}})
        .Operation("GetNowTick", &ServerTime::GetNowTick,
                   {"A tick count in Unix milliseconds", {"lTime"}})
        .Operation("FromDateTime", &ServerTime::FromDateTime,
                   {"The Unix second of a date-time read as a clock at UTC+8", {"dateTime"}})
        .Operation("ConvertIntDateTime", &ServerTime::ConvertIntDateTime,
                   {"The device-local date-time of a Unix millisecond", {"lTime"}})
        .Operation("GetServerTime", &ServerTime::GetServerTime,
                   {"The Unix second of a date-time (a local or unspecified one is read as the "
                    "device's)",
                    {"dTime"}})
        .Operation("IsSameDay", [](int t1, int t2) { return ServerTime::IsSameDay(t1, t2); },
                   {"Whether two Unix seconds fall on the same UTC day", {"nTime1", "nTime2"}})
        .Field("nLastSyncServerTime", &ServerTime::nLastSyncServerTime,
               "The server's time at the last SyncTime")
        .Field("fAppTimeAtSync", &ServerTime::fAppTimeAtSync,
               "The device's time at the last SyncTime")
        .Field("timezone", &ServerTime::timezone, "The time zone of the last SyncTime");
}

// The fields are bound by their addresses instead of by their values at this moment, so a script
// sees what the app has set since. The port tables further down hold constants instead.
void BindValues(engine::LuaRuntime& runtime) {
    using qx::Values;
    LuaClass<>(runtime, "Values", "The app-wide values, from their defaults at start")
        .Field("height", &Values::height, "The reference screen height")
        .Field("width", &Values::width, "The reference screen width")
        .Field("serFileHeadInfo", &Values::serFileHeadInfo,
               "The marker of the manifest's header line")
        .Field("BundleVersion", &Values::BundleVersion, "The content version")
        .Field("BundleVersionCode", &Values::BundleVersionCode, "The app's build number")
        .Field("apkUrl", &Values::apkUrl, "The app package of a forced update")
        .Field("isLimit", &Values::isLimit, "The limited (review) mode")
        .Field("isOpenServiceSystem", &Values::isOpenServiceSystem,
               "Whether the customer service is open")
        .Field("strServiceSystem", &Values::strServiceSystem, "The customer service's host")
        .Field("isTestInLimit", &Values::isTestInLimit, "A switch of the game's")
        .Field("isOpenLanguage", &Values::isOpenLanguage, "Whether languages can be chosen")
        .Field("review_sid", &Values::review_sid, "The limited-mode server id")
        .Field("review_sip", &Values::review_sip, "The limited-mode server address")
        .Field("review_sport", &Values::review_sport, "The limited-mode server port")
        .Field("AssetURL_OS", &Values::AssetURL_OS, "The platform folder of the content")
        .Field("userId", &Values::userId, "The account name (a mobile number)")
        .Field("userPassword", &Values::userPassword, "The password as typed")
        .Field("password", &Values::password, "The same as userPassword")
        .Field("uid", &Values::uid, "The user's id")
        .Field("token", &Values::token, "The login token")
        .Field("areaCode", &Values::areaCode, "The telephone country code, without \"+\"")
        .Field("PlatformName", &Values::PlatformName, "The channel name")
        .Field("BundleCode", &Values::BundleCode,
               "The last dot-separated piece of BundleVersion as a number, else 0");
}

// The port tables by row: one service's port in each environment, the member names being the
// stem and the stem with the environment's suffix.
struct PortRow {
    // The name without a suffix, which serves as the production member's full name.
    const char* stem;
    // The four columns have four distinct enum types, so a port placed in the wrong environment's
    // column does not compile.
    enServerPort production;
    enTestServerPort test;
    enDebugServerPort debug;
    enPreServerPort pre;
};
// A service added here appears in all four Lua tables at once; it needs a member in each of the
// four enums first.
constexpr PortRow kPorts[] = {
    {"NUVA", enServerPort::NUVA, enTestServerPort::NUVA_TEST, enDebugServerPort::NUVA_DEBUG,
     enPreServerPort::NUVA_PRE},
    {"NUVA_PAY", enServerPort::NUVA_PAY, enTestServerPort::NUVA_PAY_TEST,
     enDebugServerPort::NUVA_PAY_DEBUG, enPreServerPort::NUVA_PAY_PRE},
    {"NUVA_CARD", enServerPort::NUVA_CARD, enTestServerPort::NUVA_CARD_TEST,
     enDebugServerPort::NUVA_CARD_DEBUG, enPreServerPort::NUVA_CARD_PRE},
    {"HH", enServerPort::HH, enTestServerPort::HH_TEST, enDebugServerPort::HH_DEBUG,
     enPreServerPort::HH_PRE},
    {"HH_SHARE", enServerPort::HH_SHARE, enTestServerPort::HH_SHARE_TEST,
     enDebugServerPort::HH_SHARE_DEBUG, enPreServerPort::HH_SHARE_PRE},
    {"GM", enServerPort::GM, enTestServerPort::GM_TEST, enDebugServerPort::GM_DEBUG,
     enPreServerPort::GM_PRE},
    {"AS", enServerPort::AS, enTestServerPort::AS_TEST, enDebugServerPort::AS_DEBUG,
     enPreServerPort::AS_PRE},
    {"BOSS", enServerPort::BOSS, enTestServerPort::BOSS_TEST, enDebugServerPort::BOSS_DEBUG,
     enPreServerPort::BOSS_PRE},
    {"GAME", enServerPort::GAME, enTestServerPort::GAME_TEST, enDebugServerPort::GAME_DEBUG,
     enPreServerPort::GAME_PRE},
};

// Each table is numbers by member name, which the facade's address lookups take.
void BindPortTables(engine::LuaRuntime& runtime) {
    // The four tables are made before the loop because each row adds one constant to each of them.
    LuaClass<> production(runtime, "enServerPort", "The service ports of the production servers");
    LuaClass<> test(runtime, "enTestServerPort", "The service ports of the test servers");
    LuaClass<> debug(runtime, "enDebugServerPort", "The service ports of the debug servers");
    LuaClass<> pre(runtime, "enPreServerPort", "The service ports of the pre-release servers");
    for (const PortRow& row : kPorts) {
        // A std::string, since a suffix cannot be added to a plain character pointer. The stem GM
        // gives GM, GM_TEST, GM_DEBUG and GM_PRE.
        const std::string stem = row.stem;
        production.Constant(stem, row.production, "A production service's port");
        test.Constant(stem + "_TEST", row.test, "A test service's port");
        debug.Constant(stem + "_DEBUG", row.debug, "A debug service's port");
        pre.Constant(stem + "_PRE", row.pre, "A pre-release service's port");
    }
}

// A collector is reached by the name of its scene object, and a scene object it refers to is
// given back by its name.
qx::ReferenceCollector& Collector(const std::string& holder) {
    return Present(SceneObjectNamed(holder).GetComponent<qx::ReferenceCollector>(),
                   "the scene object \"" + holder + "\" has no ReferenceCollector");
}

// A null object becomes an empty optional, which Lua sees as nil, so a key without an object is an
// ordinary answer and not an error.
std::optional<std::string> NameOf(const engine::SceneObject* object) {
    return object != nullptr ? std::optional(object->name()) : std::nullopt;
}

// The components that the game logic knows by the names of their class tables.
const std::pair<const char*, const std::type_info*> kComponentTypes[] = {
    {"NUVA", &typeid(qx::sdk::NUVA)},
    {"DomainNameMgr", &typeid(DomainNameMgr)},
    {"NativeTools", &typeid(NativeTools)},
    {"IMEPlugin", &typeid(IMEPlugin)},
    {"ReferenceCollector", &typeid(qx::ReferenceCollector)},
    {"OstrelDebug", &typeid(OstrelDebug)},
};

// Finds the component by its C++ type but returns the name of the scene object that carries it,
// since Lua is given names and not components. A missing component gives nil, while an unknown
// type name is an error.
std::optional<std::string> CollectedWith(const std::string& holder, const std::string& key,
                                         const std::string& type) {
    for (const auto& [name, info] : kComponentTypes) {
        if (type == name) {
            // The collector is looked up only after the type name has matched, so a wrong type is
            // reported even when the holder does not exist either. A type added to the table
            // should also be named in the description of GetComponent.
            engine::Component* component = Collector(holder).GetComponent(key, *info);
            // The component is checked before its scene object is taken, because sceneObject() may
            // not be called on null.
            return component != nullptr ? NameOf(&component->sceneObject()) : std::nullopt;
        }
    }
    throw std::invalid_argument("no component type named \"" + type + "\"");
}

// Each operation takes the holder's name first and goes through Collector, so each of them raises
// an error for a missing object or collector.
void BindReferenceCollector(engine::LuaRuntime& runtime) {
    LuaClass<>(runtime, "ReferenceCollector",
               "The named references that a scene object's collector holds to other scene "
               "objects; the collector and the objects are given by their scene objects' names")
        .Operation("GetSceneObject",
                   [](const std::string& holder, const std::string& key) {
                       // Only a missing holder or collector is an error here; a null result for
                       // the key goes through NameOf and becomes nil.
                       return NameOf(Collector(holder).GetSceneObject(key));
                   },
                   {"The object under the key, or nil", {"holder", "key"}})
        .Operation("GetComponent", &CollectedWith,
                   {"The object under the key when it carries a component of the type (NUVA, "
                    "DomainNameMgr, NativeTools, IMEPlugin, ReferenceCollector, OstrelDebug), "
                    "or nil",
                    {"holder", "key", "type"}})
        .Operation(
            "HasKey",
            [](const std::string& holder, const std::string& key) {
                // This asks the table as last built, which is separate from the authored entries
                // that SortObjects puts in order.
                return Collector(holder).HasKey(key);
            },
            {"Whether the collector's table, as last built, holds the key", {"holder", "key"}})
        .Operation("Count", [](const std::string& holder) { return Collector(holder).Count(); },
                   {"The number of keys of the table as last built", {"holder"}})
        .Operation("SortObjects",
                   [](const std::string& holder) { Collector(holder).SortObjects(); },
                   {"Sorts the authored entries by key", {"holder"}})
        .Operation(
            "CachedTransform",
            [](const std::string& holder) { return Collector(holder).CachedTransform().name(); },
            {"The collector's own transform: its scene object, by name", {"holder"}})
        .Operation(
            "CachedSceneObject",
            [](const std::string& holder) { return Collector(holder).CachedSceneObject().name(); },
            {"The collector's own scene object, by name", {"holder"}});
}

// Asks for the current player at each call, so the bindings keep no reference to a store and can
// be declared before there is a player.
engine::SettingsStore& Store() { return engine::Player::Current().settings(); }

// Integers and texts have separate operations, and the caller picks the one that fits the key. The
// default of a read may be left out.
void BindSettings(engine::LuaRuntime& runtime) {
    LuaClass<>(runtime, "Settings",
               "The app's settings store, kept across runs (the one the launcher and `tavelo "
               "settings` use)")
        .Operation("GetInt",
                   [](const std::string& key, std::optional<int> fallback) {
                       // GetInt("x") gives 0 and GetInt("x", 7) gives 7 when the key holds none. A
                       // stored 0 looks the same as the plain default; HasKey tells them apart.
                       return Store().GetInt(key, fallback.value_or(0));
                   },
                   {"The key's integer, or the default (0) when it holds none", {"key", "default"}})
        .Operation("GetString",
                   [](const std::string& key, const std::optional<std::string>& fallback) {
                       // A missing or nil default becomes the empty text, so the script gets a
                       // string back and not nil.
                       return Store().GetString(key, fallback.value_or(""));
                   },
                   {"The key's text, or the default (\"\") when it holds none", {"key", "default"}})
        .Operation("SetInt", [](const std::string& key, int value) { Store().SetInt(key, value); },
                   {"Stores an integer under the key", {"key", "value"}})
        .Operation(
            "SetString",
            [](const std::string& key, const std::string& value) { Store().SetString(key, value); },
            {"Stores a text under the key", {"key", "value"}})
        .Operation("HasKey", [](const std::string& key) { return Store().HasKey(key); },
                   {"Whether the key holds a value", {"key"}})
        .Operation("DeleteKey", [](const std::string& key) { Store().DeleteKey(key); },
                   {"Removes the key and its value", {"key"}});
}

}  // namespace

void BindCommon(engine::LuaRuntime& runtime) {
    BindUtility(runtime);
    BindDebugPanel(runtime);
    BindServerTime(runtime);
    BindValues(runtime);
    BindPortTables(runtime);
    BindReferenceCollector(runtime);
    BindSettings(runtime);
}

}  // namespace tavelo::game_api
