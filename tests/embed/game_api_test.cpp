#include "embed/game_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "embed/game_api_fixture.h"
#include "platform/standins/desktop_bridge.h"
#include "platform/standins/desktop_native_sdk.h"
#include "support/statics.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tavelo/lua_runtime.h"

namespace qx::sdk {
namespace {

using tavelo::engine::LogLevel;
using tavelo::testing::FakeHttpClient;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(GameApi, OperationsSendTheirEnvelopes) {
    AddDomains();
    test.player().SetDeviceUniqueIdentifier("device-1");
    // NUVAStartLogin gets no credentials here. It takes the number and password from
    // tavelo.Values, so those are set first.
    Run(R"(
        local NUVA = tavelo.NUVA
        tavelo.Values.userId = "13800000000"
        tavelo.Values.userPassword = "Secret1"
        NUVA.NUVAStartLogin("")
        NUVA.NUVAStartChangePassWord("13800000000", 2, "blue", "New1")
        tavelo.log(tostring(NUVA.NUVABindUserAttrs({ "a", "b" })))
        NUVA.NUVALogout()
        tavelo.log(NUVA.GetBaseParamString("sPay", '{"amount":5,"item":"chips"}'))
    )");
    // MD5Str gives upper-case digits while the envelope carries lower case. The password itself
    // must not appear in the envelope.
    const std::string secret = Lower(Utility::MD5Str("Secret1"));
    // The envelopes are compared as exact text, so the order of the keys counts too. The security
    // answer is hashed with MD5Str1, not with the MD5Str used for passwords, and the Lua list is
    // joined to "a,b". The list ends at four because GetBaseParamString builds its text without
    // sending it.
    EXPECT_THAT(
        Envelopes(),
        ElementsAre(R"({"mobileNum":"13800000000","mima":")" + secret +
                        R"(","deviceId":"device-1","uri":"sLogin","isLimit":true})",
                    R"({"username":"13800000000","question":"2","answer":")" +
                        Lower(Utility::MD5Str1("blue")) + R"(","password":")" +
                        Lower(Utility::MD5Str("New1")) + R"(","uri":"sUpdateMima","isLimit":true})",
                    R"({"attrs":"a,b","uri":"sBindUserAttrs","isLimit":true})",
                    R"({"uri":"sLogout","isLimit":true})"));
    EXPECT_THAT(Logged(),
                ::testing::IsSupersetOf(
                    {"nil", R"({"amount":5,"item":"chips","uri":"sPay","isLimit":true})"}));
}

TEST_F(GameApi, AnAnswerReachesItsLuaSlotAsTheExactJsonText) {
    Run(R"(
        tavelo.NUVA.OnLogin = function(text)
            local answer = tavelo.json.decode(text)
            tavelo.log(text)
            tavelo.log("uid " .. answer.uid .. " " .. tostring(tavelo.NUVA.bInited))
        end
    )");
    const std::string answer =
        R"({"uri":"sLoginCall","r":"200","uid":"u-7","token":"t","type":"login"})";
    // SendMessageNow delivers inside the call, so the handler's lines can be checked without
    // stepping a frame.
    test.player().SendMessageNow(NUVA::SceneObjectName, "NUVAPlatformCallBack", answer);
    // The handler receives the answer's text unchanged, and a login answer does not set bInited.
    EXPECT_THAT(Logged(), ElementsAre(answer, "uid u-7 false"));

    // The in-process SDK answers inside the call; a login it cannot serve is an error.
    EXPECT_THAT(ErrorOf(R"(tavelo.TolvarLibary.NUVAPlatformRequest('{"uri":"sLogin"}'))"),
                HasSubstr("tavelo.TolvarLibary.NUVAPlatformRequest: TolvarLibary: the request has "
                          "no \"type\""));
    // An array is valid JSON, but a request needs named fields, so it is refused before the SDK
    // looks for a uri.
    EXPECT_THAT(ErrorOf(R"(tavelo.TolvarLibary.NUVAPlatformRequest('["sInit"]'))"),
                HasSubstr("argument 1: the text of a JSON object expected, got a array"));
    // The handler is assigned before the request because the answer arrives before
    // NUVAPlatformRequest returns. For the same reason bInited already reads true on the next
    // line.
    Run(R"(
        tavelo.NUVA.OnInitialized = function(text) tavelo.log("init " .. text) end
        tavelo.TolvarLibary.NUVAPlatformRequest('{"uri":"sInit"}')
        tavelo.log("after " .. tostring(tavelo.NUVA.bInited))
    )");
    EXPECT_THAT(Logged(),
                ::testing::IsSupersetOf(
                    {R"(init {"uri":"sInitCall","r":"200","msg":"pc_init"})", "after true"}));
}

