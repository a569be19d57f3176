// A resumable download over the fake transport, which hands its answers to the same receiver as
// the real client: what a cut answer leaves, and how the next answer goes on from it.
#include "engine/resumable_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tavelo/http_client.h"

namespace tavelo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Http = testing::FakeHttpClient;

constexpr const char* kUrl = "http://cdn.test/game.bundle";

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Http::Response Answer(std::string body, HttpFields headers, std::optional<std::size_t> cut = {}) {
    Http::Response response = Http::Ok(std::move(body));
    response.headers = std::move(headers);
    response.cutAfter = cut;
    return response;
}

// The Range each request for the bundle asked with ("" for one from the start), and If-Range.
std::vector<std::string> Asked(const Http& http) {
    std::vector<std::string> asked;
    for (const auto& sent : http.SentTo(kUrl)) {
        std::string line;
        for (const auto& [name, value] : sent.headers) {
            line += (line.empty() ? "" : " ") + name + ": " + value;
        }
        asked.push_back(line);
    }
    return asked;
}

class ResumableDownloadTest : public ::testing::Test {
protected:
    HttpOptions Resumable() const {
        HttpOptions options;
        options.downloadPath = target;
        options.resume = true;
        options.maxBytes = static_cast<std::int64_t>(body.size());
        return options;
    }
    std::shared_ptr<HttpRequest> Get(Http::Response response) {
        http.On(kUrl, std::move(response));
        return http.Get(kUrl, Resumable());
    }

    const std::string body = std::string(600, 'a') + std::string(400, 'b');
    const std::size_t cut = 600;
    testing::TempDir dir;
    const std::string target = dir.path() + "/game.bundle.download";
    Http http;
};

// What a cut answer leaves: its bytes, with validators only when they can ask for exactly the
// rest and may go back to the server in a request header.
TEST_F(ResumableDownloadTest, ACutAnswerKeepsItsBytesOnlyWithValidatorsToAskWith) {
    const std::string date = "Tue, 22 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        HttpFields headers;
        std::optional<std::string> validators;  // the file kept beside the bytes, if any
    };
    const Case cases[] = {
        {"a strong entity tag", {{"ETag", "\"v1\""}}, "ETag: \"v1\"\n"},
        {"both, the tag first",
         {{"Last-Modified", date}, {"etag", "\"v1\""}},
         "ETag: \"v1\"\nLast-Modified: " + date + "\n"},
        {"a date alone", {{"Last-Modified", date}}, "Last-Modified: " + date + "\n"},
        {"none", {}, std::nullopt},
        {"a weak entity tag", {{"ETag", "W/\"v1\""}}, std::nullopt},
        {"an entity tag over 1 KiB", {{"ETag", '"' + std::string(1100, 'e') + '"'}}, std::nullopt},
        {"a control character", {{"ETag", "\"v1\"\r\nX-Injected: 1"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = Get(Answer(body, c.headers, cut));
        EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
        EXPECT_EQ(request->BytesReceived(), cut);
        EXPECT_EQ(Files::ReadAll(ValidatorsPath(target)), c.validators);
        EXPECT_EQ(Files::ReadAll(target),
                  c.validators ? std::optional(body.substr(0, cut)) : std::nullopt);
        std::filesystem::remove(target);
        std::filesystem::remove(ValidatorsPath(target));
    }
}

// The request after a cut asks for the rest; the answer decides whether the bytes go on or
// are replaced, and the file ends whole either way, without its validators.
TEST_F(ResumableDownloadTest, TheNextRequestGoesOnFromTheKeptBytesOnlyWhenTheServerContinuesThem) {
    const std::string changed = std::string(1000, 'c');
    const std::string rest = "bytes 600-999/1000";
    struct Case {
        const char* name;
        Http::Response second;
        std::string after;
        std::size_t received;  // by the second request
    };
    const Case cases[] = {
        {"the server sends the rest",
         [&] {
             Http::Response r = Answer(body.substr(cut), {{"Content-Range", rest}});
             r.status = 206;
             return r;
         }(),
         body, body.size() - cut},
        {"the file changed: a 200 with all of it", Answer(changed, {{"ETag", "\"v2\""}}), changed,
         changed.size()},
        // An answer without a body is whole too: the kept bytes must not pass for it.
        {"the file is now empty", Answer("", {}), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http = Http();
        ASSERT_EQ(Get(Answer(body, {{"ETag", "\"v1\""}}, cut))->Result(),
                  HttpResult::ConnectionError);

        const auto request = Get(c.second);
        ASSERT_EQ(request->Result(), HttpResult::Success) << request->Error();
        EXPECT_EQ(request->BytesReceived(), c.received);
        EXPECT_EQ(Files::ReadAll(target), c.after);
        EXPECT_THAT(Names(dir.path()), ElementsAre("game.bundle.download"));
        EXPECT_THAT(Asked(http), ElementsAre("", "Range: bytes=600- If-Range: \"v1\""));
    }
}

// Bytes no request can go on from are never asked with: a request for the rest that the server
// refuses drops them and asks again from zero at once, and bytes that already reach the most
// the answer may have start from zero.
TEST_F(ResumableDownloadTest, BytesThatCannotGoOnAreDroppedAndTheDownloadStartsFromZero) {
    ASSERT_EQ(Get(Answer(body, {{"ETag", "\"v1\""}}, cut))->Result(), HttpResult::ConnectionError);
    const auto refused = Get(Http::Status(416));
    EXPECT_EQ(refused->StatusCode(), 416);
    EXPECT_THAT(Names(dir.path()), IsEmpty());
    EXPECT_THAT(Asked(http), ElementsAre("", "Range: bytes=600- If-Range: \"v1\"", ""));

    Files::WriteAtomic(target, body);
    Files::WriteAtomic(ValidatorsPath(target), "ETag: \"v1\"\n");
    http = Http();
    ASSERT_EQ(Get(Answer(body, {}))->Result(), HttpResult::Success);
    EXPECT_EQ(Files::ReadAll(target), body);
    EXPECT_THAT(Asked(http), ElementsAre(""));
    EXPECT_THAT(Names(dir.path()), ElementsAre("game.bundle.download"));
}

}  // namespace
}  // namespace tavelo::engine
