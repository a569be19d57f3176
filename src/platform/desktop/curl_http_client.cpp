#include "platform/desktop/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/host_override.h"
#include "engine/http_receiver.h"
#include "engine/url.h"

namespace tavelo::engine {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// Fewer, larger reads: a download of many megabytes costs fewer system calls. An answer known
// to be smaller keeps libcurl's own buffer, which costs less to set up for each transfer.
constexpr long kReceiveBufferBytes = 256 * 1024;

void InitCurlOnce() {
    static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (status != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl cannot start: ") +
                                 curl_easy_strerror(status));
    }
}

// libcurl's form of the override table's connection lines for a transfer to `url`.
curl_slist* ConnectToList(const HostOverrides& overrides, const std::string& url) {
    curl_slist* list = nullptr;
    for (const std::string& line : overrides.ConnectLines(url)) {
        list = curl_slist_append(list, line.c_str());
    }
    return list;
}

struct Submission {
    std::uint64_t id = 0;
    std::weak_ptr<HttpRequest> request;
    std::string url;
    bool post = false;
    std::string body;
    std::string contentType;
    HttpOptions options;
};

// A transfer in flight. Owned by the worker thread; it reaches its request only through a weak
// reference, so a request whose last owner let go is never touched again.
struct Transfer {
    Transfer(Submission submission, std::size_t maxBody)
        : order(std::move(submission)), receiver(order.request, order.options, maxBody) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // The one place where a transfer leaves the multi handle, however it ended. A download's
    // file is let go of first, so that a server which notices the hang-up finds it as it stays.
    ~Transfer() {
        receiver.Abandon();
        if (easy != nullptr) {
            if (multi != nullptr) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headerList);
        curl_slist_free_all(connectTo);
    }

    Submission order;
    HttpReceiver receiver;
    HttpHead head;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // the multi handle it was added to
    curl_slist* headerList = nullptr;
    curl_slist* connectTo = nullptr;
    SteadyClock::time_point lastByte = SteadyClock::now();
    char curlError[CURL_ERROR_SIZE] = {};
};

// The head with what libcurl has read of the answer's status and length.
const HttpHead& Head(Transfer& t) {
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.head.contentLength = static_cast<std::int64_t>(length);
    return t.head;
}

// Returning less than `bytes` makes libcurl abort the transfer, before more arrives.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t.lastByte = SteadyClock::now();
    return t.receiver.Body(Head(t), {data, bytes}) ? bytes : 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t.lastByte = SteadyClock::now();
    const std::string_view line = Trim({data, bytes});
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim 100): only the last one's headers count.
        t.head.statusLine = line;
        t.head.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t.head.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return bytes;
}

std::unique_ptr<Transfer> StartTransfer(Submission order, CURLM* multi,
                                        const HostOverrides& overrides, std::size_t maxBody) {
    auto t = std::make_unique<Transfer>(std::move(order), maxBody);
    if (!t->receiver.Open()) {
        return nullptr;  // dropped or aborted before it started, or no place for its download
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        t->receiver.Fail("libcurl cannot start a transfer");
        return nullptr;
    }
    t->easy = easy;
    const HttpOptions& options = t->order.options;
    curl_easy_setopt(easy, CURLOPT_URL, t->order.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->curlError);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    if (!options.maxBytes || *options.maxBytes > kReceiveBufferBytes) {
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    }
    // Addresses from servers are web addresses; only packaged content may be a file:// one,
    // and a server may only redirect to the web.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR,
                     options.allowFile ? "http,https,file" : "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    t->connectTo = ConnectToList(overrides, t->order.url);
    if (t->connectTo != nullptr) {
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t->connectTo);
    }
    // A time-out of zero or less means none, as an unset one does.
    if (options.timeoutSeconds && *options.timeoutSeconds > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(*options.timeoutSeconds));
    }
    if (t->order.post) {
        t->headerList =
            curl_slist_append(t->headerList, ("Content-Type: " + t->order.contentType).c_str());
        // The body goes at once with its length; no waiting for a "100 Continue".
        t->headerList = curl_slist_append(t->headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t->order.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->order.body.data());
    }
    for (const auto& [name, value] : t->receiver.RequestHeaders()) {
        t->headerList = curl_slist_append(t->headerList, (name + ": " + value).c_str());
    }
    if (t->headerList != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);
    }
    curl_multi_add_handle(multi, easy);
    t->multi = multi;
    if (const auto request = t->order.request.lock()) {
        request->MarkStarted();
    }
    return t;
}

