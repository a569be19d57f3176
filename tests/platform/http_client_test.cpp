/*
 * Runs CurlHttpClient against a local server with scripted routes, and HttpRequest alone for the
 * race between abort and commit. A test sets a route, starts a request, waits with Finished or
 * polls with Eventually, and then compares the result, the files on disk and the server's record.
 * That record shows what the client alone would not: an early hang-up, a range asked for, a
 * connection used again. A bad status is a protocol error, a broken transfer a connection error,
 * and a body that cannot be stored or is too long a data processing error.
 */
#include "tavelo/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/component.h"
#include "engine/player.h"
#include "platform/desktop/curl_http_client.h"
#include "support/local_http_server.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/test_player.h"
#include "tavelo/files.h"

namespace tavelo::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using Route = testing::LocalHttpServer::Route;

std::string RandomBytes(std::size_t size) { return testing::RandomBytes(size, 7); }

// Sorted because a directory iterator has no fixed order. Tests compare the whole list, so a
// temporary file left beside a download fails them too.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Polls a condition that another thread makes true; false when it still fails after `seconds`.
bool Eventually(const std::function<bool()>& condition, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tried before the clock is read, so one that already holds returns without
    // sleeping. It runs on the caller's thread, which lets a test step its player inside it.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

HttpOptions TimeOut(int seconds) {
    HttpOptions options;
    options.timeoutSeconds = seconds;
    return options;
}

// Limits the silence between pieces of data, where TimeOut limits the whole request: a slow
// transfer may run longer than this as long as bytes keep coming.
HttpOptions StallLimit(int seconds) {
    HttpOptions options;
    options.stallSeconds = seconds;
    return options;
}

HttpOptions DownloadTo(std::string path) {
    HttpOptions options;
    options.downloadPath = std::move(path);
    return options;
}

// The player gets only the client's address, so the client has to be declared before the player
// and outlive it.
testing::TestPlayerOptions WithHttp(HttpClient& http) {
    testing::TestPlayerOptions options;
    options.http = &http;
    return options;
}

// Takes its own reference for the wait, since dropping the last one aborts the transfer. That is
// what lets a test pass in the result of Get directly. Wait blocks the thread, so this does not
// suit a request whose task needs the player to be stepped.
std::shared_ptr<HttpRequest> Finished(std::shared_ptr<HttpRequest> request) {
    request->Wait();
    return request;
}

class HttpClientTest : public ::testing::Test {
protected:
    // The server is declared first so that it is destroyed last: the client ends its running
    // requests while there is still a server at the other end.
    testing::LocalHttpServer server;
    CurlHttpClient http;
};

TEST_F(HttpClientTest, GetSendsTheQueryAndReadsTheWholeAnswer) {
    server.On("/v", Route::Answer(R"([{"version":"1.14.223"}])")
                        .ContentType("application/json")
                        .Header("X-Served-By", "local"));
    const auto request = Finished(http.Get(server.Url("/v?channel=android_quiver&version=77")));

    EXPECT_EQ(request->Result(), HttpResult::Success);
    EXPECT_FALSE(request->HasError());
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->Text(), R"([{"version":"1.14.223"}])");
    EXPECT_EQ(request->Body(), request->Text());
    EXPECT_EQ(request->Error(), "");
    // With nothing but the body counted, the number equals the body's size; the headers are not
    // part of it.
    EXPECT_EQ(request->BytesReceived(), request->Body().size());
    EXPECT_THAT(request->Headers(), Contains(Pair("X-Served-By", "local")));
    EXPECT_THAT(request->Headers(), Contains(Pair("Content-Type", "application/json")));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/v?channel=android_quiver&version=77");
}

