// The account service of the development server, driven over HTTP as the in-process SDK and
// the facade's web requests reach it: forms enciphered by hand with the client's cipher.
#include "tools/serve/account_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "common/utility.h"
#include "engine/log.h"
#include "sdk/nuva_http.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tavelo/log.h"
#include "tools/serve/dev_server.h"

namespace tavelo::testing {
namespace {

using tools::AccountService;
using tools::DevServer;
using Json = nlohmann::ordered_json;

// The tests send passwords and security answers in this lowercase form, and the database test
// searches the files for the same text.
std::string Md5Hex(const std::string& text) {
    std::string hex = qx::Utility::MD5Str(text);
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    return hex;
}

// Each test gets a server on a folder of its own, a clock it can move and a list of the announced
// lines. SendCode, Register, Login and the like go through Call, which enciphers the form, to
// PostPlatform, which sends it with PostTo and deciphers the reply. They all connect to `port`, so
// a test that replaces the server has to set it again.
class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }

    // Replaces a server that is already running. The old one goes before the new one is made, so
    // that two do not work on the same folder at once; the folder and what is stored in it stay.
    void Start(std::optional<std::string> fixedCode) {
        server.reset();
        AccountService::Options options;
        options.fixedCode = std::move(fixedCode);
        // The server answers on threads of its own, so `lines` is written under the lock that
        // SendCode takes to read it.
        options.announce = [this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        };
        // The service's time is whatever `seconds` says, so a test can let an hour pass by adding
        // 3600. It is atomic because the server may read it while the test moves it.
        options.now = [this] {
            return AccountService::TimePoint(std::chrono::seconds(seconds.load()));
        };
        server = std::make_unique<DevServer>(root.path(), config, std::vector<tools::ServerFault>{},
                                             tools::ServerLimits{}, std::move(options));
        port = server->Start();
    }