// Hands the outcome to the request; true instead when a resumed download must start again
// from zero, so that the request from zero is asked at once.
bool FinishTransfer(Transfer& t, CURLcode code) {
    const std::string brokeOff = code == CURLE_OK         ? ""
                                 : t.curlError[0] != '\0' ? std::string(t.curlError)
                                                          : std::string(curl_easy_strerror(code));
    Head(t);
    return t.receiver.Finish(std::move(t.head), brokeOff);
}

// Requests of a queue wait for a free place; `running` counts those in flight. The entry owns its
// queue: the requests' owners may all have let go of it meanwhile.
struct QueueState {
    std::shared_ptr<const HttpQueue> queue;
    int running = 0;
    std::deque<Submission> waiting;
};

}  // namespace

struct CurlHttpClient::Core {
    CURLM* multi = nullptr;
    HostOverrides overrides;
    std::size_t maxBody = 0;
    std::atomic<std::uint64_t> nextId{0};
    // What the callers hand the worker, under `mutex`.
    std::mutex mutex;
    std::vector<Submission> incoming;
    std::vector<std::uint64_t> aborts;
    bool stopping = false;
    // The worker thread's own: the transfers in flight by id, and the queues' waiting requests.
    std::map<std::uint64_t, std::unique_ptr<Transfer>> live;
    std::map<const HttpQueue*, QueueState> queues;

    ~Core() {
        live.clear();  // the transfers leave the multi handle before it goes
        curl_multi_cleanup(multi);
    }

    void Wake() { curl_multi_wakeup(multi); }

    void Abort(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            aborts.push_back(id);
        }
        Wake();
    }

    // The worker's loop, until the client stops.
    void Run();

private:
    using Live = std::map<std::uint64_t, std::unique_ptr<Transfer>>;

    // Takes what the callers handed over since the last turn; false once the client stops.
    bool TakeOrders(std::vector<Submission>& fresh, std::vector<std::uint64_t>& dropped);
    // Starts an order at once, or queues it behind its queue's running ones.
    void Enqueue(Submission order);
    void Start(Submission order);
    Live::iterator Erase(Live::iterator it);
    void Drop(const std::vector<std::uint64_t>& dropped);
    // Fills the free places of every queue, oldest request first, in the same turn in which a
    // place came free.
    void Admit();
    // Hands the finished transfers to their requests; a resumed download that must start from
    // zero starts again.
    void CollectFinished();
    // Ends the transfers that had no byte for their stall time; true while any is watched.
    bool EndStalled();
    // Answers every request still in flight or waiting that the client has stopped.
    void ShutDown();
};

// The worker: starts what was submitted, drops what was aborted, moves every transfer on,
// hands finished ones to their requests and ends the ones that stalled.
void CurlHttpClient::Core::Run() {
    std::vector<Submission> fresh;
    std::vector<std::uint64_t> dropped;
    while (TakeOrders(fresh, dropped)) {
        for (auto& order : fresh) {
            Enqueue(std::move(order));
        }
        Drop(dropped);
        Admit();
        int running = 0;
        curl_multi_perform(multi, &running);
        CollectFinished();
        const bool watchingStalls = EndStalled();
        Admit();
        curl_multi_poll(multi, nullptr, 0, watchingStalls ? 100 : 1000, nullptr);
    }
    ShutDown();
}

bool CurlHttpClient::Core::TakeOrders(std::vector<Submission>& fresh,
                                      std::vector<std::uint64_t>& dropped) {
    fresh.clear();
    dropped.clear();
    std::lock_guard lock(mutex);
    if (stopping) {
        return false;
    }
    fresh.swap(incoming);
    dropped.swap(aborts);
    return true;
}

void CurlHttpClient::Core::Enqueue(Submission order) {
    if (const HttpQueue* queue = order.options.queue.get()) {
        QueueState& state = queues[queue];
        state.queue = order.options.queue;
        state.waiting.push_back(std::move(order));
    } else {
        Start(std::move(order));
    }
}

void CurlHttpClient::Core::Start(Submission order) {
    const std::uint64_t id = order.id;
    const HttpQueue* queue = order.options.queue.get();
    if (auto t = StartTransfer(std::move(order), multi, overrides, maxBody)) {
        live.emplace(id, std::move(t));
        if (queue != nullptr) {
            ++queues[queue].running;
        }
    }
}

CurlHttpClient::Core::Live::iterator CurlHttpClient::Core::Erase(Live::iterator it) {
    if (const HttpQueue* queue = it->second->order.options.queue.get()) {
        --queues[queue].running;
    }
    return live.erase(it);
}

