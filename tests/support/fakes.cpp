#include "support/fakes.h"

#include <algorithm>
#include <stdexcept>

#include "engine/clock.h"
#include "tavelo/files.h"

namespace tavelo::testing {
using engine::HttpResult;

std::shared_ptr<engine::HttpRequest> FakeHttpClient::Get(const std::string& url,
                                                         const engine::HttpOptions& options) {
    return Start({"GET", url, {}, "", "", options, {}});
}

std::shared_ptr<engine::HttpRequest> FakeHttpClient::PostForm(const std::string& url,
                                                              const engine::HttpFields& fields,
                                                              const engine::HttpOptions& options) {
    return Start({"POST", url, fields, "", "application/x-www-form-urlencoded", options, {}});
}

std::shared_ptr<engine::HttpRequest> FakeHttpClient::PostRaw(const std::string& url,
                                                             std::string body,
                                                             const std::string& contentType,
                                                             const engine::HttpOptions& options) {
    return Start({"POST", url, {}, std::move(body), contentType, options, {}});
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
    Attempt attempt{request, std::move(response), sent.options, sent_.size()};
    sent_.push_back(std::move(sent));
    if (auto fault = faults_.find(sent_.back().url); fault != faults_.end()) {
        throw std::runtime_error(fault->second);
    }
    if (attempt.options.queue) {
        queued_.push_back(std::move(attempt));
        Admit();
    } else {
        Begin(std::move(attempt));
    }
    return request;
}

void FakeHttpClient::Begin(Attempt attempt) {
    const auto request = attempt.request.lock();
    if (!request) {
        return;
    }
    request->MarkStarted();
    const std::int64_t now = engine::Clock::Current().UtcNowTicks();
    if (attempt.options.timeoutSeconds) {
        attempt.timeoutTicks = now + *attempt.options.timeoutSeconds * engine::kTicksPerSecond;
    }
    if (!attempt.response.hold && attempt.response.afterSeconds <= 0) {
        Answer(attempt);
        return;
    }
    attempt.dueTicks =
        now + static_cast<std::int64_t>(attempt.response.afterSeconds * engine::kTicksPerSecond);
    pending_.push_back(std::move(attempt));
}

// Queues are told apart by address. Finished requests don't count even before Tick has swept them
// out, so their places are free at once.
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
        Attempt& q = queued_[i];
        auto request = q.request.lock();
        if (!request || request->IsDone()) {
            queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (Running(q.options.queue.get()) >= static_cast<std::size_t>(q.options.queue->limit())) {
            ++i;
            continue;
        }
        Attempt next = std::move(q);
        queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(i));
        Begin(std::move(next));
        i = 0;  // a request that finished at once freed its place again
    }
}

// The answer goes over the wire, in one piece up to where its connection breaks, to a receiver
// that takes it as the real client's does; the download's file is opened as the answer comes.
// A download that must start again from zero is asked again at once, as a new request that
// gets the same answer.
void FakeHttpClient::Answer(const Attempt& attempt) {
    engine::HttpReceiver receiver(attempt.request, attempt.options, maxBody_);
    if (!receiver.Open()) {
        return;
    }
    sent_[attempt.sent].headers = receiver.RequestHeaders();
    const Response& response = attempt.response;
    engine::HttpHead head;
    std::string brokeOff = response.error.empty() ? "Connection refused" : response.error;
    if (response.result != HttpResult::ConnectionError) {
        head = {response.status, response.error, response.headers,
                static_cast<std::int64_t>(response.body.size())};
        const std::string_view body = std::string_view(response.body)
                                          .substr(0, response.cutAfter.value_or(std::string::npos));
        const bool taken = body.empty() || receiver.Body(head, body);
        brokeOff = !taken              ? "the receiver stopped the transfer"
                   : response.cutAfter ? "Connection reset by peer"
                                       : "";
    }
    if (receiver.Finish(std::move(head), brokeOff)) {
        Attempt again = attempt;
        again.sent = sent_.size();
        Sent resent = sent_[attempt.sent];
        sent_.push_back(std::move(resent));
        Answer(again);
    }
}

void FakeHttpClient::Tick() {
    std::int64_t now = engine::Clock::Current().UtcNowTicks();
    std::vector<Attempt> still;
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
            Answer(p);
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
            Answer(p);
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

// Counts requests that have started and have no result yet; those still in a queue are not
// included.
std::size_t FakeHttpClient::Pending() const {
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [](const auto& p) {
            auto r = p.request.lock();
            return r && !r->IsDone();
        }));
}

std::vector<std::string> FakeResolver::Resolve(const std::string& host) {
    // Recorded before the table is asked, so failed lookups show up too.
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
    // For an address without a reply, the request is returned unfinished, as when a host doesn't
    // answer.
    if (auto it = replies_.find(address); it != replies_.end()) {
        request->Complete(it->second);
    }
    return request;
}

std::optional<std::int64_t> FakeIcmpEcho::SendBlocking(const std::string& address, int timeoutMs) {
    sent_.push_back(address);
    // Returns at once instead of waiting. A reply time equal to the timeout still counts: 20
    // passes with a timeout of 20, and 21 gives no result.
    if (auto it = replies_.find(address); it != replies_.end() && it->second <= timeoutMs) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace tavelo::testing