    // Posts from the loopback address `from` (any of 127.0.0.0/8), so that tests can play
    // several clients.
    httplib::Result PostTo(const std::string& host, const std::string& path,
                           const std::string& body,
                           const std::string& type = "application/x-www-form-urlencoded",
                           const std::string& from = "127.0.0.1") {
        // The connection goes to the loopback whatever `host` is. Only the Host header tells the
        // server which service is meant, so the names used in the tests need not resolve.
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        // Runs before the socket connects, and the address bound here is the one the server sees
        // as the client's. The limits per address count by it.
        client.set_socket_options([from](int sock) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &address.sin_addr);
            ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
        });
        return client.Post(path, {{"Host", host}}, body, type);
    }

    // The body of a form "c" (the request enciphered under `key`) and "ek" (`ekText`).
    std::string Form(const std::string& text, int key, const std::string& ekText) {
        // The cipher works on UTF-16, so the text is converted on the way in and back to UTF-8
        // before it is percent-encoded. `key` and `ekText` are separate arguments so that a test
        // can send a key text that differs from the key used or is not a number at all.
        const std::string c = qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(text), key));
        return "c=" + httplib::detail::encode_query_param(c) + "&ek=" + ekText;
    }

    // What the in-process entry answers to `body`, deciphered.
    Json PostPlatform(const std::string& body, const std::string& from = "127.0.0.1") {
        httplib::Result res =
            PostTo("sdk.tavelo.example", "/plat", body, "application/x-www-form-urlencoded", from);
        if (!res || res->status != 200) {
            ADD_FAILURE() << "no answer from the in-process entry";
            return Json();
        }
        const Json reply = Json::parse(res->body);
        // The reply has the shape of the request: the enciphered text "c" and its key "ek", and
        // nothing beside them.
        EXPECT_EQ(reply.size(), 2u) << res->body;
        const std::string key = reply.at("ek").get<std::string>();
        // Encrypt serves for both directions: applied again under the same key, it gives the plain
        // text back. The key is the one the reply names, not the one of the request.
        return Json::parse(qx::Utf16ToUtf8(
            cipher.Encrypt(qx::Utf8ToUtf16(reply.at("c").get<std::string>()), std::stoi(key))));
    }

    // The key's value does not matter here, only that the number and its text agree.
    Json Call(const Json& request, const std::string& from = "127.0.0.1") {
        return PostPlatform(Form(request.dump(), 1234567, "1234567"), from);
    }

    // Hands back the reply unjudged, for tests that expect a refusal; SendCode builds on it where
    // the request has to succeed.
    Json AskCode(const std::string& mobile, const std::string& from = "127.0.0.1") {
        return Call({{"fnName", "sendVaildNum"},
                     {"mobileNum", mobile},
                     {"itype", "1"},
                     {"time", 639000000000000000}},
                    from);
    }

    // Takes the code from the last announced line, because the server does not put it in the reply
    // that the client gets. It works only with a server whose announce callback fills `lines`, and
    // it relies on the line being there by the time the reply is.
    std::string SendCode(const std::string& mobile, const std::string& from = "127.0.0.1") {
        EXPECT_EQ(AskCode(mobile, from)["rs"], "20001");
        std::lock_guard lock(linesMutex);
        if (lines.empty()) {
            ADD_FAILURE() << "no code announced";
            return "";
        }
        std::smatch match;
        // Group 1 is the number, which must be the one just asked for, and group 2 is the code of
        // six digits.
        const std::regex line("tavelo serve: verification code for ([0-9]+): ([0-9]{6})");
        EXPECT_TRUE(std::regex_match(lines.back(), match, line)) << lines.back();
        EXPECT_EQ(match[1], mobile);
        return match[2];
    }

    // Callers give the plain password and its MD5 text goes into the request, as in Login and
    // ChangePassword.
    Json Register(const std::string& mobile, const std::string& code,
                  const std::string& password = "secret1", const std::string& email = "") {
        return Call({{"fnName", "registerByMobileNums"},
                     {"mobileNum", mobile},
                     {"vnum", code},
                     {"password", Md5Hex(password)},
                     {"email", email}});
    }

    Json Login(const std::string& mobile, const std::string& password,
               const std::string& from = "127.0.0.1") {
        return Call({{"fnName", "loginByMobileNums"},
                     {"mobileNum", mobile},
                     {"password", Md5Hex(password)}},
                    from);
    }

    Json Check(const std::string& mobile, const std::string& code,
               const std::string& from = "127.0.0.1") {
        return Call({{"fnName", "vaildNums"}, {"mobileNum", mobile}, {"vnum", code}}, from);
    }

    Json ChangePassword(const std::string& mobile, const std::string& code,
                        const std::string& password = "secret2") {
        return Call({{"fnName", "sUpdateMima"},
                     {"mobileNum", mobile},
                     {"vnum", code},
                     {"password", Md5Hex(password)}});
    }

    // A failed request or a status other than 200 gives null JSON, and a body that does not parse
    // gives a discarded value instead of an exception, so a comparison with the expected reply
    // fails with both shown.
    Json PostJson(const std::string& path, const Json& body) {
        httplib::Result res = PostTo("nuva.tavelo-a.example", path, body.dump());
        return res && res->status == 200 ? Json::parse(res->body, nullptr, false) : Json();
    }

    // Gives a well-formed code that differs from `code`, so that a refusal is about its value and
    // not its format: 000000, or 111111 when 000000 is the right one.
    static std::string Wrong(const std::string& code) {
        return code == "000000" ? "111111" : "000000";
    }

    // Members go in reverse order, so the server is destroyed first, while the folder, the lock,
    // the lines and the clock that its callbacks use still exist.
    TempDir root;
    engine::Config config;
    // Built from `config`, which therefore has to be declared before it.
    qx::sdk::NUVAHttp cipher{config.sdk};
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Code lifetimes and request limits follow this clock. Registration dates do not: the test of
    // those compares them with the system clock.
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
    // Nine digits without a leading zero.
    EXPECT_TRUE(
        std::regex_match(registered["uid"].get<std::string>(), std::regex("[1-9][0-9]{8}")));
    EXPECT_TRUE(
        std::regex_match(registered["token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    // The JSON type keeps members in the order they were sent, so this comparison pins the order
    // of the reply as well as its names.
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
    // A login gets a token of its own instead of the one handed out at registration.
    EXPECT_NE(login["token"], registered["token"]);

    // The number is taken, whatever the code; another number's code is not this one's.
    EXPECT_EQ(Register("13800138000", SendCode("13800138000"))["rs"], "-40001");
    EXPECT_EQ(Register("13900139000", code)["rs"], "-40034");
}

// Whole replies are compared, so an extra member or a status sent as a number would fail. The
// cases tell apart a wrong password (-40009), an unknown number (-40008) and malformed input
// (-40007): a letter in the number, a short number, one sent as a JSON integer, a missing password
// and one of 129 characters.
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

// Wrong tries add up across the calls that take a code. The first and third go through the check
// and the second through a registration, yet the third is the one that answers -40035 and ends the
// code.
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
    // The code was made at second 1000. It still holds at 1299 and is gone at 1300, so the end of
    // the five minutes is exclusive.
    seconds += 299;
    EXPECT_EQ(Check("13800138000", code)["rs"], "20001");
    seconds += 1;
    EXPECT_EQ(Check("13800138000", code)["rs"], "-40034");
    EXPECT_EQ(Register("13800138000", code)["rs"], "-40034");
    // A fresh code replaces an old one, with its own five minutes.
    code = SendCode("13800138000");
    // This code was made at 1300 and is used at 1500. That is 500 seconds after the first one was
    // asked for, so its age counts from its own request.
    seconds += 200;
    EXPECT_EQ(Register("13800138000", code)["rs"], "20001");
}

TEST_F(AccountServiceTest, AFixedCodeIsEveryCode) {
    // Replaces the server from SetUp by one that gives the same code to both numbers.
    Start("246810");
    EXPECT_EQ(SendCode("13800138000"), "246810");
    EXPECT_EQ(SendCode("13900139000"), "246810");
    EXPECT_EQ(Register("13900139000", "246810")["rs"], "20001");

    for (const std::string bad : {"12345", "1234567", "12a456", ""}) {
        // A code of the wrong length or with a letter in it makes the constructor throw, so such a
        // server never gets as far as Start.
        AccountService::Options options;
        options.fixedCode = bad;
        EXPECT_THROW(DevServer(root.path(), config, {}, {}, options), std::invalid_argument) << bad;
    }
    // On the command line the same mistake has to end the program with status 2 and name the
    // option. Run waits for the program to end, so a server that did start would hold the test up
    // here.
    const ProcessResult run = RunTavelo({"serve", "--root", root.path(), "--fixed-code", "12a456"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--fixed-code: a fixed verification code is six digits"),
              std::string::npos)
        << run.err;
}

// "td" is the visitor's key. The same key leads back to the same uid, each time with a new token,
// and another key leads to another account.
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

    // A key that is not text, or is 257 characters long, is refused with -40013.
    EXPECT_EQ(Call({{"fnName", "visitorLogin"}, {"td", 5}})["rs"], "-40013");
    EXPECT_EQ(Call({{"fnName", "visitorLogin"}, {"td", std::string(257, 't')}})["rs"], "-40013");
}

TEST_F(AccountServiceTest, APasswordChangeNeedsTheAccountAndACodeAndEndsEveryToken) {
    // Two sessions are opened before the change, one by registration and one by login, so that the
    // test can see both of them end.
    const std::string token = Register("13800138000", SendCode("13800138000"))["token"];
    const std::string later = Login("13800138000", "secret1")["token"];
    // The code is right for this number, so -40008 is told to someone who has shown to hold it. A
    // wrong code would hide that the account does not exist.
    EXPECT_EQ(ChangePassword("13900139000", SendCode("13900139000"))["rs"], "-40008");
    EXPECT_EQ(ChangePassword("13800138000", "000000")["rs"], "-40034");  // no code asked for
    const std::string code = SendCode("13800138000");
    EXPECT_EQ(ChangePassword("13800138000", code), (Json{{"rs", "20001"}}));
    EXPECT_EQ(ChangePassword("13800138000", code)["rs"], "-40034");  // used up

    EXPECT_EQ(Login("13800138000", "secret1")["rs"], "-40009");
    // Whoever held a session from before the change holds it no longer.
    for (const std::string& old : {token, later}) {
        // The new password goes with each old token, so the password cannot be the cause of the
        // refusal: -40007 is the token's status, where a wrong password would give -40009.
        EXPECT_EQ(PostJson("/get_answer", {{"token", old}, {"password", Md5Hex("secret2")}}),
                  (Json{{"rs", "-40007"}}));
    }
    const std::string fresh = Login("13800138000", "secret2")["token"];
    EXPECT_EQ(PostJson("/get_answer", {{"token", fresh}, {"password", Md5Hex("secret2")}})["rs"],
              "20001");
}

TEST_F(AccountServiceTest, SecurityQuestionsGoThereAndBackAsQuestionTexts) {
    const std::string token = Register("13800138000", SendCode("13800138000"))["token"];
    const std::string password = Md5Hex("secret1");
    const Json questions = {{"token", token},
                            {"questions",
                             {{{"question", "Your first club?"}, {"answer", Md5Hex("Aces")}},
                              {{"question", "牌局?"}, {"answer", Md5Hex("红桃")}}}}};
    // Takes the body as raw text, so that broken JSON can be sent too, and expects HTTP status 200
    // even then: a refusal is told in "rs", not in the HTTP status.
    auto post = [&](const std::string& host, const std::string& path, const std::string& body) {
        httplib::Result res = PostTo(host, path, body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res && res->status == 200) << host << path;
        return res ? Json::parse(res->body, nullptr, false) : Json();
    };
    // On "nuva." + a domain and on the test address alike.
    EXPECT_EQ(post("nuva.tavelo-a.example", "/set_questions", questions.dump()),
              (Json{{"rs", "20001"}}));
    // The questions were set on one host and are read back on two others, so the hosts have to
    // share one store.
    for (const std::string host : {"nuva.tavelo-sea.example", "nuva-test.tavelo.example"}) {
        const Json reply =
            post(host, "/get_answer", Json{{"token", token}, {"password", password}}.dump());
        // Comparing the text and not the parsed JSON pins the order of the members and shows that
        // the answers' hashes are not sent back.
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
    // An unknown token gives -40007, a wrong or missing password -40009, and a body or question
    // list of the wrong shape -40099. The last list is wrong because its question has no answer.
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
    // The new list takes the place of the whole old one: neither of the two earlier questions is
    // left beside it.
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
    // The fields are percent-decoded, c%201 becoming "c 1", and may come in either order; the
    // stored line has the uid first both times.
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

    // The whole file is compared, so it also shows that none of the refused requests left a line.
    EXPECT_EQ(engine::Files::ReadAll(root.path() + "/push.jsonl"),
              "{\"uid\":\"123456789\",\"clientId\":\"c 1\"}\n"
              "{\"uid\":\"u2\",\"clientId\":\"c2\"}\n");
}

TEST_F(AccountServiceTest, ABodyThatDoesNotDecipherToAnObjectChangesNothing) {
    const std::string code = SendCode("13800138000");
    // The registration is complete and its code is right, so if one of the damaged forms below
    // were carried out, it would use up the code and take the number, and the last registration
    // would fail.
    const std::string registration = Json{
        {"fnName", "registerByMobileNums"},
        {"mobileNum", "13800138000"},
        {"vnum", code},
        {"password", Md5Hex("secret1")},
        {"email", ""}}.dump();
    // The bodies go wrong at different stages: missing fields, a key text that is no number or too
    // large for an int, a wrong key, text that was never enciphered, JSON that is not an object, a
    // function name that is unknown or not text, and bytes that are not UTF-8. All of them must
    // get the same answer.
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
    // SQLite can hold recent writes in a file beside the database, so those are searched as well;
    // one that does not exist adds nothing.
    for (const char* suffix : {"", "-wal", "-journal"}) {
        bytes += engine::Files::ReadAll(root.path() + "/accounts.sqlite3" + suffix).value_or("");
    }
    ASSERT_NE(bytes.find("13800138000"), std::string::npos);  // the file is the one written
    // Each secret is looked for in the form the client sent, the passwords and answers also as the
    // plain words behind the hashes. Both tokens are included, the one from registration and the
    // one from the later login.
    for (const std::string& secret :
         {Md5Hex("secret1"), std::string("secret1"), Md5Hex("the answer"),
          std::string("the answer"), token, latest}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
}

// Registrations carry their time; a file from before they did gains the column, its accounts
// left undated.
TEST_F(AccountServiceTest, RegistrationsAreDatedAndAnOlderFileTakesTheirTimes) {
    // This needs the service not to have made its table yet, although SetUp has started the
    // server. A registration before this point would make the CREATE TABLE fail.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() + "/accounts.sqlite3").c_str(), &db), SQLITE_OK);
    // The table has no "created" column, and its one account is a visitor's, with a "td" but no
    // number and no password.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE accounts (uid TEXT PRIMARY KEY, mobile TEXT UNIQUE, "
                     "td TEXT UNIQUE, password TEXT, email TEXT NOT NULL, token TEXT);"
                     "INSERT INTO accounts VALUES ('100000001', NULL, 'old', NULL, '', NULL);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    // The date comes from the system clock and not from `seconds`, so the registration is
    // bracketed by two readings of that clock. Both are cut to whole seconds below, as the stored
    // time is.
    const auto before = std::chrono::system_clock::now();
    const std::string uid = Register("13800138000", SendCode("13800138000"))["uid"];
    const auto after = std::chrono::system_clock::now();

    ASSERT_EQ(sqlite3_open((root.path() + "/accounts.sqlite3").c_str(), &db), SQLITE_OK);
    std::vector<std::pair<std::string, std::optional<long long>>> rows;
    sqlite3_stmt* stmt = nullptr;
    // The rowid order is the order of insertion here, so the old account is row 0 and the new one
    // row 1.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT uid, created FROM accounts ORDER BY rowid", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // The text belongs to the statement and lasts only until the next step, so it is copied
        // into a string. The type is asked for first because sqlite3_column_int64 gives 0 for
        // NULL, which would look like a date.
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

// What a number is worth to a stranger: nothing is said about it before its code is right.
TEST_F(AccountServiceTest, ANumberIsNotToldTakenOrUnknownBeforeItsCodeIsRight) {
    Register("13800138000", SendCode("13800138000"));
    const std::string code = SendCode("13800138000");
    // The taken number and the unknown one below answer alike, with -40034. Only the right code
    // brings out -40001.
    EXPECT_EQ(Register("13800138000", Wrong(code))["rs"], "-40034");
    EXPECT_EQ(ChangePassword("13900139000", "123456")["rs"], "-40034");
    EXPECT_EQ(Register("13800138000", code)["rs"], "-40001");
}

// Two wrong tries on the first code and one on the second make three, so the second code ends at
// its first wrong try. If the count began anew with each code, asking again would buy more
// guesses.
TEST_F(AccountServiceTest, ACodeAskedForAgainKeepsTheWrongTriesOfTheOneItReplaces) {
    const std::string first = SendCode("13800138000");
    EXPECT_EQ(Check("13800138000", Wrong(first))["rs"], "-40034");
    EXPECT_EQ(Check("13800138000", Wrong(first))["rs"], "-40034");
    const std::string second = SendCode("13800138000");
    EXPECT_EQ(Check("13800138000", Wrong(second))["rs"], "-40035");
    EXPECT_EQ(Check("13800138000", second)["rs"], "-40034");  // gone with its third wrong try
}

TEST_F(AccountServiceTest, CodeRequestsAreLimitedPerNumberAndPerAddress) {
    // Five codes an hour for one number, from wherever they are asked.
    for (int i = 0; i < 5; ++i) {
        SendCode("13800138000", "127.0.1." + std::to_string(i + 1));
    }
    const std::size_t announced = lines.size();
    EXPECT_EQ(AskCode("13800138000", "127.0.1.9"), (Json{{"rs", "-40099"}}));
    EXPECT_EQ(lines.size(), announced);  // nothing sent for a refused request
    // Ten codes an hour for one address, whatever the numbers.
    for (int i = 0; i < 10; ++i) {
        // Ten different numbers, 13900000000 to 13900000009, stay far from their own limits, so
        // the refusal that follows is the address's. The same number may be asked for from
        // 127.0.2.2.
        SendCode("1390000000" + std::to_string(i), "127.0.2.1");
    }
    EXPECT_EQ(AskCode("13911111111", "127.0.2.1")["rs"], "-40099");
    EXPECT_EQ(AskCode("13911111111", "127.0.2.2")["rs"], "20001");

    // After a full hour both the number and the address have room again.
    seconds += 3600;
    SendCode("13800138000", "127.0.1.9");
    SendCode("13911111111", "127.0.2.1");
}

TEST_F(AccountServiceTest, WrongCodesAreLimitedPerNumberWhereverTheyComeFrom) {
    Register("13800138000", SendCode("13800138000"));
    std::string code;
    int address = 0;
    // Each guess comes from an address not used before, so a limit per address cannot explain the
    // refusal at the end.
    auto guess = [&](const std::string& vnum) {
        return Check("13800138000", vnum, "127.0.3." + std::to_string(++address))["rs"];
    };
    // The tenth wrong try is only the first one against its code. That code has not ended when the
    // right value is refused below, so -40099 there comes from the number's limit and not from the
    // code.
    for (int wrong = 0; wrong < 10; ++wrong) {
        // A code ends with its third wrong try, so a new one is asked for at 0, 3, 6 and 9.
        // Together with the one for the registration that makes five, exactly what a number may
        // have in an hour; one more would fail in SendCode.
        if (wrong % 3 == 0) {
            code = SendCode("13800138000", "127.0.4." + std::to_string(wrong));
        }
        // The third try on a code is the one with remainder 2, so 2, 5 and 8 expect -40035 and the
        // others -40034.
        EXPECT_EQ(guess(Wrong(code)), wrong % 3 == 2 ? "-40035" : "-40034") << wrong;
    }
    // The right code no longer helps this hour, nor does a password change.
    EXPECT_EQ(guess(code), "-40099");
    EXPECT_EQ(ChangePassword("13800138000", code)["rs"], "-40099");
    EXPECT_EQ(Login("13800138000", "secret1")["rs"], "20001");  // the password still works

    seconds += 3600;
    EXPECT_EQ(ChangePassword("13800138000", SendCode("13800138000"))["rs"], "20001");
}

TEST_F(AccountServiceTest, WrongPasswordsAreLimitedPerAddressNotPerNumber) {
    Register("13800138000", SendCode("13800138000"));
    for (int i = 0; i < 10; ++i) {
        // Odd rounds guess at the registered number and get -40009, even ones at an unknown number
        // and get -40008. Both kinds count towards the ten that the address has.
        EXPECT_EQ(Login(i % 2 ? "13800138000" : "13955555555", "guess", "127.0.5.1")["rs"],
                  i % 2 ? "-40009" : "-40008");
    }
    // The right password from that address is refused too, so that guessing tells nothing;
    // the player from another address is not locked out.
    EXPECT_EQ(Login("13800138000", "secret1", "127.0.5.1"), (Json{{"rs", "-40099"}}));
    EXPECT_EQ(Login("13800138000", "secret1", "127.0.5.2")["rs"], "20001");
    // Ten minutes are enough here, where the tests of the code limits wait an hour.
    seconds += 600;
    EXPECT_EQ(Login("13800138000", "secret1", "127.0.5.1")["rs"], "20001");
}

TEST_F(AccountServiceTest, NewVisitorsAndPushRegistrationsAreLimitedPerAddress) {
    // The keys d0 to d19 make twenty accounts, which is the address's share; the next new visitor
    // is refused.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(
            Call({{"fnName", "visitorLogin"}, {"td", "d" + std::to_string(i)}}, "127.0.6.1")["rs"],
            "20001");
    }
    EXPECT_EQ(Call({{"fnName", "visitorLogin"}}, "127.0.6.1"), (Json{{"rs", "-40099"}}));
    // A visitor that comes back makes no account; another address makes its own.
    EXPECT_EQ(Call({{"fnName", "visitorLogin"}, {"td", "d3"}}, "127.0.6.1")["rs"], "20001");
    EXPECT_EQ(Call({{"fnName", "visitorLogin"}}, "127.0.6.2")["rs"], "20001");

    auto push = [&](const std::string& from) {
        httplib::Result res = PostTo("nuva-card.tavelo-a.example", "/push/save", "uid=u&clientId=c",
                                     "application/x-www-form-urlencoded", from);
        return res ? res->status : -1;
    };
    // Here the refusal is HTTP status 429, while the account calls above answer 200 with -40099 in
    // "rs".
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(push("127.0.7.1"), 200) << i;
    }
    EXPECT_EQ(push("127.0.7.1"), 429);
    EXPECT_EQ(push("127.0.7.2"), 200);
}

// Hashing has a bounded place: a request that needs a hash while none is free is answered at
// once, with a status that asks to try again, and whether a hash is needed tells nothing of
// the number.
TEST_F(AccountServiceTest, RequestsThatHashAreAnsweredBusyWhenHashingIsFull) {
    const std::string token = Register("13800138000", SendCode("13800138000"))["token"];
    const std::string code = SendCode("13900139000");
    // The registration has to come before this, since it needs a hash and the next server has no
    // place for one. The new server works on the same folder, so the account is still there.
    server.reset();
    AccountService::Options options;
    // With no workers and no queue, hashing is full from the start, so the result does not depend
    // on timing.
    options.hashWorkers = 0;
    options.hashQueue = 0;
    // The lines are dropped, so SendCode cannot be used from here on.
    options.announce = [](std::string_view) {};
    options.now = [this] {
        return AccountService::TimePoint(std::chrono::seconds(seconds.load()));
    };
    server = std::make_unique<DevServer>(root.path(), config, std::vector<tools::ServerFault>{},
                                         tools::ServerLimits{}, std::move(options));
    port = server->Start();
    // No code is pending after the restart.
    struct Case {
        Json request;
        std::string rs;  // empty: busy
    };
    // A login is busy for the registered number and for the unknown one alike. The malformed
    // number, the visitor and the registration without a pending code are settled without a hash,
    // so they get their usual answers.
    const Case cases[] = {
        {{{"fnName", "loginByMobileNums"}, {"mobileNum", "13800138000"}, {"password", "a"}}, ""},
        {{{"fnName", "loginByMobileNums"}, {"mobileNum", "13977777777"}, {"password", "a"}}, ""},
        {{{"fnName", "loginByMobileNums"}, {"mobileNum", "1"}, {"password", "a"}}, "-40007"},
        {{{"fnName", "visitorLogin"}, {"td", "v"}}, "20001"},
        {{{"fnName", "registerByMobileNums"},
          {"mobileNum", "13900139000"},
          {"vnum", code},
          {"password", "a"},
          {"email", ""}},
         "-40034"},
    };
    for (const Case& c : cases) {
        // Sent through PostTo, because PostPlatform takes a status other than 200 as a test
        // failure.
        httplib::Result res =
            PostTo("sdk.tavelo.example", "/plat", Form(c.request.dump(), 99, "99"));
        ASSERT_TRUE(res) << c.request.dump();
        if (c.rs.empty()) {
            EXPECT_EQ(res->status, 503) << c.request.dump();
            EXPECT_EQ(res->get_header_value("Retry-After"), "1");
        } else {
            EXPECT_EQ(res->status, 200) << c.request.dump();
        }
    }
    // Reading the questions checks the password, so it needs a hash too and is busy like a login.
    httplib::Result questions =
        PostTo("nuva.tavelo-a.example", "/get_answer",
               Json{{"token", token}, {"password", Md5Hex("secret1")}}.dump());
    ASSERT_TRUE(questions);
    EXPECT_EQ(questions->status, 503);
}

// A hundred logins at once, each a slow hash: content is answered meanwhile, and the logins
// that find no place to hash are told at once to come back.
TEST_F(AccountServiceTest, AccountRequestsDoNotHoldUpContent) {
    root.Write("release/1/android/a.bundle", "abc");
    Register("13800138000", SendCode("13800138000"));
    const std::string login = Form(Json{{"fnName", "loginByMobileNums"},
                                        {"mobileNum", "13800138000"},
                                        {"password", Md5Hex("secret1")}}
                                       .dump(),
                                   5, "5");
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> statuses(100);
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&, i] {
            httplib::Result res =
                PostTo("sdk.tavelo.example", "/plat", login, "application/x-www-form-urlencoded",
                       "127.0.8." + std::to_string(i + 1));
            statuses[static_cast<std::size_t>(i)] = res ? res->status : -1;
        });
    }
    // Gives the logins time to reach the server, so that the content request arrives while they
    // are being worked on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    httplib::Client client("127.0.0.1", port);
    // Held up behind the logins, it took half a minute; the bound leaves room for a loaded
    // machine and the sanitizers.
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    httplib::Result res = client.Get("/release/1/android/a.bundle");
    // The joins come before the first ASSERT, which returns from the test when it fails;
    // destroying a thread that was not joined would end the whole process.
    for (std::thread& t : clients) {
        t.join();
    }
    ASSERT_TRUE(res) << "no answer within 5 s beside 100 logins";
    EXPECT_EQ(res->body, "abc");
    EXPECT_THAT(statuses, ::testing::Each(::testing::AnyOf(200, 503)))
        << ::testing::PrintToString(statuses);
    // Both statuses have to occur: without a 200 no login got through, and without a 503 the
    // hashing was never full and the test showed nothing.
    EXPECT_THAT(statuses, ::testing::Contains(200));
    EXPECT_THAT(statuses, ::testing::Contains(503));
}