TEST_F(HttpClientTest, PostsSendExactlyTheBodyAndContentType) {
    server.On("/collect", Route::Answer("ok"));
    const std::string url = server.Url("/collect");
    // The length is given because the literal begins with a zero byte, at which a string built
    // without it would end. A body cut there would also be empty.
    const std::string binary("\x00\x01\xff raw\r\n", 9);
    HttpHtmlForm htmlForm;
    // The value contains characters with a meaning in a form: a plus sign sent as it is would be
    // read as a space, so it has to go out as %2B, the slash as %2F and each equals sign as %3D.
    htmlForm.AddField("c", "a+b/c==");
    htmlForm.AddField("ek", "1337001");
    struct Case {
        const char* what;
        std::function<std::shared_ptr<HttpRequest>()> send;
        std::string body;
        std::string contentType;
    };
    // The first case shows all the rules together: the space becomes +, the two UTF-8 bytes C3 A9
    // become %C3%A9, and the ampersand, equals sign and tilde become %26, %3D and %7E. Raw bytes
    // go out untouched, under the content type the caller names.
    const std::vector<Case> cases = {
        {"form fields in order, UTF-8, spaces as +",
         [&] {
             return http.PostForm(
                 url, {{"uri", "a.test_3_no net"}, {"code", "77"}, {"name", "\xC3\xA9&=~"}});
         },
         "uri=a.test_3_no+net&code=77&name=%C3%A9%26%3D%7E", "application/x-www-form-urlencoded"},
        {"an empty form", [&] { return http.PostForm(url, {}); }, "",
         "application/x-www-form-urlencoded"},
        {"an HTML-form object", [&] { return http.PostHtmlForm(url, htmlForm); },
         "c=a%2Bb%2Fc%3D%3D&ek=1337001", "application/x-www-form-urlencoded"},
        {"raw bytes", [&] { return http.PostRaw(url, binary, "application/octet-stream"); }, binary,
         "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = Finished(c.send());
        EXPECT_EQ(request->Result(), HttpResult::Success);
        EXPECT_EQ(request->Text(), "ok");
        // The record grows over the cases, and each request is finished before the next is sent,
        // so the last entry belongs to this case.
        const auto received = server.received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().method, "POST");
        EXPECT_EQ(received.back().body, c.body);
        EXPECT_EQ(received.back().contentType, c.contentType);
    }
}

TEST_F(HttpClientTest, AnErrorStatusIsAProtocolErrorWhoseBodyStaysReadable) {
    server.On("/missing", Route::Answer("<h1>not here</h1>", 404));
    const auto request = Finished(http.Get(server.Url("/missing")));
    // HasError is true although the exchange itself worked, so a caller that wants the server's
    // explanation reads the status and the text after an error as well.
    EXPECT_EQ(request->Result(), HttpResult::ProtocolError);
    EXPECT_TRUE(request->HasError());
    EXPECT_EQ(request->StatusCode(), 404);
    EXPECT_EQ(request->Text(), "<h1>not here</h1>");
    EXPECT_THAT(request->Error(), HasSubstr("404"));
}

TEST_F(HttpClientTest, ARequestEndsWithAnErrorWhenItsTimeOutPasses) {
    // The answer comes one second after the limit of five, so the time-out is certain to pass
    // first.
    server.On("/slow", Route::Answer("late").Delay(6));
    const auto request = Finished(http.Get(server.Url("/slow"), TimeOut(5)));
    EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
    EXPECT_THAT(request->Error(), HasSubstr("timed out"));
    EXPECT_EQ(request->Text(), "");
}

TEST(HttpClient, ARefusedConnectionSetsTheError) {
    std::string url;
    {
        testing::LocalHttpServer closed;
        // The server is gone at the end of this block while its address is kept, so nothing
        // listens there when the request is made. With no answer at all, the status stays 0.
        url = closed.Url("/v");
    }
    CurlHttpClient http;
    const auto request = Finished(http.Get(url));
    EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
    EXPECT_EQ(request->StatusCode(), 0);
    EXPECT_THAT(request->Error(), Not(IsEmpty()));
}

TEST_F(HttpClientTest, ADownloadReplacesItsTargetOnlyWhenTheWholeBodyArrived) {
    const std::string body = RandomBytes(300 * 1024);
    server.On("/whole.bundle", Route::Answer(body));
    // Half of the 300 KiB arrives before the connection closes, so the client has data in hand
    // that must not be taken for the whole file.
    server.On("/cut.bundle", Route::Answer(body).CloseAfter(body.size() / 2));
    server.On("/gone.bundle", Route::Answer("no such bundle", 404));
    struct Case {
        const char* path;
        const char* before;  // the target's content before the download, if any
        HttpResult result;
        std::optional<std::string> after;
        std::string text;
    };
    // An empty "after" means that no file may exist. A successful download leaves the text empty
    // because its body went to disk, while the body of a 404 goes to the text and leaves the old
    // file alone.
    const std::vector<Case> cases = {
        {"/whole.bundle", "old", HttpResult::Success, body, ""},
        {"/cut.bundle", nullptr, HttpResult::ConnectionError, std::nullopt, ""},
        {"/cut.bundle", "old", HttpResult::ConnectionError, "old", ""},
        {"/gone.bundle", "old", HttpResult::ProtocolError, "old", "no such bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.before ? " over an old file" : ""));
        testing::TempDir dir;
        const std::string target = dir.path() + "/game.bundle";
        if (c.before != nullptr) {
            Files::WriteAtomic(target, c.before);
        }
        const auto request = Finished(http.Get(server.Url(c.path), DownloadTo(target)));
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->Text(), c.text);
        EXPECT_EQ(Files::ReadAll(target), c.after);
        // One name when a file is expected and none otherwise: neither a success nor a failure
        // leaves a partial file behind.
        if (c.after) {
            EXPECT_THAT(Names(dir.path()), ElementsAre("game.bundle"));
        } else {
            EXPECT_THAT(Names(dir.path()), IsEmpty());
        }
    }
}

