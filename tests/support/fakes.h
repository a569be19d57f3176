#pragma once
// Fakes of the platform's outside services for unit tests: HTTP, name resolution, ICMP echo.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/http_receiver.h"
#include "tavelo/config.h"
#include "tavelo/http_client.h"
#include "tavelo/icmp_echo.h"
#include "tavelo/resolver.h"

namespace tavelo::testing {

// Answers requests from scripted routes. A route may answer at once, after some seconds of the
// current engine clock (Tick completes due requests; the test player ticks every frame), or be
// held until Release. A request whose time-out passes first ends with a connection error.
// Requests that share an HttpQueue start as the real client starts them: at most its limit at
// once, in order; a route's seconds and the time-out count from the start. As the real client
// does, a file:// address fails unless the request allows it. An answer goes through the same
// receiver as the real client's (engine/http_receiver.h): its bytes count as received, a body
// past the request's maxBytes or the client's cap fails with a data-processing error, and a
// download, resumable ones included, keeps, goes on from or drops its bytes as over the wire.
class FakeHttpClient : public engine::HttpClient {
public:
    explicit FakeHttpClient(int maxBodyKib = engine::Config::Content{}.max_body_kib)
        : maxBody_(static_cast<std::size_t>(maxBodyKib) * 1024) {}

    // Success and ProtocolError are an answer with `status` (`error` its status line);
    // ConnectionError is none, for the reason `error`.
    struct Response {
        Response(engine::HttpResult kind = engine::HttpResult::Success, long code = 200,
                 std::string text = "", std::string why = "", double after = 0, bool held = false)
            : result(kind),
              status(code),
              body(std::move(text)),
              error(std::move(why)),
              afterSeconds(after),
              hold(held) {}

        engine::HttpResult result;
        long status;
        std::string body;
        std::string error;
        double afterSeconds;
        bool hold;
        engine::HttpFields headers;           // of the answer: ETag, Content-Range, ...
        std::optional<std::size_t> cutAfter;  // the connection breaks after these body bytes
    };
    struct Sent {
        std::string method;  // "GET" or "POST"
        std::string url;
        engine::HttpFields fields;
        std::string body;
        std::string contentType;
        engine::HttpOptions options;
        engine::HttpFields headers;  // what the receiver asked for besides: Range, If-Range
    };

    static Response Ok(std::string body) {
        return {engine::HttpResult::Success, 200, std::move(body), "", 0, false};
    }
    static Response Status(long status, std::string body = "") {
        return {engine::HttpResult::ProtocolError,    status, std::move(body),
                "HTTP/1.1 " + std::to_string(status), 0,      false};
    }
    static Response Unreachable() {
        return {engine::HttpResult::ConnectionError,  0, "",
                "Cannot connect to destination host", 0, false};
    }

    // The route for an exact URL; later calls replace earlier ones.
    void On(const std::string& url, Response response) { routes_[url] = std::move(response); }
    void Remove(const std::string& url) { routes_.erase(url); }
    // A fault inside the caller: making a request to `url` raises std::runtime_error(what).
    void Throw(const std::string& url, std::string what) { faults_[url] = std::move(what); }
    // Completes held requests of that URL with its route's answer (held flag ignored).
    void Release(const std::string& url);
    void Tick();

    const std::vector<Sent>& sent() const { return sent_; }
    std::vector<Sent> SentTo(const std::string& url) const;
    std::size_t Pending() const;

    std::shared_ptr<engine::HttpRequest> Get(const std::string& url,
                                             const engine::HttpOptions& options) override;
    std::shared_ptr<engine::HttpRequest> PostForm(const std::string& url,
                                                  const engine::HttpFields& fields,
                                                  const engine::HttpOptions& options) override;
    std::shared_ptr<engine::HttpRequest> PostRaw(const std::string& url, std::string body,
                                                 const std::string& contentType,
                                                 const engine::HttpOptions& options) override;

private:
    // A request under way: its answer and its entry in sent_.
    struct Attempt {
        std::weak_ptr<engine::HttpRequest> request;
        Response response;
        engine::HttpOptions options;
        std::size_t sent = 0;
        std::int64_t dueTicks = 0;
        std::int64_t timeoutTicks = 0;  // 0: none
    };
    std::shared_ptr<engine::HttpRequest> Start(Sent sent);
    void Begin(Attempt attempt);
    std::size_t Running(const engine::HttpQueue* queue) const;
    void Admit();
    void Answer(const Attempt& attempt);

    std::size_t maxBody_;
    std::map<std::string, Response> routes_;
    std::map<std::string, std::string> faults_;
    std::vector<Sent> sent_;
    std::vector<Attempt> pending_;
    std::vector<Attempt> queued_;  // waiting for a place in their queue, oldest first
};

class FakeResolver : public engine::Resolver {
public:
    void Set(const std::string& host, std::vector<std::string> addresses) {
        table_[host] = std::move(addresses);
    }
    std::vector<std::string> Resolve(const std::string& host) override;
    const std::vector<std::string>& lookups() const { return lookups_; }

private:
    std::map<std::string, std::vector<std::string>> table_;
    std::vector<std::string> lookups_;
};

// Echoes answer from a table: an address with a round-trip time replies at once; any other
// never replies. A blocking echo whose round-trip time is longer than its time-out gets no reply.
class FakeIcmpEcho : public engine::IcmpEcho {
public:
    void Reply(const std::string& address, std::int64_t rttMs) { replies_[address] = rttMs; }
    std::shared_ptr<engine::EchoRequest> Send(const std::string& address) override;
    std::optional<std::int64_t> SendBlocking(const std::string& address, int timeoutMs) override;
    const std::vector<std::string>& sent() const { return sent_; }

private:
    std::map<std::string, std::int64_t> replies_;
    std::vector<std::string> sent_;
};

}  // namespace tavelo::testing
