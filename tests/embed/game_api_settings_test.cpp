// tavelo.Settings: the engine's settings store from Lua, the same store that the facade reads
// its notification setting from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "embed/game_api_fixture.h"

namespace qx::sdk {
namespace {

using ::testing::IsSupersetOf;

// The chunk stores the flag before it calls NotificationLogin, so the login finds 1 and passes
// true to the adapter's backSet.
TEST_F(GameApi, AStoredRunningSettingKeepsBackgroundRunningOnAtNotificationLogin) {
    AddDomains("http://push.tavelo.example");
    const std::string adapter = "com.tolvar.notify.PlexaAdapter";
    Run(R"(
        local S = tavelo.Settings
        S.SetInt("XJ_NOTIFICATION_RUNING_ENABLED", 1)
        S.SetString("greeting", "hi")
        tavelo.log(S.GetInt("XJ_NOTIFICATION_RUNING_ENABLED") .. " " .. S.GetString("greeting") .. " " ..
                   S.GetInt("missing", 7) .. " " .. tostring(S.HasKey("greeting")))
        S.DeleteKey("greeting")
        tavelo.log(tostring(S.HasKey("greeting")) .. " [" .. S.GetString("greeting") .. "]")
        tavelo.NUVA.NotificationLogin()
    )");
    // GetInt falls back to its second argument, 7, for a key that was never stored. GetString
    // gives an empty text once DeleteKey has removed the key, hence the empty brackets.
    EXPECT_THAT(Logged(), IsSupersetOf({"1 hi 7 true", "false []"}));
    EXPECT_EQ(test.settings().GetInt("XJ_NOTIFICATION_RUNING_ENABLED"), 1);
    const auto backSet = test.java().CallsOf(adapter, "backSet");
    // A wrong count must stop the test here, because the next line reads element 0.
    ASSERT_EQ(backSet.size(), 1u);
    EXPECT_EQ(std::get<bool>(backSet[0].args.at(0)), true);
}

}  // namespace
}  // namespace qx::sdk