TEST_F(HttpClientTest, ADownloadThatCannotBeStoredIsADataProcessingError) {
    server.On("/a.bundle", Route::Answer("bytes"));
    testing::TempDir dir;
    // The client does not create missing parent folders. The server's answer is fine here, so the
    // failure is reported as one of storing, with the target's path in the message.
    const std::string target = dir.path() + "/no/such/folder/a.bundle";
    const auto request = Finished(http.Get(server.Url("/a.bundle"), DownloadTo(target)));
    EXPECT_EQ(request->Result(), HttpResult::DataProcessingError);
    EXPECT_THAT(request->Error(), HasSubstr(target));
}

// A download cut off at 90%, then asked for again: what the second answer does decides
// whether it goes on from the bytes kept or starts from zero, and the file ends whole either way.
TEST_F(HttpClientTest, AResumableDownloadGoesOnFromItsBytesOnlyWhenTheServerContinuesThem) {
    const std::string body = RandomBytes(200 * 1024);
    // The changed file is as long as the old one, so its size cannot give the change away, and it
    // still fits under maxBytes below. Only the validators tell the two apart.
    const std::string changed = body.substr(1) + "!";
    // Of 204,800 bytes 184,320 arrive, so the request for the rest asks for "bytes=184320-" and a
    // server that continues sends 20,480 more.
    const std::size_t cut = body.size() * 9 / 10;
    const std::string asked = "bytes=" + std::to_string(cut) + "-";
    struct Case {
        const char* name;
        Route first;
        Route second;
        // An empty string stands for a request without a range, one that asks for the whole file.
        // Two entries mean that the client asked twice within one call.
        std::vector<std::string> ranges;  // of the requests after the first
        std::string after;
        std::size_t sentAgain;  // body bytes sent after the cut
    };
    const std::vector<Case> cases = {
        {"the server sends the rest",
         Route::Answer(body).Ranges("\"v1\"").CloseAfter(cut),
         Route::Answer(body).Ranges("\"v1\""),
         {asked},
         body,
         body.size() - cut},
        {"the file changed: a 200 with all of it",
         Route::Answer(body).Ranges("\"v1\"").CloseAfter(cut),
         Route::Answer(changed).Ranges("\"v2\""),
         {asked},
         changed,
         body.size()},
        {"a server without ranges",
         Route::Answer(body).Ranges("\"v1\"").CloseAfter(cut),
         Route::Answer(changed),
         {asked},
         changed,
         body.size()},
        {"a 206 from another place: asked again from zero",
         Route::Answer(body).Ranges("\"v1\"").CloseAfter(cut),
         Route::Answer(body).RangesFromZero("\"v1\""),
         {asked, ""},
         body,
         body.size()},
        {"no validators: nothing to go on from",
         Route::Answer(body).CloseAfter(cut),
         Route::Answer(body).Ranges("\"v1\""),
         {""},
         body,
         body.size()},
        {"a weak entity tag names no exact bytes",
         Route::Answer(body).Header("ETag", "W/\"v1\"").CloseAfter(cut),
         Route::Answer(body).Ranges("\"v1\""),
         {""},
         body,
         body.size()},
        // It would go back in every request for the rest, which a server may refuse for it.
        {"an entity tag of 40,000 bytes is not kept",
         Route::Answer(body).Header("ETag", "\"" + std::string(40000, 'e') + "\"").CloseAfter(cut),
         Route::Answer(body).Ranges("\"v1\""),
         {""},
         body,
         body.size()},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // Each case has a path of its own, because the server's record is shared by all of them
        // and is filtered by path further down.
        const std::string path = "/game" + std::to_string(n) + ".bundle";
        testing::TempDir dir;
        const std::string target = dir.path() + "/game.bundle.download";
        HttpOptions options = DownloadTo(target);
        options.resume = true;
        // The limit is for the whole file and not for one answer: the resumed case sends only
        // 20,480 bytes, and the file still ends at exactly this size.
        options.maxBytes = static_cast<std::int64_t>(body.size());
        server.On(path, c.first);
        EXPECT_EQ(Finished(http.Get(server.Url(path), options))->Result(),
                  HttpResult::ConnectionError);
        // Bytes are kept only if the first answer had a tag that can be used to continue them. The
        // routes that set one through Ranges count here; the weak and the oversized tag, set as
        // plain headers, do not.
        const bool kept = !c.first.etag.empty();
        // A resumable download keeps its partial bytes under the target's own name, with the
        // validators in a file beside it. Without usable validators both are gone, as the bytes
        // could not be matched to a later answer.
        EXPECT_EQ(Files::ReadAll(target),
                  kept ? std::optional<std::string>(body.substr(0, cut)) : std::nullopt);
        EXPECT_EQ(Files::ReadAll(ValidatorsPath(target)),
                  kept ? std::optional<std::string>("ETag: \"v1\"\n") : std::nullopt);

        server.On(path, c.second);
        const auto request = Finished(http.Get(server.Url(path), options));
        ASSERT_EQ(request->Result(), HttpResult::Success) << request->Error();
        EXPECT_EQ(Files::ReadAll(target), c.after);
        // The validators file goes when the download is whole, so its presence marks a target that
        // is still partial.
        EXPECT_THAT(Names(dir.path()), ElementsAre("game.bundle.download"));
        std::vector<std::string> ranges;
        std::size_t sentAgain = 0;
        bool first = true;
        for (const auto& received : server.received()) {
            // The order of the two tests matters: requests for other paths are dropped before
            // exchange runs, so the flag is used up by this case's own first request, the one that
            // was cut.
            if (received.target != path || std::exchange(first, false)) {
                continue;
            }
            ranges.push_back(received.range);
            // Each range goes out together with the tag it depends on, so that a server whose file
            // has changed sends all of it and not a tail that does not fit.
            EXPECT_EQ(received.ifRange, received.range.empty() ? "" : "\"v1\"");
            sentAgain += received.bytesSent;
        }
        EXPECT_EQ(ranges, c.ranges);
        // A restart may have sent some of its first answer before the client hung up.
        EXPECT_GE(sentAgain, c.sentAgain);
        // One request after the cut has an exact count. In the case with two, the first answer may
        // have been partly sent, so only the lower bound holds.
        if (c.ranges.size() == 1) {
            EXPECT_EQ(sentAgain, c.sentAgain);
        }
    }
}