TEST_F(GameApi, GameLogicFunctionsServeTheNotificationModule) {
    AddDomains("http://push.tavelo.example");
    // These functions are called back by NotificationInitialize. Localize joins its two arguments,
    // fallback first, so that the result shows both.
    Run(R"(
        local NUVA = tavelo.NUVA
        NUVA.GetLanguageCode = function() return "zh" end
        NUVA.GetLocalizationFilePath = function() return "/lang/zh.txt" end
        NUVA.Localize = function(key, fallback) return fallback .. "#" .. key end
        NUVA.NotificationInitialize()
    )");
    const auto init = test.java().CallsOf("com.tolvar.notify.PlexaAdapter", "init");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(std::get<std::string>(init[0].args.at(0)), "zh");
    EXPECT_EQ(std::get<std::string>(init[0].args.at(1)), "/lang/zh.txt");
    // The facade asked for key 50070017 with the fallback Tavelo, and the title sent to Java is
    // what the Lua function returned.
    EXPECT_EQ(std::get<std::string>(init[0].args.at(2)), "Tavelo#50070017");
}

TEST_F(GameApi, TheSecurityUploadReportsItsStatusAndBody) {
    http.On("http://nuva-test.tavelo.example/set_questions",
            FakeHttpClient::Ok(R"({"rs":"20001"})"));
    Run(R"(
        tavelo.NUVA.OnSetSecurityCompleted = function(status, text) tavelo.log(status .. " " .. text) end
        tavelo.NUVA.NUVAStartSetQuestions({ { "Q1", "a1" }, { "Q2", "a2" } })
    )");
    // The upload finishes after the chunk has ended, so the reply has to be brought in before the
    // log is read.
    Settle();
    // The first value is the HTTP status, not the code inside the body, which is handed on as
    // unread text.
    EXPECT_THAT(Logged(), ElementsAre(R"(200 {"rs":"20001"})"));
}

TEST_F(GameApi, ThePushIdentityTakesTheUid) {
    // The push identity is created by NUVAInitialize, so calling it earlier is an error that tells
    // the caller what to do first.
    EXPECT_THAT(ErrorOf(R"(tavelo.NUVA.PushObject.ReciveUid("u1"))"),
                HasSubstr("no push identity: call tavelo.NUVA.NUVAInitialize first"));
    Run(R"(
        tavelo.NUVA.NUVAInitialize(true)
        tavelo.NUVA.PushObject.RecuveClientId("cid-1")
        tavelo.NUVA.PushObject.ReciveUid("u1")
    )");
    Settle();
    const auto saved = http.SentTo("http://nuva-card./push/save");
    // The client id is held until the uid arrives, and one post then carries both.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].fields, (tavelo::engine::HttpFields{{"uid", "u1"}, {"clientId", "cid-1"}}));
}

