// The game API of the domains, the device bridge and the common utilities, each class reached
// from Lua and checked against a value worked out apart from the binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/display_metrics_android.h"
#include "common/ostrel_debug.h"
#include "common/reference_collector.h"
#include "device/native_tools.h"
#include "embed/game_api_fixture.h"
#include "engine/location_service.h"
#include "engine/ui.h"
#include "platform/standins/desktop_bridge.h"
#include "sdk/algorithm.h"
#include "support/statics.h"
#include "support/temp_dir.h"

namespace qx::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

using GameApiSubsystems = GameApi;

// The expected results come from two sources: the digests of "abc" are written out, while the
// cipher text is computed by calling Utility directly from C++.
TEST_F(GameApiSubsystems, DigestsAndCiphersGiveTheUtilitiesOwnResults) {
    tavelo::testing::TempDir dir;
    const std::string file = dir.Write("abc.txt", "abc");
    // The value is encrypted under the configured key, so the two-argument Decrypt in the chunk
    // has to be given that same key to get the address back.
    const std::string serverValue =
        Utility::EncryptServerValue("http://icon.test", test.config().keys.server_values);
    // C++ values are spliced in between Lua's long brackets, where a backslash in a path or cipher
    // text is not read as an escape.
    Run(R"(
        local U = tavelo.Utility
        local file, key = ...
        tavelo.log(U.MD5Str("abc"))
        tavelo.log(U.SHA1File([[)" +
        file + R"(]]) .. " " .. U.HashFile([[)" + file + R"(]], "MD5"))
        tavelo.log(U.ByteArrayToHexString(U.HashData("abc", "sha1")))
        tavelo.log(U.Encrypt("domain.test;other.test"))
        tavelo.log(U.Decrypt(U.Encrypt("牌局 🂡")))
        tavelo.log(U.Decrypt([[)" +
        serverValue + R"(]], [[)" + test.config().keys.server_values + R"(]]))
        tavelo.log(tostring(U.Encrypt(nil)) .. " [" .. U.Encrypt("") .. "]")
    )");
    // The digests come out in upper case, and the algorithm name is accepted in either case: "MD5"
    // for HashFile, "sha1" for HashData. The card symbol takes four bytes in UTF-8, so its round
    // trip shows that text beyond the basic plane survives. Encrypt keeps nil and an empty text
    // apart: nil stays nil and empty stays empty.
    EXPECT_THAT(Logged(), ElementsAre("900150983CD24FB0D6963F7D28E17F72",
                                      "A9993E364706816ABA3E25717850C26C9CD0D89D "
                                      "900150983CD24FB0D6963F7D28E17F72",
                                      "A9993E364706816ABA3E25717850C26C9CD0D89D",
                                      Utility::Encrypt("domain.test;other.test"), "牌局 🂡",
                                      "http://icon.test", "nil []"));
    // An algorithm name other than the two supported ones raises a Lua error instead of giving an
    // empty digest.
    EXPECT_THAT(ErrorOf("tavelo.Utility.HashFile([[" + file + "]], 'crc')"),
                HasSubstr("tavelo.Utility.HashFile: arg 只能使用 sha1 或 md5"));
}

TEST_F(GameApiSubsystems, PathColourAndNumberHelpers) {
    Run(R"(
        local U = tavelo.Utility
        tavelo.log(U.GetRelativePath("a/b/c") .. " " .. U.GetRelativePath("x\\Bundles\\ui\\a.ab", "Bundles") ..
                   " " .. U.GetRelativePath("C:\\p\\Bundles\\ui\\a.ab", "Bundles", "a.ab"))
        tavelo.log(U.GetNameExplictExt("d/name.tar.gz") .. " " .. U.GetFileName("cards.bundle", ".bundle") ..
                   " " .. U.ReSetStrContent("a-b-c", "-", "+"))
        local c = U.HtmlToColor("FF000080")
        local o = U.RGBToColor(0, 51, 255)
        tavelo.log(string.format("%g %g %g %.3f | %g %g %g %g", c.r, c.g, c.b, c.a, o.r, o.g, o.b, o.a))
        tavelo.log(U.Round(2.5, 0) .. " " .. U.Round(-2.5, 0) .. " " .. U.Round(1234, -2) .. " " ..
                   U.Round(2.345, 2) .. " " .. U.ConvertDayOfWeek(0) .. " " .. U.ConvertDayOfWeek(6))
        U.Log({}) U.DebugLogError(nil)
    )");
    EXPECT_THAT(Logged(), ElementsAre("a/b ui/a.ab Bundles/ui", "name cards a+b+c",
                                      "1 0 0 0.502 | 0 0.2 1 1", "3.0 -3.0 1200.0 2.35 0 6"));
}

TEST_F(GameApiSubsystems, TheServerClockAndItsConversions) {
    // The fake clock counts ticks from year one, so Unix second 1,800,000,000 has to be scaled to
    // ticks and moved by the epoch's offset.
    test.clock().SetUtcTicks(tavelo::engine::kUnixEpochTicks +
                             1'800'000'000 * tavelo::engine::kTicksPerSecond);
    // Until SyncTime is called, Current follows the device clock; afterwards it follows the
    // server's second. GetNowTick takes ticks and gives milliseconds, so one second past the epoch
    // is 1000. FromDateTime gives 0 for eight o'clock on 1 January 1970, while GetServerTime reads
    // a table marked Utc as it stands and gives 10. IsSameDay puts seconds -1 and 0 on one day
    // although midnight UTC lies between them.
    Run(R"(
        local T = tavelo.ServerTime
        tavelo.log(T.Current .. " " .. T.LocalCurrent)
        T.SyncTime(1900000000, 8)
        tavelo.log(T.Current .. " " .. T.nLastSyncServerTime .. " " .. T.timezone)
        tavelo.log(T.GetNowTick(621355968000000000 + 10000000) .. " " ..
                   T.FromDateTime({ year = 1970, month = 1, day = 1, hour = 8 }) .. " " ..
                   T.GetServerTime({ year = 1970, month = 1, day = 1, sec = 10, kind = "Utc" }))
        local d = T.GetDateTime(86400 * 365)
        tavelo.log(d.kind .. " " .. d.year .. "-" .. d.month .. "-" .. d.day .. " " .. d.ticks)
        tavelo.log(tostring(T.IsSameDay(-1, 0)) .. " " .. tostring(T.IsSameDay(0, 86400)))
    )");
    // The clock moves on after the sync, so Current has to add the elapsed time to the synced
    // second: 1900000000 + 10. A stored constant would fail here.
    test.clock().AdvanceSeconds(10);
    Run(R"(tavelo.log(tostring(tavelo.ServerTime.Current)))");
    // The fake clock's zone is UTC, so the local date-time of a Unix second is its UTC reading.
    EXPECT_THAT(Logged(),
                ElementsAre("1800000000 1800000000", "1900000000 1900000000 8", "1000 0 10",
                            "Local 1971-1-1 621671328000000000", "true false", "1900000010"));
    // A table with a year but neither ticks nor a month and day is refused, not filled in with
    // defaults.
    EXPECT_THAT(ErrorOf(R"(tavelo.ServerTime.FromDateTime({ year = 1970 }))"),
                HasSubstr("tavelo.ServerTime.FromDateTime: argument 1: a date-time needs ticks"));
}

// A date-time is what its ticks say or what its calendar fields say: a table whose two disagree
// (a field changed on a date-time that was given out), or a date that no calendar has, is
// refused with what to do, never moved to another day.
TEST_F(GameApiSubsystems, ADateTimeIsItsTicksOrAPossibleDateAndNeverTwoThatDisagree) {
    Run(R"(
        local T = tavelo.ServerTime
        local d = T.GetDateTime(86400 * 365 + 5 * 3600)
        tavelo.log(d.year .. "-" .. d.month .. "-" .. d.day .. " " .. d.hour .. " day " .. d.dayOfWeek)
        tavelo.log(T.GetServerTime(d) .. " " .. tavelo.Utility.ConvertDayOfWeek(d.dayOfWeek))
        d.ticks, d.dayOfWeek = nil, nil
        d.hour = 7
        tavelo.log(T.GetServerTime(d) .. " " ..
                   T.GetServerTime({ year = 2024, month = 2, day = 29, kind = "Utc" }))
    )");
    EXPECT_THAT(Logged(), ElementsAre("1971-1-1 5 day 5", "31554000 5", "31561200 1709164800"));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"local d = tavelo.ServerTime.GetDateTime(0); d.hour = 3; "
         "tavelo.ServerTime.GetServerTime(d)",
         "argument 1: a date-time's hour 3 disagrees with its ticks (hour 0): set ticks = nil to "
         "take the calendar fields"},
        {"local d = tavelo.ServerTime.GetDateTime(0); d.ticks = d.ticks + 10000000; "
         "tavelo.ServerTime.GetServerTime(d)",
         "a date-time's sec 0 disagrees with its ticks (sec 1)"},
        {"tavelo.ServerTime.GetServerTime({ year = 2024, month = 1, day = 1, dayOfWeek = 2 })",
         "a date-time's dayOfWeek 2 disagrees with its date (dayOfWeek 1)"},
        {"tavelo.ServerTime.GetServerTime({ year = 2023, month = 2, day = 29 })",
         "a date-time's day must be 1 to 28 in 2023-02"},
        {"tavelo.ServerTime.GetServerTime({ year = 2024, month = 4, day = 31 })",
         "a date-time's day must be 1 to 30 in 2024-04"},
        {"tavelo.ServerTime.GetServerTime({ year = 2024, month = 13, day = 1 })",
         "a date-time's month must be 1 to 12"},
        {"tavelo.ServerTime.GetServerTime({ year = 2024, month = 1, day = 1, hour = 25 })",
         "a date-time's hour must be 0 to 23"},
        {"tavelo.ServerTime.GetServerTime({ year = 2024, month = 1, day = 1, min = 60 })",
         "a date-time's min must be 0 to 59"},
        {"tavelo.ServerTime.GetServerTime({ year = 0, month = 1, day = 1 })",
         "a date-time's year must be 1 to 9999"},
        {"tavelo.ServerTime.GetServerTime({ ticks = -1 })",
         "a date-time's ticks must be 0 to 3155378975999999999"},
    };
    for (const auto& [chunk, error] : refused) {
        SCOPED_TRACE(chunk);
        EXPECT_THAT(ErrorOf(chunk), HasSubstr(error));
    }
}

TEST_F(GameApiSubsystems, PortTablesAreNumbersThatTheFacadeLooksUp) {
    // One answer serves any port, so the returned addresses cannot show which port was asked for.
    // The recorded arguments checked below do that.
    test.java().Answer(kActivity, "NUVAPlatformGetPort", std::string("http://svc:1"));
    Run(R"(
        tavelo.log(tavelo.enServerPort.GAME .. " " .. tavelo.enTestServerPort.GAME_TEST .. " " ..
                   tavelo.enTestServerPort.BOSS_TEST .. " " .. tavelo.enDebugServerPort.NUVA_DEBUG ..
                   " " .. tavelo.enPreServerPort.HH_SHARE_PRE)
        tavelo.log(tavelo.NUVA.GetUrlByPort(tavelo.enServerPort.GAME) ..
                   tavelo.NUVA.GetPreUrlByPort(tavelo.enPreServerPort.GAME_PRE))
    )");
    // The last line joins two addresses without a separator, one from each lookup.
    EXPECT_THAT(Logged(), ElementsAre("6666 7008 8097 6090 7094", "http://svc:1http://svc:1"));
    std::vector<int> ports;
    for (const auto& call : test.java().CallsOf(kActivity, "NUVAPlatformGetPort")) {
        ports.push_back(std::get<int>(call.args.at(0)));
    }
    // The numbers passed to Java follow the order of the calls: 6666 for GAME, then 8888 for
    // GAME_PRE.
    EXPECT_EQ(ports, (std::vector<int>{6666, 8888}));
    EXPECT_THAT(ErrorOf("tavelo.enServerPort.GAME = 1"),
                HasSubstr("tavelo.enServerPort.GAME is read-only"));
}

TEST_F(GameApiSubsystems, AddressesFollowTheDomainInUse) {
    tavelo::DomainNameMgr& domains = AddDomains();
    const nlohmann::ordered_json settings = {
        {"official",
         Utility::EncryptServerValue("http://site.test", test.config().keys.server_values)}};
    domains.SetDomains(&settings);
    Run(R"(
        local D = tavelo.DomainNameMgr
        tavelo.log(D.GetDomainName)
        tavelo.log(D.UrlFeedback .. " " .. D.UrlPokerRecord .. " " .. D.GetMaskWordUrl)
        tavelo.log(D.ClubLandingPage .. " " .. #D.lstUrlForU .. " " .. #D.downloadAddresses)
        D.ClubLandingPage = "http://club.test/join"
    )");
    const std::string d = domains.GetDomainName();
    EXPECT_THAT(Logged(), ElementsAre(d,
                                      "http://gm." + d + "/f http://hh." + d +
                                          "/authenticate/{0}/{1}/{2} http://update." + d +
                                          "/release/mask/word.dat",
                                      "http://site.test 0 0"));
    EXPECT_EQ(domains.ClubLandingPage(), "http://club.test/join");
    Run(R"(
        tavelo.DomainNameMgr.ClubLandingPage = nil
        tavelo.log(tostring(tavelo.DomainNameMgr.ClubLandingPage))
    )");
    EXPECT_EQ(domains.ClubLandingPage(), std::nullopt);
    EXPECT_EQ(Logged().back(), "nil");
    // UpdateDomains fetches the version record again for its domain settings alone.
    const nlohmann::ordered_json record = nlohmann::ordered_json::array(
        {{{"domains",
           {{"official", Utility::EncryptServerValue("http://new-site.test",
                                                     test.config().keys.server_values)}}}}});
    http.On(domains.CheckVersionUrl(), tavelo::testing::FakeHttpClient::Ok(record.dump()));
    Run("tavelo.DomainNameMgr.UpdateDomains()");
    Settle();
    Run("tavelo.log(tavelo.DomainNameMgr.GetShareUrl)");
    EXPECT_EQ(Logged().back(), "http://new-site.test");
    for (const char* property : {"UrlFeedback", "GetDomainName", "GetGateURl", "GetNewGateUrl",
                                 "iCurPortIdx", "iCurTyeNum"}) {
        EXPECT_THAT(ErrorOf(std::string("tavelo.DomainNameMgr.") + property + " = 'x'"),
                    HasSubstr(std::string("tavelo.DomainNameMgr.") + property + " is read-only"));
    }
}

TEST_F(GameApiSubsystems, NativeToolsCallThePhoneAndItsAnswersReachLuaHandlersInTheirFrame) {
    const std::string tools = "com.p.NativeTools";
    // The answers have to be registered before the chunk runs, since the getters return the
    // phone's value within the call.
    test.java().Answer(tools, "getTextFromClipboard", std::string("copied"));
    test.java().Answer(tools, "getLanguageEnv", std::string("zh"));
    test.java().Answer(tools, "getLocalAreaName", std::string("CN"));
    // No answer is registered for the two IPv6 calls: IsIpv6 then reads false and GetIPV6 gives
    // the host back unchanged. GetPicture is called twice with different handlers before any
    // picture arrives, to show which handler is kept.
    Run(R"(
        local N = tavelo.NativeTools
        N.CopyTextToClipboard("invite 42")
        tavelo.log(N.GetTextFromClipboard() .. " " .. N.GetLanguageEnv() .. " " .. N.GetLocalAreaName() ..
                   " " .. tostring(N.IsIpv6()) .. " " .. N.GetIPV6("h.test"))
        N.GetPicture(640, 480, function(path) tavelo.log("first " .. path) end)
        N.GetPicture(64, 48, function(path) tavelo.log("picture " .. path) end)
        N.OpenPowerListener(function(power, status) tavelo.log("power " .. power .. " " .. status) end)
        N.OpenSemaphoreListener(function(kind, level) tavelo.log("signal " .. kind .. " " .. level) end)
    )");
    std::vector<std::string> sizes;
    for (const auto& call : test.java().CallsOf(tools, "nativeGetPicture")) {
        sizes.push_back(std::get<std::string>(call.args.at(0)));
    }
    // Width and height travel as one text joined by a colon, and both requests reach the phone
    // although the second replaces the first one's handler.
    EXPECT_EQ(sizes, (std::vector<std::string>{"640:480", "64:48"}));
    ASSERT_EQ(test.java().CallsOf(tools, "copyTextToClipboard").size(), 1u);
    EXPECT_EQ(std::get<std::string>(test.java().CallsOf(tools, "copyTextToClipboard")[0].args[0]),
              "invite 42");
    // These are the texts the phone would send, with two values joined by a colon. The second
    // power message, "80", has no colon and must be dropped without calling the handler.
    for (const auto& [method, arg] :
         std::vector<std::pair<std::string, std::string>>{{"GetPictureCallBack", "/pics/a.png"},
                                                          {"RefreshPowerInfo", "80:1"},
                                                          {"RefreshPowerInfo", "80"},
                                                          {"RefreshSemaphoreInfo", "wifi:3"}}) {
        test.player().SendMessage("NativeTools", method, arg);
    }
    // SendMessage queues the messages, so no handler has run yet and the log still holds just the
    // chunk's own line.
    EXPECT_THAT(Logged(), ElementsAre("copied zh CN false h.test"));
    test.Step();
    // The step delivers the messages in the order they were sent. One picture line appears, from
    // the second handler, and one power line, since "80" was ignored.
    EXPECT_THAT(Logged(), ElementsAre("copied zh CN false h.test", "picture /pics/a.png",
                                      "power 80 1", "signal wifi 3"));
}

// The desktop host answers as a desktop can: the engine's clipboard and the process locale.
TEST(DesktopGameApi, NativeToolsUseTheEnginesClipboardAndTheProcessLocale) {
    const char* before = getenv("LC_ALL");
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after setenv changes the variable.
    const std::string saved = before != nullptr ? before : "";
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    // This test does not use the fixture, so it clears the process-wide state itself, before the
    // player exists and again after the block has destroyed it.
    tavelo::testing::ResetStatics();
    {
        tavelo::engine::ScopedMemoryLog log;
        tavelo::engine::java::DesktopBridge bridge;
        // The player is given the addresses of the bridge and its clipboard, so the bridge is
        // declared first and is destroyed after the player.
        tavelo::testing::TestPlayer test{{.java = &bridge, .clipboard = &bridge.clipboard()}};
        tavelo::engine::LuaRuntime runtime;
        tavelo::BindGameApi(runtime);
        runtime.LoadAssembly(R"(
            local N = tavelo.NativeTools
            N.CopyTextToClipboard("table 7")
            tavelo.log(N.GetTextFromClipboard())
            tavelo.log(N.GetLanguageEnv() .. "|" .. N.GetLocalAreaName())
            N.GetPicture(1, 1, function(path) tavelo.log("picture " .. path) end)
            N.OpenSemaphoreListener(function() end)
        )");
        test.Step();
        EXPECT_EQ(test.clipboard().Text(), "table 7");
        std::vector<std::string> lines;
        for (const auto& line : log->Lines()) {
            lines.push_back(line.text);
        }
        EXPECT_THAT(lines, IsSupersetOf({"table 7"}));
        // A desktop cannot pick pictures or report signal strength. Both requests leave a line in
        // the log instead of raising an error, so the chunk runs to its end.
        EXPECT_THAT(lines, ::testing::Contains(HasSubstr("no picture picker")));
        EXPECT_THAT(lines, ::testing::Contains(HasSubstr("the signal listener reports nothing")));
        // The picture handler must not be called with a path. The slash keeps this pattern from
        // matching the "no picture picker" line.
        EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("picture /"))));
        // The locale pt_BR.UTF-8 is split into language pt and area BR, and the encoding is
        // dropped.
        EXPECT_THAT(lines, ::testing::Contains("pt|BR"));
    }
    tavelo::testing::ResetStatics();
    // A variable that was unset must be unset again: setting it to an empty text would leave later
    // tests a different environment.
    if (before != nullptr) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST(DesktopGameApi, DisplayMetricsAreZeroOffAPhoneWithoutAJavaCall) {
    tavelo::testing::ResetStatics();
    {
        tavelo::engine::ScopedMemoryLog log;
        tavelo::testing::TestPlayer desktop{{.android = false}};
        tavelo::engine::LuaRuntime runtime;
        tavelo::BindGameApi(runtime);
        runtime.LoadAssembly(R"(
            local M = tavelo.Utility.DisplayMetricsAndroid
            tavelo.log(M.Density .. " " .. M.DensityDPI .. " " .. M.HeightPixels .. " " ..
                       M.WidthPixels .. " " .. M.ScaledDensity .. " " .. M.XDPI .. " " .. M.YDPI)
        )");
        // The printed form also tells the types apart: densities and dots per inch are floats and
        // print as 0.0, while DensityDPI and the pixel sizes are integers and print as 0.
        EXPECT_TRUE(log->Contains(tavelo::engine::LogLevel::Info, "0.0 0 0 0 0.0 0.0 0.0"));
        // Zeros alone could also come from a Java call without an answer, so the absence of the
        // call is checked separately.
        EXPECT_TRUE(desktop.java().CallsOf("android.util.DisplayMetrics", "").empty());
    }
    tavelo::testing::ResetStatics();
}

TEST_F(GameApiSubsystems, TheCollectorGivesTheObjectsUnderItsKeysByName) {
    auto& holder = test.player().CreateObject("LobbyRefs");
    auto& collector = holder.AddComponent<ReferenceCollector>();
    auto& one = test.player().CreateObject("One");
    auto& two = test.player().CreateObject("Two");
    two.AddComponent<tavelo::OstrelDebug>();
    auto& three = test.player().CreateObject("Three");
    // Key "a" appears twice, and the list is out of order on purpose: the first shows which entry
    // wins, the second gives SortObjects something to do.
    collector.m_ReferenceObjects = {{"b", &two}, {"a", &one}, {"a", &three}};
    Run(R"(
        local R = tavelo.ReferenceCollector
        tavelo.log(R.Count("LobbyRefs") .. " " .. tostring(R.HasKey("LobbyRefs", "a")))
        tavelo.log(R.GetSceneObject("LobbyRefs", "a") .. " " .. tostring(R.GetSceneObject("LobbyRefs", "z")))
        tavelo.log(R.Count("LobbyRefs") .. " " .. R.GetComponent("LobbyRefs", "b", "OstrelDebug") .. " " ..
                   tostring(R.GetComponent("LobbyRefs", "a", "OstrelDebug")))
        R.SortObjects("LobbyRefs")
        tavelo.log(R.CachedTransform("LobbyRefs") .. " " .. R.CachedSceneObject("LobbyRefs"))
    )");
    // The lookup table is empty until the first GetSceneObject fills it, so Count is 0 and HasKey
    // is false at first. Filling it in list order lets the later entry for "a" replace One with
    // Three and leaves two keys. GetComponent gives the name of the object that carries the
    // component, Two, or nil when the object has none.
    EXPECT_THAT(Logged(), ElementsAre("0 false", "Three nil", "2 Two nil", "LobbyRefs LobbyRefs"));
    // Sorting changes the collector's own list, which began with "b".
    EXPECT_EQ(collector.m_ReferenceObjects.front().key, "a");
    EXPECT_THAT(ErrorOf(R"(tavelo.ReferenceCollector.Count("Nowhere"))"),
                HasSubstr("tavelo.ReferenceCollector.Count: no scene object named \"Nowhere\""));
    // An unknown type name is an error, unlike a known type that the object does not carry, which
    // gives nil.
    EXPECT_THAT(ErrorOf(R"(tavelo.ReferenceCollector.GetComponent("LobbyRefs", "a", "Button"))"),
                HasSubstr("no component type named \"Button\""));
}

TEST_F(GameApiSubsystems, PrintShowsItsValuesOnTheDebugPanel) {
    EXPECT_THAT(ErrorOf("tavelo.OstrelDebug.Print('x')"),
                HasSubstr("tavelo.OstrelDebug.Print: no debug panel"));
    Run("tavelo.log(tostring(tavelo.OstrelDebug.Instance))");
    auto& panel = test.player().CreateObject("Debug");
    auto& label = panel.AddComponent<tavelo::engine::UILabel>();
    panel.AddComponent<tavelo::OstrelDebug>().log = &label;
    Run(R"(
        tavelo.Utility.Print(1, "a", true)
        tavelo.Utility.Print()
        tavelo.OstrelDebug.Print("own line")
        tavelo.log(tavelo.OstrelDebug.Instance)
        tavelo.ComponentExtensions.SetActive(tavelo.OstrelDebug.Instance, false)
    )");
    EXPECT_EQ(label.text, "\n1, a, True\n\nown line");
    EXPECT_THAT(Logged(), ElementsAre("nil", "Debug"));
    EXPECT_FALSE(panel.activeSelf());
    EXPECT_THAT(ErrorOf("tavelo.Utility.Print(1, nil, 2)"),
                HasSubstr("tavelo.Utility.Print: argument 2 is nil"));
    EXPECT_EQ(label.text, "\n1, a, True\n\nown line");
    EXPECT_THAT(ErrorOf("tavelo.ComponentExtensions.SetActive('Nowhere', true)"),
                HasSubstr("no scene object named \"Nowhere\""));
}

TEST_F(GameApiSubsystems, WidgetBoundsDebugCirclesAndTheLocationService) {
    auto& root = test.player().CreateObject("Lobby");
    auto& child = test.player().CreateObject("Chips", &root);
    child.AddComponent<tavelo::engine::UILabel>().rect = {-10.5f, 0, 120.75f, 40.5f};
    tavelo::engine::ClearDebugLines();
    Run(R"(
        local U = tavelo.Utility
        tavelo.log(U.CalculateWidth("Lobby") .. " x " .. U.CalculateHeight("Lobby"))
        U.DrawCycle({ x = 1, y = 2, z = 3 }, 2, 4)
        U.DrawCycle({ x = 0, y = 0, z = 0 }, 1, 2)
        U.StartLocation()
    )");
    EXPECT_THAT(Logged(), ElementsAre("120 x 40"));
    const auto& lines = tavelo::engine::DebugLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FLOAT_EQ(lines[0].from.x, 3);
    EXPECT_FLOAT_EQ(lines[0].from.y, 2);
    EXPECT_FLOAT_EQ(lines[3].to.x, lines[0].from.x);
    EXPECT_FLOAT_EQ(lines[3].to.z, lines[0].from.z);
    const auto location = tavelo::engine::LocationService::Current();
    EXPECT_TRUE(location.running);
    EXPECT_FLOAT_EQ(location.desiredAccuracyInMeters, 10);
    EXPECT_FLOAT_EQ(location.updateDistanceInMeters, 10);
    Run("tavelo.Utility.StopLocation()");
    EXPECT_FALSE(tavelo::engine::LocationService::Current().running);
    EXPECT_THAT(ErrorOf("tavelo.Utility.DrawCycle({ x = 1 }, 1, 3)"),
                HasSubstr("tavelo.Utility.DrawCycle: argument 1: a point's y must be a number"));
    EXPECT_THAT(ErrorOf("tavelo.Utility.CalculateWidth('Nowhere')"),
                HasSubstr("tavelo.Utility.CalculateWidth: no scene object named \"Nowhere\""));
}

TEST_F(GameApiSubsystems, TheKitsCipherAndTheResultRecord) {
    // Comparing with a second encryption made here works because equal input gives equal cipher
    // text.
    const std::string cipher = *duvosdk::Plexa::Algorithm::Encrypt("club 42");
    // The mixed text starts with a zero byte, so it comes back whole only if its length is carried
    // along with it. The comparison is made inside Lua to keep raw control bytes out of the log.
    Run(R"(
        local A = tavelo.Algorithm
        tavelo.log(A.Encrypt("club 42") .. " " .. A.Decrypt(A.Encrypt("club 42")) .. " " ..
                   tostring(A.Encrypt("")))
        tavelo.log(A.ReverseMix(A.Mix("\0\1\2\3\4")) == "\0\1\2\3\4" and "mixed back" or "lost")
        local r = tavelo.ResultInfo.New(3, "busy")
        tavelo.log(r.code .. " " .. r.message)
    )");
    EXPECT_THAT(Logged(), ElementsAre(cipher + " club 42 nil", "mixed back", "3 busy"));
}

// A wrong argument, nil included, is a Lua error that names the operation and the argument.
TEST_F(GameApiSubsystems, WrongArgumentsAreLuaErrorsNamingTheOperation) {
    AddDomains();
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"tavelo.Utility.MD5Str(nil)",
         "tavelo.Utility.MD5Str: argument 1: a text expected, got nil"},
        {"tavelo.Utility.Round('half', 0)", "tavelo.Utility.Round: argument 1: a number"},
        {"tavelo.Utility.Decrypt(1, 2, 3)",
         "tavelo.Utility.Decrypt: takes (str) or (decryptString, key), not 3 arguments"},
        {"tavelo.Utility.GetRelativePath({})",
         "tavelo.Utility.GetRelativePath: takes (path, name, fileName) or (path, filterName) or "
         "(path); (path): argument 1: a text expected, got table"},
        {"tavelo.Utility.ReSetStrContent('a', 'ab', 'c')",
         "tavelo.Utility.ReSetStrContent: chr1 must be one character"},
        {"tavelo.ServerTime.SyncTime('now', 0)",
         "tavelo.ServerTime.SyncTime: argument 1: an integer"},
        {"tavelo.NativeTools.GetPicture(1, 2, 3)",
         "tavelo.NativeTools.GetPicture: argument 3: a function or nil expected, got number"},
        {"tavelo.NativeTools.CopyTextToClipboard()",
         "tavelo.NativeTools.CopyTextToClipboard: argument 1: a text expected, got no value"},
        {"tavelo.Settings.SetInt('k', 'one')", "tavelo.Settings.SetInt: argument 2: an integer"},
        {"tavelo.DomainNameMgr.ClubLandingPage = 5 > 4",
         "tavelo.DomainNameMgr.ClubLandingPage: a text expected, got boolean"},
        {"tavelo.Algorithm.Decrypt('')", "tavelo.Algorithm.Decrypt: "},
        {"tavelo.value(nil)", "tavelo.value: argument 1: a text expected, got nil"},
        {"tavelo.value('Nope')", "tavelo.value: no app value named Nope"},
    };
    for (const auto& [chunk, error] : refused) {
        SCOPED_TRACE(chunk);
        EXPECT_THAT(ErrorOf(chunk), HasSubstr(error));
    }
}

}  // namespace
}  // namespace qx::sdk