// A server that refuses the request for the rest (here for its headers, as one with a smaller
// header limit than the validators' server would) must not leave the download stuck on bytes
// that no later request can continue: they go, and the same request asks again from zero.
TEST_F(HttpClientTest, ARangeRequestAnswered4xxDropsThePartialFileAndAsksFromZero) {
    const std::string body = RandomBytes(64 * 1024);
    const std::size_t cut = body.size() / 2;
    testing::TempDir dir;
    const std::string target = dir.path() + "/game.bundle.download";
    HttpOptions options = DownloadTo(target);
    options.resume = true;
    // Sets up the state that the refusal has to clear: 32,768 bytes in the target and their
    // validators beside it.
    server.On("/game.bundle", Route::Answer(body).Ranges("\"v1\"").CloseAfter(cut));
    ASSERT_EQ(Finished(http.Get(server.Url("/game.bundle"), options))->Result(),
              HttpResult::ConnectionError);
    ASSERT_TRUE(Files::IsRegularFile(ValidatorsPath(target)));

    server.On("/game.bundle", Route::Answer("too large", 431));
    // This one call makes two requests, the range and then the whole file. Both meet the 431, so
    // the call ends with that status and does not go on asking.
    const auto refused = Finished(http.Get(server.Url("/game.bundle"), options));
    EXPECT_EQ(refused->StatusCode(), 431);
    EXPECT_THAT(Names(dir.path()), IsEmpty());
    std::vector<std::string> ranges;
    for (const auto& received : server.received()) {
        ranges.push_back(received.range);
    }
    // The first entry is the download that was cut, the second the refused range from byte 32,768,
    // and the last the new start from zero.
    EXPECT_THAT(ranges, ElementsAre("", "bytes=" + std::to_string(cut) + "-", ""));

    // With nothing left on disk, the next call starts as a first download would and ends with the
    // whole file.
    server.On("/game.bundle", Route::Answer(body).Ranges("\"v1\""));
    ASSERT_EQ(Finished(http.Get(server.Url("/game.bundle"), options))->Result(),
              HttpResult::Success);
    EXPECT_EQ(Files::ReadAll(target), body);
}