TEST_F(GameApi, ValuesAndStatusCodesReadAndWriteByName) {
    Run(R"(
        local V = tavelo.Values
        tavelo.log(V.BundleVersion .. " " .. V.BundleVersionCode .. " " .. V.BundleCode .. " " ..
                   tostring(V.isLimit) .. " " .. V.height .. " " .. V.PlatformName)
        V.BundleVersion = "1.15.300"
        V.isLimit = false
        V.password = "typed"
        V.areaCode = "86"
        tavelo.log(V.BundleCode .. " " .. V.userPassword)
        local C = tavelo.SDKConstValue
        tavelo.log(C.z_rs .. " " .. C.z_succ .. " " .. C.z_login_with_error_pwd .. " " .. C.platformName)
        C.domain = "/club"
    )");
    // BundleCode is the last part of BundleVersion, so it moves from 222 to 300 when the version
    // is assigned. Writing password changes what userPassword reads.
    EXPECT_THAT(Logged(), ElementsAre("1.14.222 77 222 true 1334 android_quiver", "300 typed",
                                      "rs 20001 -40009 android_quiver"));
    EXPECT_EQ(Values::BundleVersion, "1.15.300");
    EXPECT_FALSE(Values::isLimit);
    EXPECT_EQ(Values::userPassword, "typed");
    EXPECT_EQ(Values::areaCode, "86");
    EXPECT_EQ(tavelo::SDKConstValue::domain, "/club");

    // Misspelt names such as userID and OnLogn are refused, where a plain Lua table would accept
    // them silently. A 0 for isLimit is refused as well, since Lua would treat it as true.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"tavelo.Values.height = 1", "tavelo.Values.height is read-only"},
        {"tavelo.Values.BundleCode = 1", "tavelo.Values.BundleCode is read-only"},
        {"tavelo.Values.isLimit = 0", "tavelo.Values.isLimit: a boolean expected, got number"},
        {"tavelo.Values.userID = 'x'", "tavelo.Values has no field userID"},
        {"tavelo.SDKConstValue.z_succ = '1'", "tavelo.SDKConstValue.z_succ is read-only"},
        {"tavelo.NUVA.ip = 5 > 4", "tavelo.NUVA.ip: a text expected, got boolean"},
        {"tavelo.NUVA.bInited = true", "tavelo.NUVA.bInited is read-only"},
        {"tavelo.NUVA.OnLogn = print", "tavelo.NUVA has no field OnLogn"},
        {"tavelo.NUVA.GetPlatformPort('ninety')", "tavelo.NUVA.GetPlatformPort: "},
    };
    for (const auto& [chunk, error] : refused) {
        SCOPED_TRACE(chunk);
        EXPECT_THAT(ErrorOf(chunk), HasSubstr(error));
    }
    Run(R"(tavelo.NUVA.ip = "203.0.113.9")");
    EXPECT_EQ(facade->ip(), "203.0.113.9");
    // The refused assignment in the table above must not have changed the constant.
    EXPECT_EQ(tavelo::SDKConstValue::z_succ, "20001");
}

TEST_F(GameApi, WithoutAFacadeEveryFacadeMemberSaysSo) {
    // The facade goes with its scene object, so the pointer is not used again below this line.
    test.player().Destroy(facade->sceneObject());
    for (const char* chunk :
         {"tavelo.NUVA.NUVALogout()", "return tavelo.NUVA.ip", "tavelo.NUVA.OnLogin = print"}) {
        SCOPED_TRACE(chunk);
        EXPECT_THAT(ErrorOf(chunk), HasSubstr("no SDK facade: "));
    }
    // tavelo.value reads static values and therefore still works without a facade.
    Run(R"(tavelo.log(tavelo.value("BundleVersion") .. " " .. tavelo.value("PlatformName")))");
    EXPECT_THAT(Logged(), ElementsAre("1.14.222 android_quiver"));
}