void CurlHttpClient::Core::Drop(const std::vector<std::uint64_t>& dropped) {
    for (const std::uint64_t id : dropped) {
        if (auto it = live.find(id); it != live.end()) {
            Erase(it);
        }
    }
}

void CurlHttpClient::Core::Admit() {
    for (auto it = queues.begin(); it != queues.end();) {
        QueueState& state = it->second;
        while (state.running < state.queue->limit() && !state.waiting.empty()) {
            Submission order = std::move(state.waiting.front());
            state.waiting.pop_front();
            Start(std::move(order));
        }
        it = state.running == 0 && state.waiting.empty() ? queues.erase(it) : std::next(it);
    }
}

void CurlHttpClient::Core::CollectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        const CURLcode code = message->data.result;
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        const auto it = live.find(t->order.id);
        if (FinishTransfer(*t, code)) {
            Submission again = t->order;
            Erase(it);
            Start(std::move(again));
        } else {
            Erase(it);
        }
    }
}

bool CurlHttpClient::Core::EndStalled() {
    bool watching = false;
    const auto now = SteadyClock::now();
    for (auto it = live.begin(); it != live.end();) {
        Transfer& t = *it->second;
        const auto& stall = t.order.options.stallSeconds;
        if (!stall || *stall <= 0) {
            ++it;
            continue;
        }
        watching = true;
        if (now - t.lastByte < std::chrono::seconds(*stall)) {
            ++it;
            continue;
        }
        t.receiver.Fail("The transfer stalled: no data for " + std::to_string(*stall) + " s");
        it = Erase(it);
    }
    return watching;
}

void CurlHttpClient::Core::ShutDown() {
    std::vector<Submission> unstarted;
    {
        std::lock_guard lock(mutex);
        unstarted.swap(incoming);
    }
    const std::string stopped = "The HTTP client has stopped";
    auto answer = [&stopped](const std::weak_ptr<HttpRequest>& weak) {
        if (const auto request = weak.lock()) {
            request->Complete(HttpResult::ConnectionError, 0, "", stopped, {});
        }
    };
    for (auto& [id, t] : live) {
        t->receiver.Fail(stopped);
    }
    live.clear();
    for (const auto& order : unstarted) {
        answer(order.request);
    }
    for (const auto& [queue, state] : queues) {
        for (const auto& order : state.waiting) {
            answer(order.request);
        }
    }
    queues.clear();
}

CurlHttpClient::CurlHttpClient(const std::map<std::string, std::string>& overrides, int maxBodyKib)
    : core_(std::make_shared<Core>()) {
    InitCurlOnce();
    core_->overrides = HostOverrides(overrides);
    core_->maxBody = static_cast<std::size_t>(std::max(0, maxBodyKib)) * 1024;
    core_->multi = curl_multi_init();
    if (core_->multi == nullptr) {
        throw std::runtime_error("libcurl cannot start its transfer loop");
    }
    worker_ = std::thread([core = core_.get()] { core->Run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->Wake();
    worker_.join();
}

std::shared_ptr<HttpRequest> CurlHttpClient::Get(const std::string& url,
                                                 const HttpOptions& options) {
    return Submit(url, false, "", "", options);
}

std::shared_ptr<HttpRequest> CurlHttpClient::PostForm(const std::string& url,
                                                      const HttpFields& fields,
                                                      const HttpOptions& options) {
    return Submit(url, true, FormEncode(fields), "application/x-www-form-urlencoded", options);
}

std::shared_ptr<HttpRequest> CurlHttpClient::PostRaw(const std::string& url, std::string body,
                                                     const std::string& contentType,
                                                     const HttpOptions& options) {
    return Submit(url, true, std::move(body), contentType, options);
}

std::shared_ptr<HttpRequest> CurlHttpClient::Submit(const std::string& url, bool post,
                                                    std::string body, std::string contentType,
                                                    const HttpOptions& options) {
    auto request = std::make_shared<HttpRequest>(url);
    const std::uint64_t id = ++core_->nextId;
    request->SetAbortHandler([weak = std::weak_ptr<Core>(core_), id] {
        if (const auto core = weak.lock()) {
            core->Abort(id);
        }
    });
    bool first = false;
    {
        std::lock_guard lock(core_->mutex);
        first = core_->incoming.empty();
        core_->incoming.push_back(
            {id, request, url, post, std::move(body), std::move(contentType), options});
    }
    // The worker takes every waiting submission at once, so only the first needs to wake it:
    // a burst of many requests costs one wake-up, not one each.
    if (first) {
        core_->Wake();
    }
    return request;
}

}  // namespace tavelo::engine