// A large download has its validators on disk from its start, so that one cut off by the end
// of the process resumes too; an aborted one keeps its bytes as well.
TEST_F(HttpClientTest, ALargeResumableDownloadStoresItsValidatorsAsItBegins) {
    // 4 MiB in pieces of 64 KiB makes 64 pieces, 0.05 seconds apart: about three seconds in which
    // the test can look at the files of a running download.
    const std::string body = RandomBytes(4 << 20);
    server.On("/big.bundle", Route::Answer(body)
                                 .Header("Last-Modified", "Tue, 22 Dec 2026 10:00:00 GMT")
                                 .Trickle(64 * 1024, 0.05));
    testing::TempDir dir;
    const std::string target = dir.path() + "/big.bundle.download";
    HttpOptions options = DownloadTo(target);
    options.resume = true;
    const auto request = http.Get(server.Url("/big.bundle"), options);
    ASSERT_TRUE(Eventually([&] { return request->BytesReceived() > 0; }));
    // Read while the transfer is still running: the validators have to be there by the time the
    // first bytes count as received.
    EXPECT_EQ(Files::ReadAll(ValidatorsPath(target)),
              "Last-Modified: Tue, 22 Dec 2026 10:00:00 GMT\n");
    request->Abort();
    // Abort ends the request at once, while the transfer behind it stops a little later. Waiting
    // for the hang-up comes before reading the file, whose size could otherwise still change.
    ASSERT_TRUE(Eventually([&] { return server.received()[0].clientLeft; }));
    const auto kept = Files::ReadAll(target);
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->size(), 0u);
    // What is kept has to be an exact beginning of the body, or a later range request would
    // continue from the wrong place.
    EXPECT_EQ(*kept, body.substr(0, kept->size()));
    EXPECT_TRUE(Files::IsRegularFile(ValidatorsPath(target)));
}

TEST_F(HttpClientTest, AHundredConcurrentRequestsAllComplete) {
    std::vector<std::shared_ptr<HttpRequest>> requests;
    for (int i = 0; i < 100; ++i) {
        const std::string path = "/bundle" + std::to_string(i);
        // Every answer is held back for 0.2 seconds, so the hundred requests are open together.
        // Each body names its own path, which would show answers that had been mixed up.
        server.On(path, Route::Answer("body of " + path).Delay(0.2));
        requests.push_back(http.Get(server.Url(path)));
    }
    for (int i = 0; i < 100; ++i) {
        const auto request = Finished(requests[i]);
        EXPECT_EQ(request->Result(), HttpResult::Success) << request->Error();
        EXPECT_EQ(request->Text(), "body of /bundle" + std::to_string(i));
    }
    EXPECT_EQ(server.received().size(), 100u);
}

TEST_F(HttpClientTest, RequestsOneAfterAnotherShareOneConnection) {
    server.On("/a", Route::Answer("a"));
    server.On("/b", Route::Answer("b"));
    EXPECT_EQ(Finished(http.Get(server.Url("/a")))->Text(), "a");
    EXPECT_EQ(Finished(http.Get(server.Url("/b")))->Text(), "b");
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    // The same client port on both requests means the same connection, since a new one made while
    // the first was open would have another port.
    EXPECT_EQ(received[0].remotePort, received[1].remotePort);
}

TEST_F(HttpClientTest, AStalledTransferIsAbortedWhileASlowOneGoesOn) {
    // Ten bytes in pieces of two at 0.3 seconds take longer than the limit of one second, yet no
    // single gap reaches it. In the other route each gap lasts four seconds, so the limit passes
    // during the first.
    server.On("/steady", Route::Answer("0123456789").Trickle(2, 0.3));
    server.On("/stuck", Route::Answer("0123456789").Trickle(2, 4));
    const auto steady = http.Get(server.Url("/steady"), StallLimit(1));
    const auto stuck = http.Get(server.Url("/stuck"), StallLimit(1));
    EXPECT_EQ(Finished(steady)->Result(), HttpResult::Success) << steady->Error();
    EXPECT_EQ(steady->Text(), "0123456789");
    EXPECT_EQ(Finished(stuck)->Result(), HttpResult::ConnectionError);
    EXPECT_THAT(stuck->Error(), HasSubstr("no data for 1 s"));
}