TEST_F(AccountServiceTest, TheAccountsAndPushRegistrationsAreTheOwnersAlone) {
    Register("13800138000", SendCode("13800138000"));
    PostTo("nuva-card.tavelo-a.example", "/push/save", "uid=u&clientId=c");
    // SQLite keeps the -wal and -shm files beside an open database, so the modes are read while
    // the server still runs.
    for (const char* file :
         {"accounts.sqlite3", "accounts.sqlite3-wal", "accounts.sqlite3-shm", "push.jsonl"}) {
        struct stat info {};
        ASSERT_EQ(::stat((root.path() + "/" + file).c_str(), &info), 0) << file;
        // The mask leaves the permission bits without the file type; 0600 is reading and writing
        // for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

// The code line and the server's log share the standard error; each line stays whole.
TEST_F(AccountServiceTest, TheCodeLineIsNeverCutByTheLog) {
    root.Write("release/1/android/a.bundle", "abc");
    // Another server is made on the same folder below, so the fixture's goes first.
    server.reset();
    const std::string errPath = root.path() + "/stderr.txt";
    // The descriptor itself is redirected, because the code lines and the log meet there. `saved`
    // keeps the real standard error to put back afterwards.
    const int saved = ::dup(2);
    const int file = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    {
        // Declared before the server, so it outlives it and the server can log until it has
        // stopped. Both are gone at the end of the block, before the standard error is put back.
        const ScopedLogSink log(StderrLog());
        AccountService::Options options;  // codes announced on the standard error
        DevServer real(root.path(), config, {}, {}, std::move(options));
        port = real.Start();
        std::vector<std::thread> clients;
        for (int i = 0; i < 10; ++i) {
            // AskCode is used and not SendCode, as this server does not fill `lines`.
            clients.emplace_back([&, i] { AskCode("1380000000" + std::to_string(i)); });
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                for (int n = 0; n < 20; ++n) {
                    client.Get("/release/1/android/a.bundle");
                }
            });
        }
        for (std::thread& t : clients) {
            t.join();
        }
    }
    ::dup2(saved, 2);
    ::close(saved);

    const std::string text = engine::Files::ReadAll(errPath).value_or("");
    const std::regex codeLine("tavelo serve: verification code for 1380000000[0-9]: [0-9]{6}");
    int codes = 0;
    for (std::string_view line : SplitText(text, '\n')) {
        // A log line that contains the start of a code line would mean that the two were written
        // into each other.
        if (line.empty() || line.starts_with("[info] ")) {
            EXPECT_EQ(line.find("tavelo serve:"), std::string_view::npos) << line;
            continue;
        }
        // What is not a log line has to be one whole code line, so a torn piece or log text stuck
        // to its end fails the match.
        EXPECT_TRUE(std::regex_match(std::string(line), codeLine)) << line;
        ++codes;
    }
    // One line for each of the ten numbers asked for, so none was lost or swallowed by a log line.
    EXPECT_EQ(codes, 10);
}

}  // namespace
}  // namespace tavelo::testing
