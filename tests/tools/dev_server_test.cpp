#include "tools/serve/dev_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/utility.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

using tools::DevServer;
using tools::ServerFault;

// Uses the key of a default Config, so it reads only what a server with the default server_values
// key has enciphered.
std::string Decipher(const std::string& text) {
    return qx::Utility::Decrypt(text, engine::Config{}.keys.server_values);
}

// Each test gets its own folder, configuration and server. The server is not started by SetUp, so
// a test can first add files, choose faults or build the server itself.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.Write("version.json",
                   R"({"major": 70, "minor": "1.14.223", "download": "http://dl.test/a.apk",
            "domains": {"icon": "http://icon.test", "clientResource": "http://cdn.test/content",
                        "chargeUrlCfg": [{"name": "p", "url": "http://pay.test"}]},
            "updateDomainSwitch": 1, "updateTime": "1700000000"})");
        // bundle is a member initializer, so it already has its content when SetUp runs.
        root.Write("release/1.14.223/android/a.bundle", bundle);
        // This file really exists beside the release folder, so a 404 for it later means a refusal
        // and not an absent file.
        root.Write("secret.txt", "outside the release folder");
        root.Write("domain/updateDomainFinal.text", "new1.test;new2.test;\n");
    }

    // Must run before Get or Post, which connect to the port stored here. The server reports the
    // port it listens on, so tests need no fixed number.
    void Start(std::vector<ServerFault> faults = {}) {
        server = std::make_unique<DevServer>(root.path(), config, std::move(faults));
        port = server->Start();
    }

    httplib::Result Get(const std::string& host, const std::string& path) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5);
        return client.Get(path.c_str(), {{"Host", host}});
    }

    // Addresses the report collector by a fixed Host. The form is sent as given, so callers can
    // leave fields out or sign them wrongly.
    httplib::Result Post(const std::string& path, const std::string& form) {
        httplib::Client client("127.0.0.1", port);
        return client.Post(path.c_str(), {{"Host", "collect.tavelo.example"}}, form,
                           "application/x-www-form-urlencoded");
    }

    // Members are destroyed in reverse order: the server goes before the configuration and the
    // folder it was built on. Keep root and config declared above it.
    TempDir root;
    engine::Config config;
    std::unique_ptr<DevServer> server;
    int port = 0;
    // The size is 100,000 + 3 = 100,003 bytes and the last three differ from the rest, so an
    // answer that is short, or a suffix range that is shifted, shows in the comparison.
    const std::string bundle = std::string(100'000, 'b') + "end";
};