TEST_F(HttpClientTest, OnlyARequestThatAllowsItReadsAFileAddress) {
    testing::TempDir dir;
    const std::string path = dir.Write("package/assetinfo.bundle", "manifest bytes");
    HttpOptions packaged;
    packaged.allowFile = true;
    const auto found = Finished(http.Get("file://" + path, packaged));
    EXPECT_EQ(found->Result(), HttpResult::Success) << found->Error();
    EXPECT_EQ(found->Text(), "manifest bytes");
    // A missing file is a connection error, the same result as for a server that cannot be
    // reached.
    EXPECT_EQ(Finished(http.Get("file://" + path + ".missing", packaged))->Result(),
              HttpResult::ConnectionError);

    // An address from a server, or a server's redirect, never reaches the local disk.
    server.On("/moved", Route::Answer("", 302).Header("Location", "file://" + path));
    // The third request matters most: allowFile covers the address the caller gave, not one that a
    // redirect leads to. All three are started before the first is waited for.
    for (const auto& request : {http.Get("file://" + path), http.Get(server.Url("/moved")),
                                http.Get(server.Url("/moved"), packaged)}) {
        SCOPED_TRACE(request->url());
        EXPECT_TRUE(Finished(request)->HasError());
        EXPECT_THAT(request->Text(), Not(HasSubstr("manifest bytes")));
    }
}

