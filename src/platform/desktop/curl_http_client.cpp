#include "platform/desktop/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/host_override.h"
#include "engine/url.h"
#include "tavelo/files.h"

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

// A body of at least this size gets its validators on disk as soon as it begins, so that a
// download cut off by the end of the process (killed, not quit) resumes as well. A smaller one
// gets them only when its transfer breaks off, which spares a file for every small download.
constexpr curl_off_t kEarlyValidatorsBytes = 1 << 20;

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The most that the validators of a partial download may take. They go back to the server in
// every request for the rest, so a server's huge entity tag kept there would have each of them
// refused for its headers' size.
constexpr std::size_t kMaxValidatorsBytes = 1024;

// What the bytes of a resumable download are a part of. Only a strong entity tag names exact
// bytes, so a weak one is not kept; values with control characters are not either, since they
// go back to the server in a request header. Validators longer than kMaxValidatorsBytes are
// none: the bytes they name start again from zero next time.
struct Validators {
    std::string etag;
    std::string lastModified;

    bool empty() const { return etag.empty() && lastModified.empty(); }
    // The value of If-Range: the entity tag where there is one.
    const std::string& IfRange() const { return etag.empty() ? lastModified : etag; }
    std::string Text() const {
        return (etag.empty() ? "" : "ETag: " + etag + "\n") +
               (lastModified.empty() ? "" : "Last-Modified: " + lastModified + "\n");
    }

    static Validators Of(const HttpFields& headers) {
        Validators v;
        for (const auto& [name, value] : headers) {
            if (std::any_of(value.begin(), value.end(),
                            [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
                continue;
            }
            if (SameName(name, "ETag") && value.starts_with('"')) {
                v.etag = value;
            } else if (SameName(name, "Last-Modified")) {
                v.lastModified = value;
            }
        }
        return v.Text().size() <= kMaxValidatorsBytes ? v : Validators{};
    }
    // The validators file as Text() wrote it; one that does not read as such gives none.
    static Validators Read(const std::string& path) {
        HttpFields lines;
        const std::string text = Files::ReadAll(path).value_or("");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (const auto colon = line.find(": "); colon != std::string_view::npos) {
                lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            }
            start = end + 1;
        }
        return Of(lines);
    }
};

// Where the body of a "bytes START-END/TOTAL" Content-Range begins; -1 when there is none.
std::int64_t RangeStart(const HttpFields& headers) {
    for (const auto& [name, value] : headers) {
        if (!SameName(name, "Content-Range") || !value.starts_with("bytes ")) {
            continue;
        }
        std::int64_t start = -1;
        const char* first = value.data() + 6;
        const auto [end, error] = std::from_chars(first, value.data() + value.size(), start);
        return error == std::errc() && end != first && *end == '-' ? start : -1;
    }
    return -1;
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
    Submission order;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // the multi handle it was added to
    curl_slist* headerList = nullptr;
    curl_slist* connectTo = nullptr;
    std::optional<AtomicFile> file;
    // A resumable download's file, the bytes it held when this transfer asked for the rest,
    // the validators of its bytes and whether they are in the validators file.
    std::optional<AppendFile> partial;
    std::int64_t offset = 0;
    std::int64_t taken = 0;  // body bytes of this answer, unless it is an error page
    Validators validators;
    bool validatorsStored = false;
    bool restart = false;  // the answer cannot continue the partial file: start from zero
    bool sawBody = false;
    bool errorPage = false;  // an answer of 400 or more is kept in memory, never in the file
    // The body kept in memory, in the pieces it came in, joined once it is whole: an answer cut
    // off at the cap never holds more than the cap, as one growing text would (twice as much
    // while it moves to a larger buffer).
    std::vector<std::string> pieces;
    std::size_t piecesSize = 0;
    std::string statusLine;
    HttpFields headers;
    std::string writeError;   // why the body could not be stored
    std::size_t maxBody = 0;  // of a body kept in memory
    SteadyClock::time_point lastByte = SteadyClock::now();
    char curlError[CURL_ERROR_SIZE] = {};

    std::string TakeBody() {
        std::string body;
        body.reserve(piecesSize);
        for (const std::string& piece : pieces) {
            body += piece;
        }
        pieces.clear();
        return body;
    }

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // The one place where a transfer leaves the multi handle, however it ended.
    ~Transfer() {
        if (easy != nullptr) {
            if (multi != nullptr) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headerList);
        curl_slist_free_all(connectTo);
    }
};

bool StoreValidators(Transfer& t) {
    try {
        Files::WriteAtomic(ValidatorsPath(t.order.options.downloadPath), t.validators.Text());
        t.validatorsStored = true;
    } catch (const std::exception&) {
        // Without them the bytes cannot be resumed, which costs a download again, no more.
    }
    return t.validatorsStored;
}

// At an answer's first body byte: whether it is an error page and, for a resumable download,
// whether the body goes on from the bytes in the file, replaces them, or cannot be used.
bool BeginBody(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.errorPage = status >= 400;
    if (!t.partial || t.errorPage) {
        return true;
    }
    if (t.offset > 0 && status == 206) {
        t.restart = RangeStart(t.headers) != t.offset;
        return !t.restart;
    }
    // The whole body, from its first byte.
    const std::string validatorsPath = ValidatorsPath(t.order.options.downloadPath);
    if (t.offset > 0) {
        t.partial->Truncate();
        t.offset = 0;
        std::error_code error;
        std::filesystem::remove(validatorsPath, error);
    }
    t.validators = Validators::Of(t.headers);
    t.validatorsStored = false;
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!t.validators.empty() && length >= kEarlyValidatorsBytes) {
        StoreValidators(t);
    }
    return true;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t.lastByte = SteadyClock::now();
    const auto request = t.order.request.lock();
    // Returning less than `bytes` makes libcurl abort the transfer, before more arrives. So it
    // ends when nobody wants the answer any more, or its request was aborted.
    if (!request || request->IsDone()) {
        return 0;
    }
    if (!t.sawBody) {
        t.sawBody = true;
        try {
            if (!BeginBody(t)) {
                return 0;
            }
        } catch (const std::exception& e) {
            t.writeError = e.what();
            return 0;
        }
    }
    request->AddReceived(bytes);
    if (!t.errorPage) {
        t.taken += static_cast<std::int64_t>(bytes);
    }
    const auto& limit = t.order.options.maxBytes;
    if (limit && !t.errorPage && t.offset + t.taken > *limit) {
        t.writeError =
            "the answer was longer than the " + std::to_string(*limit) + " bytes expected";
        return 0;
    }
    if ((t.file || t.partial) && !t.errorPage) {
        try {
            if (t.file) {
                t.file->Write({data, bytes});
            } else {
                t.partial->Write({data, bytes});
            }
        } catch (const std::exception& e) {
            t.writeError = e.what();
            return 0;
        }
        return bytes;
    }
    if (t.piecesSize + bytes > t.maxBody) {
        t.writeError = "the answer was larger than the cap of " + std::to_string(t.maxBody / 1024) +
                       " KiB (content.max_body_kib)";
        return 0;
    }
    t.pieces.emplace_back(data, bytes);
    t.piecesSize += bytes;
    return bytes;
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
        t.statusLine = line;
        t.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return bytes;
}

