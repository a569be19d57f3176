// The account service of the development server, driven over HTTP as the in-process SDK and
// the facade's web requests reach it: forms enciphered by hand with the client's cipher.
#include "tools/account_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/utility.h"
#include "engine/files.h"
#include "sdk/nuva_http.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/dev_server.h"

namespace tavelo::testing {
namespace {

using tools::AccountService;
using tools::DevServer;
using Json = nlohmann::ordered_json;

std::string Md5Hex(const std::string& text) {
    std::string hex = qx::Utility::MD5Str(text);
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    return hex;
}

class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    void Start(std::optional<std::string> fixedCode) {
        server.reset();
        AccountService::Options options;
        options.fixedCode = std::move(fixedCode);
        options.announce = [this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        };
        options.now = [this] {
            return AccountService::TimePoint(std::chrono::seconds(seconds.load()));
        };
        server = std::make_unique<DevServer>(root.path(), config, std::vector<tools::ServerFault>{},
                                             tools::ServerLimits{}, std::move(options));
        port = server->Start();
    }

    httplib::Result PostTo(const std::string& host, const std::string& path,
                           const std::string& body,
                           const std::string& type = "application/x-www-form-urlencoded") {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        return client.Post(path, {{"Host", host}}, body, type);
    }

    // The body of a form "c" (the request enciphered under `key`) and "ek" (`ekText`).
    std::string Form(const std::string& text, int key, const std::string& ekText) {
        const std::string c = qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(text), key));
        return "c=" + httplib::detail::encode_query_param(c) + "&ek=" + ekText;
    }

    // What the in-process entry answers to `body`, deciphered.
    Json PostPlatform(const std::string& body) {
        httplib::Result res = PostTo("sdk.tavelo.example", "/plat", body);
        if (!res || res->status != 200) {
            ADD_FAILURE() << "no answer from the in-process entry";
            return Json();
        }
        const Json reply = Json::parse(res->body);
        EXPECT_EQ(reply.size(), 2u) << res->body;
        const std::string key = reply.at("ek").get<std::string>();
        return Json::parse(qx::Utf16ToUtf8(
            cipher.Encrypt(qx::Utf8ToUtf16(reply.at("c").get<std::string>()), std::stoi(key))));
    }

    Json Call(const Json& request) {
        return PostPlatform(Form(request.dump(), 1234567, "1234567"));
    }

    std::string SendCode(const std::string& mobile) {
        EXPECT_EQ(Call({{"fnName", "sendVaildNum"},
                        {"mobileNum", mobile},
                        {"itype", "1"},
                        {"time", 639000000000000000}})["rs"],
                  "20001");
        std::lock_guard lock(linesMutex);
        if (lines.empty()) {
            ADD_FAILURE() << "no code announced";
            return "";
        }
        std::smatch match;
        const std::regex line("tavelo serve: verification code for ([0-9]+): ([0-9]{6})");
        EXPECT_TRUE(std::regex_match(lines.back(), match, line)) << lines.back();
        EXPECT_EQ(match[1], mobile);
        return match[2];
    }

    Json Register(const std::string& mobile, const std::string& code,
                  const std::string& password = "secret1", const std::string& email = "") {
        return Call({{"fnName", "registerByMobileNums"},
                     {"mobileNum", mobile},
                     {"vnum", code},
                     {"password", Md5Hex(password)},
                     {"email", email}});
    }

    Json Login(const std::string& mobile, const std::string& password) {
        return Call({{"fnName", "loginByMobileNums"},
                     {"mobileNum", mobile},
                     {"password", Md5Hex(password)}});
    }

    Json Check(const std::string& mobile, const std::string& code) {
        return Call({{"fnName", "vaildNums"}, {"mobileNum", mobile}, {"vnum", code}});
    }

    TempDir root;
    engine::Config config;
    qx::sdk::NUVAHttp cipher{config.sdk};
    std::mutex linesMutex;
    std::vector<std::string> lines;
    std::atomic<long long> seconds{1000};
    std::unique_ptr<DevServer> server;
    int port = 0;
};