TEST_F(GameApi, PurchasesAndSharesTakeLuaStringsAndTheIdCallsAFunction) {
    // The Java exception must reach the handler as code 1 with its text, not escape as a Lua
    // error.
    test.java().Throw(tavelo::NativeHost::kSaveAndShareClass, "saveImage",
                      "java.lang.SecurityException: denied");
    Run(R"(
        local NUVA = tavelo.NUVA
        tavelo.Values.isLimit = false
        NUVA.NUVAStartPay(7, 12, 55)
        NUVA.SendWXImage("\0\255", 1)
        NUVA.SavePictureToAlbum("/p.png", function(code, message)
            tavelo.log("saved " .. code .. " " .. message)
        end)
        NUVA.Install("/a.apk", nil)
        tavelo.log("next " .. NUVA.getNextId())
        tavelo.log(NUVA.CreateEidtorSuccessResult(0, "", 7))
    )");
    // The picture's two bytes, 00 and FF, become AP8= in base64, so a zero byte does not cut the
    // data short. The payment's arguments arrive as role 7, item 12 and club 55, each turned into
    // text.
    EXPECT_THAT(
        Envelopes(),
        ElementsAre(R"({"uri":"sPay","id":"12","clubId":"55","roleid":"7","isLimit":false})",
                    R"({"isTimelineCb":"1","bmp":"AP8=","uri":"sendWXImage","isLimit":false})"));
    EXPECT_THAT(Logged(),
                ::testing::IsSupersetOf(
                    {"saved 1 Failed to save image to gallery: java.lang.SecurityException: "
                     "denied",
                     "next 3", R"({"code":0,"message":"","requestId":7})"}));
    // A missing picture is refused before anything is sent.
    EXPECT_THAT(ErrorOf("tavelo.NUVA.SharePicToFacebook(nil)"),
                HasSubstr("tavelo.NUVA.SharePicToFacebook: argument 1: "));
    // Still two envelopes: the refused share has added none.
    EXPECT_EQ(Envelopes().size(), 2u);
}

TEST(DesktopGameApi, TheGameLogicSavesAPictureAndReceivesItsOutcomeInALaterFrame) {
    tavelo::testing::ResetStatics();
    {
        tavelo::engine::ScopedMemoryLog log;
        tavelo::engine::java::DesktopBridge bridge;
        // The SDK is installed in the bridge before the player and the facade start to use it.
        tavelo::DesktopNativeSdk::Install(bridge);
        tavelo::testing::TestPlayer test{{.java = &bridge, .clipboard = &bridge.clipboard()}};
        test.player().CreateObject(NUVA::SceneObjectName).AddComponent<NUVA>();
        tavelo::engine::LuaRuntime runtime;
        tavelo::BindGameApi(runtime);
        tavelo::testing::TempDir pictures;
        const std::string picture = pictures.Write("river.png", "\x89PNG river");
        // The lines are copied afresh on each call, because the log keeps growing between the
        // checks.
        const auto logged = [&log] {
            std::vector<std::string> lines;
            for (const auto& line : log->Lines()) {
                lines.push_back(line.text);
            }
            return lines;
        };

        runtime.LoadAssembly(R"(
            tavelo.NUVA.SavePictureToAlbum([[)" +
                             picture + R"(]], function(code, message)
                tavelo.log("saved " .. code .. " [" .. message .. "]")
            end)
            tavelo.log("asked")
        )");
        EXPECT_THAT(logged(), Contains("asked"));
        // The handler must not run inside SavePictureToAlbum; its outcome waits for the next
        // frame.
        EXPECT_THAT(logged(), Not(Contains(HasSubstr("saved"))));
        test.Step();
        EXPECT_THAT(logged(), Contains("saved 0 []"));
        // The picture keeps its file name and is copied into the Gallery folder under the player's
        // data folder.
        EXPECT_EQ(tavelo::engine::Files::ReadAll(test.dataDir() + "/Gallery/river.png"),
                  "\x89PNG river");
    }
    tavelo::testing::ResetStatics();
}

}  // namespace
}  // namespace qx::sdk