// A resumable download goes on from the bytes its file holds when there are validators to ask
// with and the bytes are fewer than the most it may have; otherwise it starts from zero.
void OpenPartial(Transfer& t) {
    const std::string& path = t.order.options.downloadPath;
    t.partial.emplace(path);
    const std::int64_t held = t.partial->Size();
    if (held == 0) {
        return;
    }
    const std::string validatorsPath = ValidatorsPath(path);
    const auto& limit = t.order.options.maxBytes;
    if (!limit || held < *limit) {
        t.validators = Validators::Read(validatorsPath);
    }
    if (!t.validators.empty()) {
        t.offset = held;
        t.validatorsStored = true;
        return;
    }
    t.partial->Truncate();
    std::error_code error;
    std::filesystem::remove(validatorsPath, error);
}

// Lets go of a download's file when its transfer ends without success. An atomic download's
// temporary file goes. A resumable one keeps its bytes for the next attempt, together with the
// validators they belong to; bytes without validators, which no request can go on from, go.
void KeepPartial(Transfer& t) {
    t.file.reset();
    if (!t.partial) {
        return;
    }
    t.partial.reset();
    const bool resumable = t.offset + t.taken > 0 && !t.validators.empty() &&
                           (t.validatorsStored || StoreValidators(t));
    if (!resumable) {
        const std::string& path = t.order.options.downloadPath;
        std::error_code error;
        std::filesystem::remove(path, error);
        std::filesystem::remove(ValidatorsPath(path), error);
    }
}