TEST_F(AccountServiceTest, RegistrationWithTheAnnouncedCodeIsALogin) {
    const std::string code = SendCode("13800138000");
    EXPECT_EQ(Check("13800138000", code)["rs"], "20001");
    EXPECT_EQ(Check("13800138000", code)["rs"], "20001");  // checking does not use it up

    const Json registered = Register("13800138000", code, "secret1", "a@b.test");
    EXPECT_EQ(registered["rs"], "20001");
    EXPECT_TRUE(
        std::regex_match(registered["uid"].get<std::string>(), std::regex("[1-9][0-9]{8}")));
    EXPECT_TRUE(
        std::regex_match(registered["token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    std::vector<std::string> keys;
    for (const auto& [key, value] : registered.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"rs", "uid", "token", "sid", "ip", "port", "email"}));
    EXPECT_EQ(registered["sid"], "1");
    EXPECT_EQ(registered["ip"], config.sdk.service_system);
    EXPECT_EQ(registered["port"], "6666");
    EXPECT_EQ(registered["email"], "a@b.test");
    // Registration used the code up.
    EXPECT_EQ(Check("13800138000", code)["rs"], "-40034");

    const Json login = Login("13800138000", "secret1");
    EXPECT_EQ(login["rs"], "20001");
    EXPECT_EQ(login["uid"], registered["uid"]);
    EXPECT_EQ(login["email"], "a@b.test");
    EXPECT_NE(login["token"], registered["token"]);

    // The number is taken, whatever the code; another number's code is not this one's.
    EXPECT_EQ(Register("13800138000", SendCode("13800138000"))["rs"], "-40001");
    EXPECT_EQ(Register("13900139000", code)["rs"], "-40034");
}

TEST_F(AccountServiceTest, LoginFailuresAreTheirStatusCodesAsTexts) {
    Register("13800138000", SendCode("13800138000"));
    struct Case {
        Json request;
        std::string rs;
    };
    const Case cases[] = {
        {{{"fnName", "loginByMobileNums"},
          {"mobileNum", "13800138000"},
          {"password", Md5Hex("wrong")}},
         "-40009"},
        {{{"fnName", "loginByMobileNums"},
          {"mobileNum", "13900139000"},
          {"password", Md5Hex("secret1")}},
         "-40008"},
        {{{"fnName", "loginByMobileNums"},
          {"mobileNum", "1380013800a"},
          {"password", Md5Hex("secret1")}},
         "-40007"},
        {{{"fnName", "loginByMobileNums"}, {"mobileNum", "1234"}, {"password", "x"}}, "-40007"},
        {{{"fnName", "loginByMobileNums"},
          {"mobileNum", 13800138000LL},
          {"password", Md5Hex("secret1")}},
         "-40007"},
        {{{"fnName", "loginByMobileNums"}, {"mobileNum", "13800138000"}}, "-40007"},
        {{{"fnName", "loginByMobileNums"},
          {"mobileNum", "13800138000"},
          {"password", std::string(129, 'a')}},
         "-40007"},
    };
    for (const Case& c : cases) {
        const Json reply = Call(c.request);
        EXPECT_EQ(reply, (Json{{"rs", c.rs}})) << c.request.dump();
    }
}

TEST_F(AccountServiceTest, TheThirdWrongTryEndsTheCode) {
    const std::string code = SendCode("13800138000");
    const std::string wrong = code == "000000" ? "111111" : "000000";
    EXPECT_EQ(Check("13800138000", wrong)["rs"], "-40034");
    EXPECT_EQ(Register("13800138000", wrong)["rs"], "-40034");
    EXPECT_EQ(Check("13800138000", wrong)["rs"], "-40035");
    // Gone: the right code no longer helps, a new one does.
    EXPECT_EQ(Register("13800138000", code)["rs"], "-40034");
    EXPECT_EQ(Register("13800138000", SendCode("13800138000"))["rs"], "20001");
}

TEST_F(AccountServiceTest, ACodeLastsFiveMinutes) {
    std::string code = SendCode("13800138000");
    seconds += 299;
    EXPECT_EQ(Check("13800138000", code)["rs"], "20001");
    seconds += 1;
    EXPECT_EQ(Check("13800138000", code)["rs"], "-40034");
    EXPECT_EQ(Register("13800138000", code)["rs"], "-40034");
    // A fresh code replaces an old one, with its own five minutes.
    code = SendCode("13800138000");
    seconds += 200;
    EXPECT_EQ(Register("13800138000", code)["rs"], "20001");
}

TEST_F(AccountServiceTest, AFixedCodeIsEveryCode) {
    Start("246810");
    EXPECT_EQ(SendCode("13800138000"), "246810");
    EXPECT_EQ(SendCode("13900139000"), "246810");
    EXPECT_EQ(Register("13900139000", "246810")["rs"], "20001");

    for (const std::string bad : {"12345", "1234567", "12a456", ""}) {
        AccountService::Options options;
        options.fixedCode = bad;
        EXPECT_THROW(DevServer(root.path(), config, {}, {}, options), std::invalid_argument) << bad;
    }
    const ProcessResult run = RunTavelo({"serve", "--root", root.path(), "--fixed-code", "12a456"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--fixed-code: a fixed verification code is six digits"),
              std::string::npos)
        << run.err;
}

TEST_F(AccountServiceTest, AVisitorComesBackToTheAccountOfItsKey) {
    const Json first = Call({{"fnName", "visitorLogin"}, {"td", "device-1"}});
    const Json again = Call({{"fnName", "visitorLogin"}, {"td", "device-1"}});
    const Json other = Call({{"fnName", "visitorLogin"}, {"td", "device-2"}});
    const Json fresh1 = Call({{"fnName", "visitorLogin"}});
    const Json fresh2 = Call({{"fnName", "visitorLogin"}, {"td", ""}});
    for (const Json* reply : {&first, &again, &other, &fresh1, &fresh2}) {
        EXPECT_EQ((*reply)["rs"], "20001") << reply->dump();
    }
    EXPECT_EQ(again["uid"], first["uid"]);
    EXPECT_NE(again["token"], first["token"]);
    EXPECT_NE(other["uid"], first["uid"]);
    EXPECT_NE(fresh1["uid"], fresh2["uid"]);
    EXPECT_EQ(first["email"], "");

    EXPECT_EQ(Call({{"fnName", "visitorLogin"}, {"td", 5}})["rs"], "-40013");
    EXPECT_EQ(Call({{"fnName", "visitorLogin"}, {"td", std::string(257, 't')}})["rs"], "-40013");
}

TEST_F(AccountServiceTest, APasswordChangeNeedsTheAccountAndACode) {
    Register("13800138000", SendCode("13800138000"));
    auto change = [&](const std::string& mobile, const std::string& code) {
        return Call({{"fnName", "sUpdateMima"},
                     {"mobileNum", mobile},
                     {"vnum", code},
                     {"password", Md5Hex("secret2")}});
    };
    EXPECT_EQ(change("13900139000", SendCode("13900139000"))["rs"], "-40008");
    EXPECT_EQ(change("13800138000", "000000")["rs"], "-40034");  // no code asked for
    const std::string code = SendCode("13800138000");
    EXPECT_EQ(change("13800138000", code), (Json{{"rs", "20001"}}));
    EXPECT_EQ(change("13800138000", code)["rs"], "-40034");  // used up

    EXPECT_EQ(Login("13800138000", "secret1")["rs"], "-40009");
    EXPECT_EQ(Login("13800138000", "secret2")["rs"], "20001");
}

TEST_F(AccountServiceTest, SecurityQuestionsGoThereAndBackAsQuestionTexts) {
    const std::string token = Register("13800138000", SendCode("13800138000"))["token"];
    const std::string password = Md5Hex("secret1");
    const Json questions = {{"token", token},
                            {"questions",
                             {{{"question", "Your first club?"}, {"answer", Md5Hex("Aces")}},
                              {{"question", "牌局?"}, {"answer", Md5Hex("红桃")}}}}};
    auto post = [&](const std::string& host, const std::string& path, const std::string& body) {
        httplib::Result res = PostTo(host, path, body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res && res->status == 200) << host << path;
        return res ? Json::parse(res->body, nullptr, false) : Json();
    };
    // On "nuva." + a domain and on the test address alike.
    EXPECT_EQ(post("nuva.tavelo-a.example", "/set_questions", questions.dump()),
              (Json{{"rs", "20001"}}));
    for (const std::string host : {"nuva.tavelo-sea.example", "nuva-test.tavelo.example"}) {
        const Json reply =
            post(host, "/get_answer", Json{{"token", token}, {"password", password}}.dump());
        EXPECT_EQ(
            reply.dump(),
            R"({"rs":"20001","answers":[{"question":"Your first club?"},{"question":"牌局?"}]})")
            << host;
    }

    struct Case {
        std::string path;
        std::string body;
        std::string rs;
    };
    const Case cases[] = {
        {"/get_answer", Json{{"token", token}, {"password", Md5Hex("wrong")}}.dump(), "-40009"},
        {"/get_answer", Json{{"token", token}}.dump(), "-40009"},
        {"/get_answer", Json{{"token", "0123"}, {"password", password}}.dump(), "-40007"},
        {"/get_answer", "[1]", "-40099"},
        {"/set_questions", "{not json", "-40099"},
        {"/set_questions", Json{{"token", "0123"}, {"questions", Json::array()}}.dump(), "-40007"},
        {"/set_questions", Json{{"token", token}, {"questions", "a"}}.dump(), "-40099"},
        {"/set_questions", Json{{"token", token}, {"questions", {{{"question", "q"}}}}}.dump(),
         "-40099"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post("nuva.tavelo-a.example", c.path, c.body), (Json{{"rs", c.rs}}))
            << c.path << " " << c.body;
    }
    // Nothing above replaced the questions; a new list does.
    EXPECT_EQ(
        post("nuva.tavelo-a.example", "/set_questions",
             Json{{"token", token}, {"questions", {{{"question", "Q"}, {"answer", "a"}}}}}.dump()),
        (Json{{"rs", "20001"}}));
    EXPECT_EQ(post("nuva.tavelo-a.example", "/get_answer",
                   Json{{"token", token}, {"password", password}}.dump())
                  .dump(),
              R"({"rs":"20001","answers":[{"question":"Q"}]})");
}

TEST_F(AccountServiceTest, GetIpAnswersTheClientsAddress) {
    for (const std::string host : {"nuva.tavelo-d.example", "nuva-test.tavelo.example"}) {
        httplib::Result res = PostTo(host, "/get_ip", "");
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, R"({"rs":"20001","ip":"127.0.0.1"})");
    }
    EXPECT_EQ(PostTo("nuva.unknown.test", "/get_ip", "")->status, 404);
    EXPECT_EQ(PostTo("nuva.tavelo-a.example", "/other", "")->status, 404);
}

TEST_F(AccountServiceTest, PushRegistrationsAreKeptOneLineEach) {
    EXPECT_EQ(
        PostTo("nuva-card.tavelo-a.example", "/push/save", "uid=123456789&clientId=c%201")->status,
        200);
    EXPECT_EQ(
        PostTo("nuva-card-test.tavelo-sea.example", "/push/save", "clientId=c2&uid=u2")->status,
        200);
    EXPECT_EQ(PostTo("nuva-card.tavelo-a.example", "/push/save", "uid=u3")->status, 400);
    EXPECT_EQ(PostTo("nuva-card.tavelo-a.example", "/push/save", "uid=&clientId=c")->status, 400);
    EXPECT_EQ(PostTo("nuva-card.unknown.test", "/push/save", "uid=u&clientId=c")->status, 404);
    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(client.Get("/push/save", {{"Host", "nuva-card.tavelo-a.example"}})->status, 405);

    EXPECT_EQ(engine::Files::ReadAll(root.path() + "/push.jsonl"),
              "{\"uid\":\"123456789\",\"clientId\":\"c 1\"}\n"
              "{\"uid\":\"u2\",\"clientId\":\"c2\"}\n");
}

TEST_F(AccountServiceTest, ABodyThatDoesNotDecipherToAnObjectChangesNothing) {
    const std::string code = SendCode("13800138000");
    const std::string registration = Json{
        {"fnName", "registerByMobileNums"},
        {"mobileNum", "13800138000"},
        {"vnum", code},
        {"password", Md5Hex("secret1")},
        {"email", ""}}.dump();
    const std::string bodies[] = {
        "",
        "c=abc",
        Form(registration, 1234567, ""),
        Form(registration, 1234567, "12x"),
        Form(registration, 1234567, "99999999999"),
        Form(registration, 1234567, "1234568"),                               // the wrong key
        "ek=1234567&c=" + httplib::detail::encode_query_param(registration),  // not enciphered
        Form("[1, 2]", 7, "7"),
        Form("\"text\"", 7, "7"),
        Form("{\"fnName\": \"noSuchThing\"}", 7, "7"),
        Form("{\"fnName\": 5}", 7, "7"),
        "c=%FF%FE&ek=3",
    };
    for (const std::string& body : bodies) {
        EXPECT_EQ(PostPlatform(body), (Json{{"rs", "-40099"}})) << body;
    }
    // The code is still pending and the number still free.
    EXPECT_EQ(PostPlatform(Form(registration, -5, "-5"))["rs"], "20001");

    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(client.Get("/plat", {{"Host", "sdk.tavelo.example"}})->status, 405);
}

TEST_F(AccountServiceTest, TheDatabaseHoldsNoSecretTheClientSent) {
    const std::string code = SendCode("13800138000");
    const std::string token = Register("13800138000", code, "secret1")["token"];
    PostTo("nuva.tavelo-a.example", "/set_questions",
           Json{{"token", token},
                {"questions", {{{"question", "Q"}, {"answer", Md5Hex("the answer")}}}}}
               .dump());
    const std::string latest = Login("13800138000", "secret1")["token"];

    std::string bytes;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        bytes += engine::Files::ReadAll(root.path() + "/accounts.sqlite3" + suffix).value_or("");
    }
    ASSERT_NE(bytes.find("13800138000"), std::string::npos);  // the file is the one written
    for (const std::string& secret :
         {Md5Hex("secret1"), std::string("secret1"), Md5Hex("the answer"),
          std::string("the answer"), token, latest}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
}

// Registrations carry their time; a file from before they did gains the column, its accounts
// left undated.
TEST_F(AccountServiceTest, RegistrationsAreDatedAndAnOlderFileTakesTheirTimes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() + "/accounts.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE accounts (uid TEXT PRIMARY KEY, mobile TEXT UNIQUE, "
                     "td TEXT UNIQUE, password TEXT, email TEXT NOT NULL, token TEXT);"
                     "INSERT INTO accounts VALUES ('100000001', NULL, 'old', NULL, '', NULL);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    const auto before = std::chrono::system_clock::now();
    const std::string uid = Register("13800138000", SendCode("13800138000"))["uid"];
    const auto after = std::chrono::system_clock::now();

    ASSERT_EQ(sqlite3_open((root.path() + "/accounts.sqlite3").c_str(), &db), SQLITE_OK);
    std::vector<std::pair<std::string, std::optional<long long>>> rows;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT uid, created FROM accounts ORDER BY rowid", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                          sqlite3_column_type(stmt, 1) == SQLITE_NULL
                              ? std::nullopt
                              : std::optional<long long>(sqlite3_column_int64(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, std::nullopt);
    EXPECT_EQ(rows[1].first, uid);
    ASSERT_TRUE(rows[1].second);
    EXPECT_GE(*rows[1].second,
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(*rows[1].second,
              std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
}

}  // namespace
}  // namespace tavelo::testing
