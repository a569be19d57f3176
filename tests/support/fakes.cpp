#include "support/fakes.h"

#include <algorithm>
#include <stdexcept>

#include "engine/clock.h"
#include "tavelo/files.h"

namespace tavelo::testing {
using engine::HttpResult;

std::shared_ptr<engine::HttpRequest> FakeHttpClient::Get(const std::string& url,
                                                         const engine::HttpOptions& options) {
    return Start({"GET", url, {}, "", "", options});
}

std::shared_ptr<engine::HttpRequest> FakeHttpClient::PostForm(const std::string& url,
                                                              const engine::HttpFields& fields,
                                                              const engine::HttpOptions& options) {
    return Start({"POST", url, fields, "", "application/x-www-form-urlencoded", options});
}

std::shared_ptr<engine::HttpRequest> FakeHttpClient::PostRaw(const std::string& url,
                                                             std::string body,
                                                             const std::string& contentType,
                                                             const engine::HttpOptions& options) {
    return Start({"POST", url, {}, std::move(body), contentType, options});
}

std::shared_ptr<engine::HttpRequest> FakeHttpClient::Start(Sent sent) {
    auto request = std::make_shared<engine::HttpRequest>(sent.url);
    Response response;
    if (auto it = routes_.find(sent.url); it != routes_.end()) {
        response = it->second;
    } else {
        response = Unreachable();
    }
    if (sent.url.starts_with("file://") && !sent.options.allowFile) {
        response = {HttpResult::ConnectionError, 0, "", "Protocol \"file\" disabled", 0, false};
    }
    engine::HttpOptions options = sent.options;
    sent_.push_back(std::move(sent));
    if (auto fault = faults_.find(sent_.back().url); fault != faults_.end()) {
        throw std::runtime_error(fault->second);
    }
    if (options.queue) {
        queued_.push_back({request, response, options});
        Admit();
    } else {
        Begin(request, response, options);
    }
    return request;
}

void FakeHttpClient::Begin(const std::shared_ptr<engine::HttpRequest>& request,
                           const Response& response, const engine::HttpOptions& options) {
    request->MarkStarted();
    std::int64_t now = engine::Clock::Current().UtcNowTicks();
    std::int64_t timeout = 0;
    if (options.timeoutSeconds) {
        timeout = now + *options.timeoutSeconds * engine::kTicksPerSecond;
    }
    if (!response.hold && response.afterSeconds <= 0) {
        Finish(*request, response, options);
        return;
    }
    std::int64_t due =
        now + static_cast<std::int64_t>(response.afterSeconds * engine::kTicksPerSecond);
    pending_.push_back({request, response, due, timeout, options});
}

std::size_t FakeHttpClient::Running(const engine::HttpQueue* queue) const {
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [&](const auto& p) {
            auto r = p.request.lock();
            return p.options.queue.get() == queue && r && !r->IsDone();
        }));
}

// Starts queued requests, oldest first, while their queues have room; a request that was
// dropped or aborted meanwhile gives its place to the next.
void FakeHttpClient::Admit() {
    for (std::size_t i = 0; i < queued_.size();) {
        Queued& q = queued_[i];
        auto request = q.request.lock();
        if (!request || request->IsDone()) {
            queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (Running(q.options.queue.get()) >= static_cast<std::size_t>(q.options.queue->limit())) {
            ++i;
            continue;
        }
        Queued next = std::move(q);
        queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(i));
        Begin(request, next.response, next.options);
        i = 0;  // a request that finished at once freed its place again
    }
}

void FakeHttpClient::Finish(engine::HttpRequest& request, const Response& response,
                            const engine::HttpOptions& options) {
    const auto& limit = options.maxBytes;
    if (limit && response.result == HttpResult::Success &&
        static_cast<std::int64_t>(response.body.size()) > *limit) {
        request.Complete(
            HttpResult::DataProcessingError, response.status, "",
            "the answer was longer than the " + std::to_string(*limit) + " bytes expected", {});
        return;
    }
    // The body's bytes count as received, as the real client counts those it took.
    request.AddReceived(response.body.size());
    if (!options.downloadPath.empty() && response.result == HttpResult::Success) {
        engine::Files::WriteAtomic(options.downloadPath, response.body);
        request.Complete(response.result, response.status, "", response.error, {});
        return;
    }
    request.Complete(response.result, response.status, response.body, response.error, {});
}

void FakeHttpClient::Tick() {
    std::int64_t now = engine::Clock::Current().UtcNowTicks();
    std::vector<Waiting> still;
    for (auto& p : pending_) {
        auto request = p.request.lock();
        if (!request || request->IsDone()) {
            continue;
        }
        bool timedOut = p.timeoutTicks != 0 && now >= p.timeoutTicks &&
                        (p.response.hold || p.dueTicks > p.timeoutTicks);
        if (timedOut) {
            request->Complete(HttpResult::ConnectionError, 0, "", "Request timeout", {});
        } else if (!p.response.hold && now >= p.dueTicks) {
            Finish(*request, p.response, p.options);
        } else {
            still.push_back(p);
        }
    }
    pending_ = std::move(still);
    Admit();
}

void FakeHttpClient::Release(const std::string& url) {
    for (auto& p : pending_) {
        auto request = p.request.lock();
        if (request && !request->IsDone() && request->url() == url) {
            Finish(*request, p.response, p.options);
        }
    }
    Tick();
}

std::vector<FakeHttpClient::Sent> FakeHttpClient::SentTo(const std::string& url) const {
    std::vector<Sent> found;
    std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(found),
                 [&](const Sent& s) { return s.url == url; });
    return found;
}

std::size_t FakeHttpClient::Pending() const {
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [](const auto& p) {
            auto r = p.request.lock();
            return r && !r->IsDone();
        }));
}

std::vector<std::string> FakeResolver::Resolve(const std::string& host) {
    lookups_.push_back(host);
    auto it = table_.find(host);
    if (it == table_.end()) {
        throw engine::ResolveError("No such host is known: " + host);
    }
    return it->second;
}

std::shared_ptr<engine::EchoRequest> FakeIcmpEcho::Send(const std::string& address) {
    sent_.push_back(address);
    auto request = std::make_shared<engine::EchoRequest>();
    if (auto it = replies_.find(address); it != replies_.end()) {
        request->Complete(it->second);
    }
    return request;
}

std::optional<std::int64_t> FakeIcmpEcho::SendBlocking(const std::string& address, int timeoutMs) {
    sent_.push_back(address);
    if (auto it = replies_.find(address); it != replies_.end() && it->second <= timeoutMs) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace tavelo::testing