// Whatever a server sends, what is held in memory stays under the cap, and a download stops at
// the size it was asked for: the transfer is cut as soon as it passes, not when the body ends.
TEST(HttpClient, ABodyPastItsLimitAbortsTheTransferAndFails) {
    testing::LocalHttpServer server;
    const std::string endless = RandomBytes(8 << 20);
    server.On("/endless", Route::Answer(endless).Trickle(64 * 1024, 0.01));
    server.On("/error-page", Route::Answer(endless, 500).Trickle(64 * 1024, 0.01));
    // Exactly 4 KiB, the cap of the client below: a body that reaches the cap is accepted, and
    // only one that passes it fails.
    server.On("/at-cap", Route::Answer(std::string(4096, 'a')));
    server.On("/92.bundle", Route::Answer(RandomBytes(92)));
    server.On("/long.bundle", Route::Answer(endless).Trickle(64 * 1024, 0.01));
    CurlHttpClient http({}, 4);  // 4 KiB
    testing::TempDir dir;
    // A download with a known size. The size takes the place of the memory cap, as the body goes
    // to disk.
    auto listed = [&](std::int64_t bytes) {
        HttpOptions options = DownloadTo(dir.path() + "/game.bundle");
        options.maxBytes = bytes;
        return options;
    };
    struct Case {
        std::string path;
        HttpOptions options;
        HttpResult result;
        std::string error;  // part of it
        bool stored;        // the download target exists afterwards
    };
    // The download of the error page fails by the memory cap, because the body of an error status
    // is held as text and never goes to the file. The 92-byte bundle shows that a body of exactly
    // the listed size is accepted.
    const std::vector<Case> cases = {
        {"/endless", {}, HttpResult::DataProcessingError, "larger than the cap of 4 KiB", false},
        {"/error-page", {}, HttpResult::DataProcessingError, "larger than the cap", false},
        {"/error-page", DownloadTo(dir.path() + "/game.bundle"), HttpResult::DataProcessingError,
         "larger than the cap", false},
        {"/at-cap", {}, HttpResult::Success, "", false},
        {"/92.bundle", listed(92), HttpResult::Success, "", true},
        {"/long.bundle", listed(92), HttpResult::DataProcessingError,
         "longer than the 92 bytes expected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The 92-byte bundle leaves a file, which has to go before the next case checks that
        // nothing was stored.
        std::filesystem::remove(dir.path() + "/game.bundle");
        const auto request = Finished(http.Get(server.Url(c.path), c.options));
        EXPECT_EQ(request->Result(), c.result) << request->Error();
        EXPECT_THAT(request->Error(), HasSubstr(c.error));
        EXPECT_EQ(fs::exists(dir.path() + "/game.bundle"), c.stored);
        if (c.result != HttpResult::Success) {
            EXPECT_EQ(request->Text(), "");
            EXPECT_TRUE(Eventually([&] { return server.received().back().clientLeft; }));
            // A quarter of the 8 MiB is far more than either limit. The room is for data already
            // on its way when the client hangs up, while a client that read to the end would still
            // be caught.
            EXPECT_LT(server.received().back().bytesSent, endless.size() / 4);
        }
    }
    EXPECT_THAT(Names(dir.path()), IsEmpty());
}

TEST(HttpClient, AnOverrideSendsAMadeUpHostToTheLocalServer) {
    testing::LocalHttpServer server;
    server.On("/v", Route::Answer("version record"));
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string key;
        std::string entry;
        std::string url;
        std::string host;  // as the server sees it
    };
    const std::vector<Case> cases = {
        // With a port: the host's web port goes to the local server.
        {"version.tavelo.test", "127.0.0.1:" + port, "http://Version.Tavelo.test/v",
         "Version.Tavelo.test"},
        // Without: the address only, the port is the address's own.
        {"version.tavelo.test", "127.0.0.1", "http://version.tavelo.test:" + port + "/v",
         "version.tavelo.test:" + port},
        // A pattern covers every host under its domain.
        {"*.tavelo.test", "127.0.0.1:" + port, "http://gm.Tavelo.test/v", "gm.Tavelo.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.entry);
        // Overrides are given when the client is built, so each case needs its own client. The
        // match ignores the case of the host, as the mixed-case addresses show, while the server
        // still sees the name as it was written.
        CurlHttpClient http(std::map<std::string, std::string>{{c.key, c.entry}});
        const auto request = Finished(http.Get(c.url));
        EXPECT_EQ(request->Result(), HttpResult::Success) << request->Error();
        EXPECT_EQ(request->Text(), "version record");
        EXPECT_EQ(server.received().back().host, c.host);
    }
    const std::map<std::string, std::string> malformed = {{"version.tavelo.test", "127.0.0.1:x"}};
    // A port that is no number is refused when the client is built and not at the first request.
    // The braces are needed: with parentheses the statement would declare a variable called
    // malformed and never pass the map.
    EXPECT_THROW(CurlHttpClient{malformed}, std::invalid_argument);
}

// A download that would take a minute: long enough to be cut short in every way.
class HttpCancelTest : public HttpClientTest {
protected:
    HttpCancelTest() {
        // 1 MiB in pieces of 1 KiB every 0.05 seconds comes to about 51 seconds, so a test that
        // ends quickly has really cut the transfer short.
        server.On("/big.bundle", Route::Answer(RandomBytes(1 << 20)).Trickle(1024, 0.05));
    }
    std::shared_ptr<HttpRequest> StartBigDownload() {
        return http.Get(server.Url("/big.bundle"), DownloadTo(dir.path() + "/big.bundle"));
    }
    // The server notices that the client hung up part-way through the body.
    void ExpectTheTransferStopped() {
        EXPECT_TRUE(Eventually([&] { return server.received().back().clientLeft; }));
        EXPECT_LT(server.received().back().bytesSent, std::size_t{1} << 20);
        // These downloads do not set resume, so nothing may stay on disk, neither the target nor a
        // partial file.
        EXPECT_THAT(Names(dir.path()), IsEmpty());
    }
    testing::TempDir dir;
};

class Downloader : public Component {
public:
    std::string outcome;
    // The task's frame holds the only reference to its request.
    Task Download(std::shared_ptr<HttpRequest> request) {
        // A task stopped while it waits here never reaches the next line, so an empty outcome
        // afterwards shows that it was not resumed.
        co_await *request;
        outcome = request->HasError() ? "error: " + request->Error() : request->Text();
    }
};

TEST_F(HttpCancelTest, AStoppedTaskAbortsTheTransferItAwaits) {
    testing::TestPlayer test(WithHttp(http));
    auto& downloader = test.player().CreateObject("Downloader").AddComponent<Downloader>();
    downloader.StartTask("DownloadAssetBundle", downloader.Download(StartBigDownload()));
    // Progress is read from the server's record, as the test keeps no reference to the request:
    // one held here would keep the transfer alive after the task is stopped.
    ASSERT_TRUE(Eventually([&] {
        test.Step();
        return server.received().size() == 1 && server.received()[0].bytesSent > 0;
    }));
    // Stopping the task releases its frame and with it the last reference to the request, and that
    // is what aborts the transfer.
    downloader.StopTask("DownloadAssetBundle");
    ExpectTheTransferStopped();
    EXPECT_EQ(downloader.outcome, "");
}

TEST_F(HttpCancelTest, DroppingTheLastReferenceAbortsTheTransfer) {
    auto request = StartBigDownload();
    ASSERT_TRUE(Eventually([&] { return request->BytesReceived() > 0; }));
    request.reset();
    ExpectTheTransferStopped();
}

TEST_F(HttpCancelTest, AbortEndsTheRequestAtOnceWithAConnectionError) {
    auto request = StartBigDownload();
    ASSERT_TRUE(Eventually([&] { return request->BytesReceived() > 0; }));
    request->Abort();
    // Checked without waiting: the request is finished when Abort returns, even if the server has
    // yet to notice.
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
    EXPECT_EQ(request->Error(), "Request aborted");
    ExpectTheTransferStopped();
}

// A download takes its name inside the completion: an abort either comes first, and the file
// is never written, or waits for the file to be in place, so whoever aborts and then cleans up
// never finds a file appearing after the clean-up.
TEST(HttpRequest, AnAbortWaitsForACommitUnderWayAndOneBeforeItStopsTheCommit) {
    HttpRequest committing("http://update.test/a.bundle");
    std::atomic<bool> inCommit{false};
    std::atomic<bool> committed{false};
    // This thread plays the transport. The last argument is the commit, the step in which a real
    // download gets its final name.
    std::thread transport([&] {
        committing.Complete(HttpResult::Success, 200, "", "", {}, [&] {
            inCommit = true;
            // The pause holds the commit open long enough for the abort to arrive in the middle of
            // it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            committed = true;
        });
    });
    // Without this wait the abort could come before the commit, which is the second case further
    // down and has the opposite result.
    while (!inCommit) {
        std::this_thread::yield();
    }
    committing.Abort();
    // The flag is set at the end of the commit, so finding it true here shows that Abort waited.
    // The request then keeps its success, as it was already being completed.
    EXPECT_TRUE(committed);
    EXPECT_EQ(committing.Result(), HttpResult::Success);
    transport.join();

    HttpRequest aborted("http://update.test/b.bundle");
    aborted.Abort();
    bool ran = false;
    // The completion comes too late: the commit does not run, and the result of the abort is not
    // replaced by the success passed in.
    aborted.Complete(HttpResult::Success, 200, "", "", {}, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(aborted.Result(), HttpResult::ConnectionError);

    HttpRequest failing("http://update.test/c.bundle");
    // An exception from the commit does not leave Complete. It turns the success into a data
    // processing error and its text becomes the request's error.
    failing.Complete(HttpResult::Success, 200, "", "", {},
                     [] { throw std::runtime_error("cannot rename into Bundles: disk full"); });
    EXPECT_EQ(failing.Result(), HttpResult::DataProcessingError);
    EXPECT_EQ(failing.Error(), "cannot rename into Bundles: disk full");
}

TEST(HttpClient, ATaskResumesWithTheFinishedRequest) {
    testing::LocalHttpServer server;
    server.On("/v", Route::Answer("record").Delay(0.1));
    CurlHttpClient http;
    testing::TestPlayer test(WithHttp(http));
    auto& downloader = test.player().CreateObject("Downloader").AddComponent<Downloader>();
    downloader.StartTask(downloader.Download(http.Get(server.Url("/v"))));
    EXPECT_EQ(downloader.outcome, "");
    // The task goes on only inside a step of the player, so the loop has to step as well as look;
    // waiting on the request alone would leave the outcome empty.
    EXPECT_TRUE(Eventually([&] {
        test.Step();
        return downloader.outcome == "record";
    }));
}

TEST(HttpClient, StoppingTheClientEndsTheRequestsStillRunning) {
    testing::LocalHttpServer server;
    server.On("/slow", Route::Answer("late").Delay(30));
    std::shared_ptr<HttpRequest> request;
    {
        CurlHttpClient http;
        request = http.Get(server.Url("/slow"));
        // The request has to be at the server before the client goes, so that a running transfer
        // is ended and not one still waiting to start.
        ASSERT_TRUE(Eventually([&] { return server.received().size() == 1; }));
    }
    // The answer is 30 seconds away, so the request can only be done because the client's
    // destructor ended it. The request itself outlives the client and can still be read.
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
    EXPECT_THAT(request->Error(), Not(IsEmpty()));
}

}  // namespace
}  // namespace tavelo::engine
