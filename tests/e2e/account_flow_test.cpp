// The account flow of a desktop app against `tavelo serve`: the SDK facade on the desktop host,
// the in-process SDK and the request kit over libcurl, the account service over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "e2e/child_process.h"
#include "engine/log.h"
#include "platform/desktop/curl_http_client.h"
#include "platform/standins/desktop_bridge.h"
#include "platform/standins/desktop_native_sdk.h"
#include "requestkit/app_config.h"
#include "requestkit/component_factory.h"
#include "sdk/nuva.h"
#include "sdk/nuva_fixture.h"
#include "sdk/sdk_const_value.h"
#include "sdk/tolvar_libary.h"
#include "support/statics.h"
#include "support/test_player.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

using qx::sdk::AnswerRecorder;
using qx::sdk::JsonObject;
using qx::sdk::NUVA;
using qx::sdk::TolvarLibary;

const std::vector<std::string> kPrimary = {"a.acct.test", "b.acct.test", "c.acct.test",
                                           "d.acct.test"};
constexpr const char* kInProcess = "http://sdk.acct.test/";
constexpr const char* kTestAddress = "http://nuva-test.acct.test";
constexpr const char* kMobile = "13800000001";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What the facade sends for a password.
std::string Hash(const std::string& password) { return Lower(qx::Utility::MD5Str(password)); }

// `tavelo serve` with the account service, and an app on the desktop host pointed at it.
class AccountFlow : public ::testing::Test {
protected:
    AccountFlow() { tavelo::testing::ResetStatics(); }
    ~AccountFlow() override {
        app_.reset();
        tavelo::testing::ResetStatics();
    }

    // Starts the server with `serveArgs` and an app whose exchanges give up after `timeout`.
    void Start(const std::vector<std::string>& serveArgs = {}, int timeout = 10) {
        const std::string configPath = dir_.path() + "/serve.toml";
        std::ostringstream toml;
        toml << "[domains]\nprimary = [";
        for (std::size_t i = 0; i < kPrimary.size(); ++i) {
            toml << (i ? ", " : "") << '"' << kPrimary[i] << '"';
        }
        toml << "]\n[sdk]\ninprocess_url = \"" << kInProcess << "\"\ntest_address = \""
             << kTestAddress << "\"\n";
        engine::Files::WriteAtomic(configPath, toml.str());
        std::vector<std::string> args = {"serve", "--root", dir_.path(), "--config", configPath};
        args.insert(args.end(), serveArgs.begin(), serveArgs.end());
        server_ = std::make_unique<ChildProcess>(TAVELO_BINARY, args, dir_.path(), "serve");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_->Out().find('\n') == std::string::npos) {
            ASSERT_FALSE(server_->Poll() || std::chrono::steady_clock::now() > deadline)
                << "tavelo serve did not start: " << server_->Err();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string address = "127.0.0.1:" + std::to_string(std::stoi(server_->Out()));

        engine::Config config;
        config.domains.primary = kPrimary;
        config.sdk.inprocess_url = kInProcess;
        config.sdk.test_address = kTestAddress;
        config.sdk.request_timeout_s = timeout;
        for (const std::string& host :
             {std::string("sdk.acct.test"), std::string("nuva-test.acct.test"),
              "nuva." + kPrimary[0], "nuva-card." + kPrimary[0]}) {
            config.resolve[host] = address;
        }
        app_ = std::make_unique<App>(config);
    }

    // Steps the app's frames, in real time, until `done` holds (at most 20 seconds).
    template <typename Done>
    bool StepUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            app_->test.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Runs an in-process request and returns the answer it delivered.
    JsonObject InProcess(const JsonObject& request) {
        const std::size_t before = app_->recorder->answers.size();
        TolvarLibary::Obj().NUVAPlatformRequest(request);
        EXPECT_EQ(app_->recorder->answers.size(), before + 1) << request.value("uri", "");
        return JsonObject::parse(app_->recorder->answers.back());
    }