std::unique_ptr<Transfer> StartTransfer(Submission order, CURLM* multi,
                                        const HostOverrides& overrides, std::size_t maxBody) {
    const auto request = order.request.lock();
    if (!request || request->IsDone()) {
        return nullptr;  // dropped or aborted before it started
    }
    auto t = std::make_unique<Transfer>();
    t->order = std::move(order);
    t->maxBody = maxBody;
    const HttpOptions& options = t->order.options;
    if (!options.downloadPath.empty()) {
        try {
            if (options.resume) {
                OpenPartial(*t);
            } else {
                t->file.emplace(options.downloadPath);
            }
        } catch (const std::exception& e) {
            request->Complete(HttpResult::DataProcessingError, 0, "", e.what(), {});
            return nullptr;
        }
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        request->Complete(HttpResult::ConnectionError, 0, "", "libcurl cannot start a transfer",
                          {});
        return nullptr;
    }
    t->easy = easy;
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
    if (t->offset > 0) {
        t->headerList = curl_slist_append(
            t->headerList, ("Range: bytes=" + std::to_string(t->offset) + "-").c_str());
        t->headerList =
            curl_slist_append(t->headerList, ("If-Range: " + t->validators.IfRange()).c_str());
    }
    if (t->headerList != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);
    }
    curl_multi_add_handle(multi, easy);
    t->multi = multi;
    request->MarkStarted();
    return t;
}

// Completes the request once the transfer has let go of its temporary file, so that whoever
// sees the request done finds the download folder as it will stay.
void Deliver(Transfer& t, HttpResult result, long status, std::string body, std::string error,
             HttpFields headers = {}) {
    KeepPartial(t);
    if (const auto request = t.order.request.lock()) {
        request->Complete(result, status, std::move(body), std::move(error), std::move(headers));
    }
}

// Hands the outcome to the request. A body is only kept when the server's answer arrived
// whole (a success or an error page); a broken-off transfer leaves it empty. True instead when
// a resumed download must start again from zero: the server sent a range other than the one
// asked for, or refused the request for the rest (4xx: no such range, headers too large, ...),
// so that the request from zero, without the partial file and its validators, is asked at once.
bool FinishTransfer(Transfer& t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (t.restart || (t.offset > 0 && status >= 400 && status < 500)) {
        t.partial.reset();
        const std::string& path = t.order.options.downloadPath;
        std::error_code error;
        std::filesystem::remove(path, error);
        std::filesystem::remove(ValidatorsPath(path), error);
        return true;
    }
    if (code != CURLE_OK) {
        if (!t.writeError.empty()) {
            Deliver(t, HttpResult::DataProcessingError, status, "", t.writeError);
        } else {
            Deliver(t, HttpResult::ConnectionError, status, "",
                    t.curlError[0] != '\0' ? t.curlError : curl_easy_strerror(code));
        }
        return false;
    }
    if (status >= 400) {
        std::string error =
            t.statusLine.empty() ? "HTTP status " + std::to_string(status) : t.statusLine;
        Deliver(t, HttpResult::ProtocolError, status, t.TakeBody(), std::move(error),
                std::move(t.headers));
        return false;
    }
    if (t.file) {
        // The file takes its target's name inside the completion: an abort that came first
        // leaves it unwritten, and a later one finds it in place.
        if (const auto request = t.order.request.lock()) {
            request->Complete(HttpResult::Success, status, t.TakeBody(), "", std::move(t.headers),
                              [&t] { t.file->Commit(); });
        }
        t.file.reset();
        return false;
    }
    if (t.partial) {
        // Likewise the bytes count as whole only inside the completion; after an abort that
        // came first they stay resumable.
        if (const auto request = t.order.request.lock()) {
            request->Complete(HttpResult::Success, status, "", "", std::move(t.headers), [&t] {
                t.partial->Sync();
                t.partial.reset();
                if (t.validatorsStored) {
                    std::error_code error;
                    std::filesystem::remove(ValidatorsPath(t.order.options.downloadPath), error);
                }
            });
        }
        KeepPartial(t);
        return false;
    }
    Deliver(t, HttpResult::Success, status, t.TakeBody(), "", std::move(t.headers));
    return false;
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
            KeepPartial(*it->second);  // before the connection closes and the server notices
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
        Deliver(t, HttpResult::ConnectionError, 0, "",
                "The transfer stalled: no data for " + std::to_string(*stall) + " s");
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
    auto answer = [](const std::weak_ptr<HttpRequest>& weak) {
        if (const auto request = weak.lock()) {
            request->Complete(HttpResult::ConnectionError, 0, "", "The HTTP client has stopped",
                              {});
        }
    };
    for (auto& [id, t] : live) {
        KeepPartial(*t);
        answer(t->order.request);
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
