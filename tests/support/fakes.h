#pragma once
// Fakes of the platform's outside services for unit tests: HTTP, name resolution, ICMP echo.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavelo/http_client.h"
#include "tavelo/icmp_echo.h"
#include "tavelo/resolver.h"

namespace tavelo::testing {

// Answers requests from scripted routes. A route may answer at once, after some seconds of the
// current engine clock (Tick completes due requests; the test player ticks every frame), or be
// held until Release. A request whose time-out passes first ends with a connection error.
// Requests that share an HttpQueue start as the real client starts them: at most its limit at
// once, in order; a route's seconds and the time-out count from the start. As the real client
// does, a file:// address fails unless the request allows it, and an answer longer than the
// request's maxBytes fails with a data-processing error. An answer's bytes count as received.
class FakeHttpClient : public engine::HttpClient {
public:
    struct Response {
        engine::HttpResult result = engine::HttpResult::Success;
        long status = 200;
        std::string body;
        std::string error;
        double afterSeconds = 0;
        bool hold = false;
    };
    struct Sent {
        std::string method;  // "GET" or "POST"
        std::string url;
        engine::HttpFields fields;
        std::string body;
        std::string contentType;
        engine::HttpOptions options;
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
    struct Waiting {
        std::weak_ptr<engine::HttpRequest> request;
        Response response;
        std::int64_t dueTicks;
        std::int64_t timeoutTicks;  // 0: none
        engine::HttpOptions options;
    };
    struct Queued {
        std::weak_ptr<engine::HttpRequest> request;
        Response response;
        engine::HttpOptions options;
    };
    std::shared_ptr<engine::HttpRequest> Start(Sent sent);
    void Begin(const std::shared_ptr<engine::HttpRequest>& request, const Response& response,
               const engine::HttpOptions& options);
    std::size_t Running(const engine::HttpQueue* queue) const;
    void Admit();
    static void Finish(engine::HttpRequest& request, const Response& response,
                       const engine::HttpOptions& options);

    std::map<std::string, Response> routes_;
    std::map<std::string, std::string> faults_;
    std::vector<Sent> sent_;
    std::vector<Waiting> pending_;
    std::vector<Queued> queued_;  // waiting for a place in their queue, oldest first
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