    // The code that the server printed for the mobile number, the `nth` one (from 1).
    std::string PrintedCode(int nth) {
        const std::regex line(std::string("verification code for ") + kMobile + ": ([0-9]{6})");
        const std::string err = server_->Err();
        int seen = 0;
        for (auto it = std::sregex_iterator(err.begin(), err.end(), line);
             it != std::sregex_iterator(); ++it) {
            if (++seen == nth) {
                return (*it)[1];
            }
        }
        ADD_FAILURE() << "no code " << nth << " in: " << err;
        return "";
    }

    // The login answers that reached the facade's OnLogin slot.
    std::vector<JsonObject>& logins() { return app_->logins; }

    struct App {
        explicit App(const engine::Config& config)
            : http(config.resolve, config.content.max_body_kib),
              test({.http = &http, .java = &bridge}) {
            test.config() = config;
            DesktopNativeSdk::Install(bridge);
            test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>();
            engine::SceneObject& object = test.player().CreateObject(NUVA::SceneObjectName);
            facade = &object.AddComponent<NUVA>();
            recorder = &object.AddComponent<AnswerRecorder>();
            facade->OnLogin = [this](const JsonObject& json) { logins.push_back(json); };
        }
        engine::CurlHttpClient http;
        engine::java::DesktopBridge bridge;
        TestPlayer test;
        NUVA* facade = nullptr;
        AnswerRecorder* recorder = nullptr;
        std::vector<JsonObject> logins;
    };

    engine::ScopedMemoryLog log_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<App> app_;
};