TEST_F(DevServerTest, VersionRecordIsServedWithItsSettingsEnciphered) {
    Start();
    // Every configured domain answers, with or without a port, and so do the domains of a list.
    for (const std::string host :
         {"gm.tavelo-a.example", "GM.tavelo-sea2.example:8080", "gm.new2.test"}) {
        // The three hosts cover a plain name, one with upper case and a port, and one whose domain
        // stands only in the updateDomainFinal.text that SetUp wrote.
        httplib::Result res = Get(host, "/v?channel=android_quiver&version=77");
        ASSERT_TRUE(res) << host;
        ASSERT_EQ(res->status, 200) << host;
        // The answer is an array holding the record; at(0) throws if it is empty, which fails the
        // test.
        auto record = nlohmann::json::parse(res->body).at(0);
        EXPECT_EQ(record["major"], 70);
        EXPECT_EQ(record["minor"], "1.14.223");
        EXPECT_EQ(record["download"], "http://dl.test/a.apk");
        EXPECT_EQ(Decipher(record["domains"]["icon"]), "http://icon.test");
        EXPECT_EQ(Decipher(record["domains"]["clientResource"]), "http://cdn.test/content");
        // A structured setting is enciphered as its JSON text. Both sides are parsed before
        // comparing, so spacing and key order do not matter.
        EXPECT_EQ(nlohmann::json::parse(Decipher(record["domains"]["chargeUrlCfg"])),
                  nlohmann::json::parse(R"([{"name": "p", "url": "http://pay.test"}])"));
        // version.json holds the number 1 here, and the deciphered setting is the text "1".
        EXPECT_EQ(Decipher(record["updateDomainSwitch"]), "1");
        EXPECT_EQ(Decipher(record["updateTime"]), "1700000000");
    }
    EXPECT_EQ(Get("gm.tavelo-a.example", "/v")->status, 400);  // no channel and version
    EXPECT_EQ(Get("gm.unknown.test", "/v?channel=a&version=1")->status, 404);
    EXPECT_EQ(Get("gm.tavelo-a.example", "/cl?channel=a&version=1")->status, 404);

    // The file is replaced while the server runs. The 500 can only come from reading it again, so
    // edits take effect without a restart.
    root.Write("version.json", "[not json");
    EXPECT_EQ(Get("gm.tavelo-a.example", "/v?channel=a&version=1")->status, 500);
}

TEST_F(DevServerTest, ContentComesFromTheReleaseFolderOnly) {
    Start();
    // The same file is reached in three ways: under an update host, under the host of the
    // clientResource address, whose path prefix /content comes before /release, and under the
    // loopback address itself.
    for (const auto& [host, path] : std::vector<std::pair<std::string, std::string>>{
             {"update.tavelo-b.example", "/release/1.14.223/android/a.bundle"},
             {"cdn.test", "/content/release/1.14.223/android/a.bundle"},
             {"127.0.0.1", "/release/1.14.223/android/a.bundle"}}) {
        httplib::Result res = Get(host, path);
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, 200) << host;
        EXPECT_EQ(res->body, bundle) << host;
    }
    // The paths try a missing file, a folder, a file outside /release, and parent steps written
    // plainly, with escaped dots and with an escaped slash. Each gets the same 404, so the answer
    // does not tell a refused path from an absent one.
    for (const std::string path :
         {"/release/1.14.223/android/missing.bundle", "/release/../secret.txt",
          "/release/%2e%2e/secret.txt", "/release/1.14.223/android", "/secret.txt",
          "/release/..%2fsecret.txt"}) {
        httplib::Result res = Get("update.tavelo-a.example", path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    // The path is valid here, so the 404 is due to the unknown host alone.
    EXPECT_EQ(Get("update.unknown.test", "/release/1.14.223/android/a.bundle")->status, 404);
}

// Release files carry validators, and a Range is answered with that part alone as long as an
// If-Range names the same bytes; other answers ignore ranges.
TEST_F(DevServerTest, ReleaseFilesAnswerRangesWhileTheirValidatorsHold) {
    Start();
    const std::string path = "/release/1.14.223/android/a.bundle";
    httplib::Result whole = Get("127.0.0.1", path);
    ASSERT_TRUE(whole);
    // The validators are taken from a first whole answer and then played back as If-Range, since
    // their values depend on the file just written.
    const std::string etag = whole->get_header_value("ETag");
    const std::string lastModified = whole->get_header_value("Last-Modified");
    EXPECT_THAT(etag, ::testing::MatchesRegex("\"[0-9a-f]+-[0-9a-f]+\""));
    EXPECT_THAT(lastModified, ::testing::EndsWith(" GMT"));
    const std::size_t size = bundle.size();
    struct Case {
        std::string range;
        std::string ifRange;
        int status;
        std::string body;
        std::string contentRange;
    };
    // Positions count from 0 to 100002. From 99990 on there are 13 bytes, ten 'b' and "end"; the
    // suffix -3 is 100000 to 100002. An If-Range that names other bytes gives the whole file with
    // 200, and so does a request for two ranges. A start equal to the size lies one past the last
    // byte and gives 416 with the total length only.
    const std::vector<Case> cases = {
        {"bytes=99990-", "", 206, bundle.substr(99990), "bytes 99990-100002/100003"},
        {"bytes=99990-", etag, 206, bundle.substr(99990), "bytes 99990-100002/100003"},
        {"bytes=99990-", lastModified, 206, bundle.substr(99990), "bytes 99990-100002/100003"},
        {"bytes=10-19", etag, 206, bundle.substr(10, 10), "bytes 10-19/100003"},
        {"bytes=-3", "", 206, "end", "bytes 100000-100002/100003"},
        {"bytes=99990-", "\"other\"", 200, bundle, ""},
        {"bytes=0-1,5-6", "", 200, bundle, ""},
        {"bytes=" + std::to_string(size) + "-", "", 416, "", "bytes */100003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range + " If-Range: " + c.ifRange);
        httplib::Client client("127.0.0.1", port);
        httplib::Headers headers{{"Host", "127.0.0.1"}, {"Range", c.range}};
        // An empty ifRange means that the header is left out, not that it is sent without a value.
        if (!c.ifRange.empty()) {
            headers.emplace("If-Range", c.ifRange);
        }
        httplib::Result res = client.Get(path.c_str(), headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        // A missing header reads as an empty string, so the cases with "" also check that a whole
        // answer carries no Content-Range.
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(res->get_header_value("ETag"), etag);
    }
    httplib::Client client("127.0.0.1", port);
    // The version record is built for the request and is no release file, so its Range is ignored.
    // If only four bytes came back, parse would throw.
    httplib::Result record = client.Get("/v?channel=a&version=1",
                                        {{"Host", "gm.tavelo-a.example"}, {"Range", "bytes=0-3"}});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(record->body).is_array());
}

TEST_F(DevServerTest, DomainListsAreEncipheredAsServed) {
    Start();
    // Both the list host and the fallback host serve the same file from the domain folder.
    for (const std::string& host : {config.domains.list_host, config.domains.fallback_host}) {
        httplib::Result res = Get(host, "/domain/updateDomainFinal.text");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Decipher(res->body), "new1.test;new2.test;");  // the final newline dropped
        EXPECT_EQ(Get(host, "/domain/updateDomains.text")->status, 404);  // not written
    }
}

TEST_F(DevServerTest, SignedReportsAreKeptInOrderAndBadOnesRefused) {
    Start();
    // The report is signed over its values joined in this order without separators, with the
    // report token at the end. Changing the order of any two gives another digest.
    const std::string uri = "tavelo-a.example_4_", code = "77", channel = "android_quiver",
                      version = "1.14.222", time = "1700000000";
    std::string sign =
        qx::Utility::MD5Str(uri + code + channel + version + time + config.keys.report_token);
    // The digest is put in lower case, and the stored line compared below contains it in that
    // form.
    std::transform(sign.begin(), sign.end(), sign.begin(), ::tolower);
    // The form stops right after "sign=", so each request below appends the signature it wants to
    // try.
    const std::string form =
        "uri=" + uri + "&code=77&channel=android_quiver&version=1.14.222&time=" + time + "&sign=";

    EXPECT_EQ(Post("/collect", form + sign)->status, 200);
    // 32 zeros have the length of an MD5 digest in hexadecimal, so this is refused for its value
    // and not for its shape.
    EXPECT_EQ(Post("/collect", form + std::string(32, '0'))->status, 403);
    EXPECT_EQ(Post("/collect", "uri=a&code=1")->status, 400);
    EXPECT_EQ(Post("/collect", form + sign)->status, 200);

    std::optional<std::string> stored = engine::Files::ReadAll(root.path() + "/reports.jsonl");
    ASSERT_TRUE(stored);
    // The expected line is spelled out byte by byte, so it also fixes the order of the keys and
    // the newline that ends each record.
    const std::string line =
        R"({"uri":"tavelo-a.example_4_","code":"77","channel":"android_quiver",)"
        R"("version":"1.14.222","time":"1700000000","sign":")" +
        sign + "\"}\n";
    // Two lines are left of four requests: the refused ones leave no trace, and a repeated report
    // is stored again rather than merged with the first.
    EXPECT_EQ(*stored, line + line);
}

TEST_F(DevServerTest, FaultsDelayFailAndCutChosenRequests) {
    // A fault may name a host and path, a path prefix ending in '*', or a path under whatever
    // host. The first must leave the same path on another domain alone, as the request to tavelo-b
    // checks.
    Start({ServerFault::Parse("gm.tavelo-a.example/v=status:503"),
           ServerFault::Parse("/release/*=cut:1000"),
           ServerFault::Parse("/domain/updateDomainFinal.text=delay:10")});

    httplib::Result failed = Get("gm.tavelo-a.example", "/v?channel=a&version=1");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 503);
    EXPECT_EQ(failed->body, "");
    EXPECT_EQ(Get("gm.tavelo-b.example", "/v?channel=a&version=1")->status, 200);

    httplib::Client client("127.0.0.1", port);
    std::string received;
    // The content receiver collects the bytes as they arrive. Without it, the part that came
    // before the cut would be lost with the failed result.
    httplib::Result cut = client.Get("/release/1.14.223/android/a.bundle", {{"Host", "127.0.0.1"}},
                                     [&](const char* data, std::size_t n) {
                                         received.append(data, n);
                                         return true;
                                     });
    EXPECT_FALSE(cut);  // the connection closed before the announced length
    EXPECT_EQ(received, bundle.substr(0, 1000));

    httplib::Client impatient("127.0.0.1", port);
    // Half a second is far below the delay of 10 s, so the request fails on the client's side
    // while the server is still holding it.
    impatient.set_read_timeout(0, 500'000);
    EXPECT_FALSE(
        impatient.Get("/domain/updateDomainFinal.text", {{"Host", config.domains.list_host}}));

    // Stopping cuts a pending delay short.
    std::thread waiting([&] { Get(config.domains.list_host, "/domain/updateDomainFinal.text"); });
    // Gives the thread time to reach the delay. If Stop came first, the request would never wait
    // and the timing would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto before = std::chrono::steady_clock::now();
    server->Stop();
    // Checked with EXPECT so that the test goes on to join; leaving with the thread still joinable
    // would terminate the process. 1.5 s is well below the 10 s of the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    waiting.join();
}

// Faults that make a server's answers hostile rather than absent.
TEST_F(DevServerTest, FaultsReplaceStallAndLengthenBodies) {
    // The four kinds differ in what they keep. reply changes the status but leaves the real record
    // as the body, body replaces the text, extra adds bytes after the file, and stall sends the
    // first bytes and then nothing while the connection stays open.
    Start({ServerFault::Parse("gm.tavelo-a.example/v=reply:404"),
           ServerFault::Parse("gm.tavelo-b.example/v=body:[{\"minor\"=1"),
           ServerFault::Parse("/release/1.14.223/android/a.bundle=extra:70000"),
           ServerFault::Parse("/release/1.14.223/android/b.bundle=stall:10")});
    // Written after the start, which works because release files are looked up when they are
    // requested.
    root.Write("release/1.14.223/android/b.bundle", bundle);

    httplib::Result reply = Get("gm.tavelo-a.example", "/v?channel=a&version=1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(nlohmann::json::parse(reply->body).at(0)["minor"], "1.14.223");

    httplib::Result body = Get("gm.tavelo-b.example", "/v?channel=a&version=1");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_EQ(body->body, "[{\"minor\"=1");

    httplib::Result longer = Get("update.tavelo-a.example", "/release/1.14.223/android/a.bundle");
    ASSERT_TRUE(longer);
    // The length is not announced, and the client takes the added 70,000 bytes as part of the
    // body: 170,003 bytes in all.
    EXPECT_FALSE(longer->has_header("Content-Length"));
    EXPECT_EQ(longer->body, bundle + std::string(70000, 'x'));

    httplib::Client impatient("127.0.0.1", port);
    impatient.set_read_timeout(0, 500'000);
    std::string received;
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(impatient.Get("/release/1.14.223/android/b.bundle", {{"Host", "127.0.0.1"}},
                               [&](const char* data, std::size_t n) {
                                   received.append(data, n);
                                   return true;
                               }));
    EXPECT_EQ(received, bundle.substr(0, 10));
    // The client gives up after 500 ms without data. A connection closed after the 10 bytes would
    // have failed at once, so a wait of at least 400 ms tells a stall from a cut.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));
}

// A client on a plain socket, for requests that an HTTP client would not send.
class RawClient {
public:
    // Connects from the loopback address `from` (any of 127.0.0.0/8), so that tests can play
    // several clients.
    explicit RawClient(int port, const char* from = "127.0.0.1")
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The port stays zero, so the system picks a free source port and only the address is
        // fixed.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~RawClient() { ::close(fd_); }
    // The object owns its descriptor. A copy would close it a second time, perhaps after the
    // number has been given to another connection.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends what it can of `text`; false once the server no longer takes bytes.
    bool Send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result. Without it,
        // SIGPIPE would end the whole test program, for instance when the server has dropped a
        // slow client.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // What the server answers until it closes the connection, waiting at most `seconds`.
    std::string Answer(double seconds = 5) {
        std::string received;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            // Waiting in steps of 50 ms lets the loop check its deadline even when the server
            // sends nothing, so the wait overruns by about one step at most.
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value an error such as a reset. Both end the
            // answer, and what has come so far is returned.
            if (got <= 0) {
                break;
            }
            received.append(chunk, static_cast<std::size_t>(got));
        }
        return received;
    }

    // Whether the server closes the connection within `seconds`, reading nothing of it.
    bool ClosedWithin(double seconds) {
        pollfd ready{fd_, POLLIN, 0};
        char byte = 0;
        // A close makes the socket readable, so poll returns 1 and recv gives 0, or -1 after a
        // reset. If answer bytes are waiting, the peek returns 1 and the connection counts as
        // open. A timeout counts as open too.
        return ::poll(&ready, 1, static_cast<int>(seconds * 1000)) == 1 &&
               ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
    }

private:
    int fd_;
};

TEST_F(DevServerTest, OversizedHeadsAndBodiesAreRefusedBeforeTheyAreRead) {
    Start();
    RawClient headers(port);
    std::string head = "GET /release/1.14.223/android/a.bundle HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Eight fields of 5,000 bytes make a head of a little over 40,000 bytes, although no single
    // field is that large.
    for (int i = 0; i < 8; ++i) {
        head += "X-Filler-" + std::to_string(i) + ": " + std::string(5000, 'f') + "\r\n";
    }
    headers.Send(head + "\r\n");
    EXPECT_TRUE(headers.Answer().starts_with("HTTP/1.1 431 ")) << "a 40 KB head";

    // The body is announced and never sent: the answer comes from the length alone.
    RawClient body(port);
    body.Send(
        "POST /collect HTTP/1.1\r\nHost: collect.tavelo.example\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 500000000\r\n\r\n");
    // The short wait is enough because nothing more is sent. A server that waited for the
    // announced body would leave the answer empty.
    const std::string answer = body.Answer(2);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;

    // A chunked body has no length to judge by: it is refused before it is read.
    RawClient chunked(port);
    chunked.Send(
        "POST /collect HTTP/1.1\r\nHost: collect.tavelo.example\r\n"
        "Transfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(chunked.Answer(2).starts_with("HTTP/1.1 411 "));

    // A request within the limits reaches the collector, which finds the report incomplete.
    httplib::Result report = Post("/collect", "uri=a&code=1");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 400);
}

TEST_F(DevServerTest, AHeadThatDoesNotComeWholeInTimeIsAnswered408) {
    config = engine::Config{};
    // Built here and not by Start, which passes no limits. The read timeout of 0.5 s keeps the
    // test short.
    server = std::make_unique<DevServer>(root.path(), config, std::vector<ServerFault>{},
                                         tools::ServerLimits{.readTimeoutSeconds = 0.5});
    port = server->Start();
    RawClient slow(port);
    // The head breaks off inside the request line, so no method, path or host can be acted on yet.
    slow.Send("GET /release/1.14.223/android/a.bundle HT");
    EXPECT_TRUE(slow.Answer(3).starts_with("HTTP/1.1 408 "));
}

// A length that is not plain decimal digits is one the guard and the HTTP library might read
// differently: it is refused, whatever the library would make of it.
TEST_F(DevServerTest, AContentLengthOtherThanDigitsIsRefused) {
    Start();
    // Number parsers such as strtoull accept a sign or leading white space and stop at the first
    // other character, so "0x10" could become 0 and "1e3" 1. The last value is 2 to the power of
    // 64, one more than 64 bits hold. Either 400 or 413 counts as a refusal.
    for (const std::string length :
         {"+1073741824", "-1", "\v5", "0x10", "5 5", "5, 5", "", "1e3", "18446744073709551616"}) {
        RawClient client(port);
        client.Send("POST /collect HTTP/1.1\r\nHost: collect.tavelo.example\r\nContent-Length: " +
                    length + "\r\n\r\nuri=a");
        const std::string answer = client.Answer(2);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ") || answer.starts_with("HTTP/1.1 413 "))
            << "Content-Length: " << length << " answered " << answer.substr(0, 40);
    }
    // The length 5 is right for "uri=a" in each case, so only the form is at fault: the field
    // given twice, a space before the colon, and a value continued on a folded line.
    for (const std::string twice : {"Content-Length: 5\r\nContent-Length: 5\r\n",
                                    "Content-Length : 5\r\n", "Content-Length: 5\r\n 5\r\n"}) {
        RawClient client(port);
        client.Send("POST /collect HTTP/1.1\r\nHost: collect.tavelo.example\r\n" + twice +
                    "\r\nuri=a");
        EXPECT_TRUE(client.Answer(2).starts_with("HTTP/1.1 400 ")) << twice;
    }
}

// Clients that send their heads or their bodies a byte at a time, more of them than there are
// threads to answer: content is answered meanwhile.
TEST_F(DevServerTest, SlowClientsDoNotStarveTheOthers) {
    Start();
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(
            std::make_unique<RawClient>(port, ("127.0.9." + std::to_string(i + 1)).c_str()));
        // Odd clients send the first letter of a head that never ends. Even ones send a whole head
        // and one byte of a body of 1,000.
        slow.back()->Send(i % 2 ? "G"
                                : "POST /collect HTTP/1.1\r\nHost: collect.tavelo.example\r\n"
                                  "Content-Length: 1000\r\n\r\nu");
    }
    std::atomic<bool> done = false;
    std::thread trickle([&] {
        // At one byte every 200 ms the bodies would need about 200 s, so none is complete while
        // the test runs. Failed sends are ignored, since the server may close a slow client.
        for (int step = 0; !done; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (std::size_t i = 0; i < slow.size(); ++i) {
                slow[i]->Send(i % 2 ? (step % 2 == 0 ? "E" : "T") : "r");
            }
        }
    });
    // Lets the slow clients reach the server and send at least one more byte before the ordinary
    // request competes with them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    httplib::Client client("127.0.0.1", port);
    // The slow heads are closed only after 10 s: an answer well before shows they hold nothing
    // up, with room for a loaded machine and the sanitizers.
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    httplib::Result res = client.Get("/release/1.14.223/android/a.bundle", {{"Host", "127.0.0.1"}});
    // The flag must be set before the join, or the thread would go on for ever. The ASSERT comes
    // after both because it returns from the test, and a thread still joinable would then
    // terminate the process.
    done = true;
    trickle.join();
    ASSERT_TRUE(res) << "no answer within 5 s beside 100 slow clients";
    EXPECT_EQ(res->body, bundle);
}

// Slow clients from one address cannot take every place the server keeps for waiting ones:
// beyond its share, the connection of that address that has waited longest is closed once it
// has waited a second, and until then the new one.
TEST_F(DevServerTest, OneAddressHoldsOnlyItsShareOfWaitingConnections) {
    Start();
    std::vector<std::unique_ptr<RawClient>> held;
    // Every client comes from the same default address and stops before the blank line, so it
    // stays among the waiting connections.
    auto open = [&](int count) {
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<RawClient>(port));
            held.back()->Send("GET /release/1.14.223/android/a.bundle HTTP/1.1\r\n");
        }
    };
    open(36);  // 4 beyond the share, at once
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    open(8);  // and 8 more a second later
    std::vector<bool> closed;
    for (auto& client : held) {
        // A client that is still open costs the full 0.3 s, about 9.6 s for the 32 that remain.
        // Keep this wait short, since slow heads are closed after 10 s.
        closed.push_back(client->ClosedWithin(0.3));
    }
    // The share is 32. Of the first 36, numbers 32 to 35 come when none has waited a second, so
    // they are closed themselves. The 8 that come after 1.1 s push out the oldest, 0 to 7. That
    // leaves 44 - 12 = 32 open.
    std::vector<bool> expected(44, false);
    std::fill(expected.begin(), expected.begin() + 8, true);
    std::fill(expected.begin() + 32, expected.begin() + 36, true);
    EXPECT_EQ(closed, expected);
    // Completing the head of the newest client shows that its connection is not just open but
    // still served.
    held.back()->Send("Host: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(held.back()->Answer(2).starts_with("HTTP/1.1 200 "));
}

TEST(ServerFault, ParsesEachKindAndRefusesMalformedText) {
    ServerFault delay = ServerFault::Parse("/v=delay:0.5");
    EXPECT_EQ(delay.kind, ServerFault::Kind::Delay);
    EXPECT_DOUBLE_EQ(delay.seconds, 0.5);
    // Without a host in front of the slash, a fault applies to whatever host is asked. Without a
    // '*', the path must be equal, so /v2 does not match.
    EXPECT_TRUE(delay.Matches("gm.any.test", "/v"));
    EXPECT_FALSE(delay.Matches("gm.any.test", "/v2"));

    ServerFault status = ServerFault::Parse("GM.a.test/v=status:503");
    EXPECT_EQ(status.status, 503);
    // The host was given as GM and matches in lower case, so its case is evened out.
    EXPECT_TRUE(status.Matches("gm.a.test", "/v"));
    EXPECT_FALSE(status.Matches("gm.b.test", "/v"));

    ServerFault cut = ServerFault::Parse("/release/*=cut:0");
    // Zero is a valid count: the answer is cut before its first body byte.
    EXPECT_EQ(cut.bytes, 0u);
    EXPECT_TRUE(cut.Matches("update.a.test", "/release/1/android/x.bundle"));
    EXPECT_FALSE(cut.Matches("update.a.test", "/rel"));

    // More bytes than a 32-bit size_t counts (32-bit ARM) are as many as it counts: endless.
    ServerFault endless = ServerFault::Parse("/v=extra:1000000000000");
    EXPECT_EQ(endless.kind, ServerFault::Kind::Extra);
    EXPECT_EQ(endless.bytes,
              static_cast<std::size_t>(std::min<std::uint64_t>(1'000'000'000'000, SIZE_MAX)));

    // Only the first '=' separates the place from the fault; a later one belongs to the body text.
    ServerFault body = ServerFault::Parse("/v=body:a=b");
    EXPECT_EQ(body.kind, ServerFault::Kind::Body);
    EXPECT_EQ(body.path, "/v");
    EXPECT_EQ(body.body, "a=b");

    // These lack the fault, the slash of the path, the colon or the number, give a negative,
    // infinite or non-numeric value or a status without three digits, or name an unknown kind.
    for (const char* bad : {"/v", "v=delay:1", "/v=delay:", "/v=delay:-1", "/v=delay:inf",
                            "/v=status:42", "/v=status:5o3", "/v=reply:1000", "/v=body",
                            "/v=cut:ten", "/v=stall:", "/v=extra:-1", "/v=slow:1"}) {
        EXPECT_THROW(ServerFault::Parse(bad), std::invalid_argument) << bad;
    }
}

// The serve command as a test or the demo starts it: the port on the first line, the domains and
// keys of its configuration, a clean stop on SIGTERM.
TEST(ServeCommand, ServesItsConfigurationOnThePortItPrintsFirstAndStopsOnSigterm) {
    TempDir root;
    root.Write("release/1/android/a.bundle", "abc");
    root.Write("version.json", R"({"minor": "1.0.1", "updateTime": "5"})");
    // The file sets a domain and a key of its own, so the checks below fail if the program falls
    // back to its defaults.
    const std::string configFile = root.Write(
        "tavelo.toml",
        "[domains]\nprimary = [\"demo-a.test\"]\n[keys]\nserver_values = \"Zz9y8X7w\"\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its standard output into the pipe and becomes the server. If exec fails,
    // _exit ends it at once, so it never runs on as a second copy of the tests.
    if (pid == 0) {
        ::dup2(out[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(TAVELO_BINARY, TAVELO_BINARY, "serve", "--root", root.path().c_str(), "--port", "0",
                "--config", configFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Reaps the server whatever the assertions below decide.
    struct Reaper {
        pid_t pid;
        int status = -1;
        int Stop() {
            // A negative status means that the child has not been reaped yet. The explicit Stop
            // and the one in the destructor may both run, but only the first signals and waits;
            // the later one returns the stored status.
            if (status < 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, &status, 0);
            }
            return status;
        }
        ~Reaper() { Stop(); }
    } server{pid};
    std::string first;
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    // Stops at the newline, at the end of the pipe or after 10 s without a byte. The parent has
    // closed its writing end, so a server that dies early does not leave it waiting.
    while (::poll(&ready, 1, 10'000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
        first.push_back(c);
    }
    ::close(out[0]);
    ASSERT_FALSE(first.empty());
    int port = std::stoi(first);

    httplib::Client client("127.0.0.1", port);
    httplib::Result res = client.Get("/release/1/android/a.bundle");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "abc");
    // The host is the configured domain with the prefix gm., which only a server that read the
    // file knows.
    httplib::Result record = client.Get("/v?channel=a&version=1", {{"Host", "gm.demo-a.test"}});
    ASSERT_TRUE(record);
    ASSERT_EQ(record->status, 200);
    EXPECT_EQ(
        qx::Utility::Decrypt(
            nlohmann::json::parse(record->body)[0]["updateTime"].get<std::string>(), "Zz9y8X7w"),
        "5");

    // This is the raw wait status. If SIGTERM itself had killed the process, WIFEXITED would be
    // false, so the server has to handle the signal and return 0.
    int raw = server.Stop();
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(ServeCommand, RefusesAMalformedFault) {
    TempDir root;
    ProcessResult result = RunTavelo({"serve", "--root", root.path(), "--fault", "/v=slow:1"});
    // The command ends with status 2, without serving, and its error text shows the form that a
    // fault must have.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("WHERE=delay:SECONDS"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::testing