TEST_F(AccountFlow, RegisterLogInChangeThePasswordAndKeepQuestions) {
    Start();
    NUVA& facade = *app_->facade;
    const std::string password = "correct horse";
    const std::string newPassword = "battery staple";

    // Registration with the code that the server printed is a login.
    EXPECT_EQ(
        InProcess({{"uri", "sGetVaildNum"}, {"mobileNum", kMobile}, {"type", "1"}}).value("rs", ""),
        "20001");
    const std::string code = PrintedCode(1);
    JsonObject registered = InProcess({{"uri", "sRregisterByMobileNums"},
                                       {"mobileNum", kMobile},
                                       {"vnum", code},
                                       {"password", Hash(password)},
                                       {"email", "p@acct.test"}});
    EXPECT_EQ(registered["uri"], "sLoginCall");
    EXPECT_EQ(registered["r"], "200");
    EXPECT_EQ(registered["type"], "register");
    const std::string uid = registered["uid"];
    const std::string token = registered["token"];
    EXPECT_FALSE(uid.empty());
    EXPECT_FALSE(token.empty());
    ASSERT_EQ(logins().size(), 1u);  // the facade raised OnLogin, not OnRegister
    EXPECT_EQ(logins()[0].dump(), registered.dump());

    // A wrong password gives the server's status as it typed it.
    JsonObject wrong = InProcess(
        {{"uri", "sLogin"}, {"type", "2"}, {"mobileNum", kMobile}, {"mima", Hash("wrong")}});
    EXPECT_EQ(wrong["r"].dump(), R"("-40009")");
    EXPECT_EQ(wrong["uid"], "");
    EXPECT_EQ(wrong["type"], "login");

    // The facade's login goes through the desktop host and answers in a later frame.
    qx::Values::userId = kMobile;
    qx::Values::userPassword = password;
    logins().clear();
    facade.NUVAStartLogin("");
    ASSERT_TRUE(logins().empty());
    ASSERT_TRUE(StepUntil([&] { return logins().size() == 1; }));
    EXPECT_EQ(logins()[0]["r"], "200");
    EXPECT_EQ(logins()[0]["uid"], uid);
    EXPECT_EQ(logins()[0]["type"], "login");

    // A visitor keeps its account from one login to the next.
    logins().clear();
    facade.NUVAStartVisLogin("visitor-device-1");
    facade.NUVAStartVisLogin("visitor-device-1");
    ASSERT_TRUE(StepUntil([&] { return logins().size() == 2; }));
    EXPECT_EQ(logins()[0]["r"], "200");
    EXPECT_EQ(logins()[0]["type"], "vlogin");
    EXPECT_EQ(logins()[0]["uid"], logins()[1]["uid"]);
    EXPECT_NE(logins()[0]["uid"], uid);

    // A password change with a fresh code: the old password no longer logs in.
    InProcess({{"uri", "sGetVaildNum"}, {"mobileNum", kMobile}, {"type", "2"}});
    JsonObject changed = InProcess({{"uri", "sUpdateMima"},
                                    {"mobileNum", kMobile},
                                    {"vnum", PrintedCode(2)},
                                    {"password", Hash(newPassword)}});
    EXPECT_EQ(changed["uri"], "sUpdateMimaCall");
    EXPECT_EQ(changed["rs"], "20001");
    const auto login = [&](const std::string& with) {
        return InProcess(
            {{"uri", "sLogin"}, {"type", "2"}, {"mobileNum", kMobile}, {"mima", Hash(with)}});
    };
    EXPECT_EQ(login(password)["r"], "-40009");
    JsonObject relogged = login(newPassword);
    EXPECT_EQ(relogged["r"], "200");
    qx::Values::token = relogged["token"];
    qx::Values::userPassword = newPassword;

    // Security questions there and back, on the account server of the domain in use.
    facade.NUVAInitialize(false);
    ASSERT_TRUE(StepUntil([&] { return facade.bInited() && !facade.ip().empty(); }));
    EXPECT_EQ(facade.ip(), "127.0.0.1");
    long uploadStatus = 0;
    std::string uploadReply;
    facade.OnSetSecurityCompleted = [&](const engine::HttpRequest& response) {
        uploadStatus = response.StatusCode();
        uploadReply = response.Text();
    };
    facade.NUVAStartSetQuestions({{"first pet", "rex"}, {"home town", "oslo"}});
    ASSERT_TRUE(StepUntil([&] { return uploadStatus != 0; }));
    EXPECT_EQ(uploadStatus, 200);
    EXPECT_EQ(JsonObject::parse(uploadReply).value("rs", ""), "20001");
    int questionsCode = 0;
    std::optional<JsonObject> questions;
    facade.GetQuestions("", [&](int rs, const std::optional<JsonObject>& answers) {
        questionsCode = rs;
        questions = answers;
    });
    ASSERT_TRUE(StepUntil([&] { return questionsCode != 0; }));
    EXPECT_EQ(questionsCode, 20001);
    ASSERT_TRUE(questions);
    EXPECT_EQ(questions->dump(), R"([{"question":"first pet"},{"question":"home town"}])");

    // The push identity registers once both of its ids are known.
    SDKConstValue::domain = kPrimary[0];
    facade.PushObject()->ReciveUid(uid);
    facade.NUVAPlatformCallBack(R"({"uri":"sGetPushClientId","cid":"client-7"})");
    const std::string pushes = dir_.path() + "/push.jsonl";
    // Until the line is whole: the server makes the file, then writes it.
    ASSERT_TRUE(
        StepUntil([&] { return engine::Files::ReadAll(pushes).value_or("").ends_with("\n"); }));
    EXPECT_EQ(*engine::Files::ReadAll(pushes),
              R"({"uid":")" + uid + R"(","clientId":"client-7"})" + "\n");

    // No password, answer or token in any line of the app or of the server.
    std::vector<std::string> lines = {server_->Err(), server_->Out()};
    for (const auto& line : log_->Lines()) {
        lines.push_back(line.text);
    }
    for (const std::string& secret :
         {password, newPassword, Hash(password), Hash(newPassword), std::string("rex"),
          std::string("oslo"), Lower(qx::Utility::MD5Str1("rex")), token, qx::Values::token}) {
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
        }
    }
}

TEST_F(AccountFlow, AServerThatNeverAnswersGivesNoAnswerAfterTheBound) {
    Start({"--fault", "sdk.acct.test/plat=delay:60"}, 1);
    const auto start = std::chrono::steady_clock::now();
    JsonObject answer =
        InProcess({{"uri", "sLogin"}, {"type", "2"}, {"mobileNum", kMobile}, {"mima", Hash("x")}});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(answer.dump(),
              R"({"uri":"sLoginCall","r":-3,"uid":"","token":"","msg":"","sid":"","ip":"",)"
              R"("port":"","type":"login","email":""})");
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace tavelo::testing
