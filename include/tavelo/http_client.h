#pragma once
// The engine's HTTP request. A request is created by an HttpClient and completes on its own;
// a task of the library waits for it with `co_await *request`, a caller that
// must hold the main thread with Wait(). Dropping the last reference to an unfinished request
// aborts its transfer, so a stopped task never leaves a download running.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::engine {

enum class HttpResult {
    InProgress,
    Success,
    ConnectionError,     // no answer: refused, unreachable, time-out, stall, aborted
    ProtocolError,       // the server answered with a status of 400 or more
    DataProcessingError  // the answer could not be handled: a write to disk failed, or the
                         // body was longer than allowed
};

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// Requests that share a queue run at most `limit()` at once; the others wait in the order they
// were made and start as soon as a running one ends, on the transport's own thread, so a run of
// downloads goes back to back without waiting for frames. A waiting request's time-out and
// stall clocks start when its transfer does.
class HttpQueue {
public:
    explicit HttpQueue(int limit) : limit_(limit < 1 ? 1 : limit) {}
    int limit() const { return limit_; }

private:
    int limit_;
};

struct HttpOptions {
    std::optional<int> timeoutSeconds;  // whole exchange
    std::optional<int> stallSeconds;    // abort when no byte arrived for this long
    // When set, the body streams into a temporary file beside this path, which is renamed
    // over it only when the transfer succeeded; Body() then stays empty.
    std::string downloadPath;
    // With a downloadPath, a resumable download instead: the body streams straight into that
    // path, which holds the bytes received so far and is flushed once the transfer succeeded.
    // One that breaks off keeps them, with the answer's validators (a strong ETag,
    // Last-Modified) in ValidatorsPath(downloadPath); the next request for the path then asks
    // only for the rest (Range, If-Range) and appends it when the server answers 206 from
    // there. Any other answer, or a partial file without validators, starts from zero.
    bool resume = false;
    std::shared_ptr<const HttpQueue> queue;  // nullptr: the transfer starts at once
    // The most body bytes the answer may have (a bundle stops at its listed size; a resumed
    // download counts the bytes it already had); the transfer is aborted as soon as it passes
    // them and fails with a data-processing error.
    std::optional<std::int64_t> maxBytes;
    // Whether a file:// address may be read: only the packaged content folder asks for it.
    // Every other request, and every redirect, is http or https only.
    bool allowFile = false;
};

// Where a resumable download keeps the validators of the bytes at `downloadPath`: beside
// them, under the same name with this suffix.
inline constexpr std::string_view kValidatorsSuffix = ".validators";
inline std::string ValidatorsPath(const std::string& downloadPath) {
    return downloadPath + std::string(kValidatorsSuffix);
}

// An HTML-form object: fields posted as application/x-www-form-urlencoded, in order.
class HttpHtmlForm {
public:
    void AddField(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }
    const HttpFields& fields() const { return fields_; }

private:
    HttpFields fields_;
};

class HttpRequest {
public:
    explicit HttpRequest(std::string url) : url_(std::move(url)) {}
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    const std::string& url() const { return url_; }
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    // Whether the transfer has begun; a request in a queue waits for its turn first.
    bool IsStarted() const { return started_.load(std::memory_order_acquire); }
    // The fields below are meaningful once IsDone() is true.
    HttpResult Result() const { return result_; }
    bool HasError() const { return result_ != HttpResult::Success; }
    long StatusCode() const { return status_; }
    const std::string& Text() const { return body_; }
    const std::string& Body() const { return body_; }    // the same bytes
    const std::string& Error() const { return error_; }  // empty on success
    const HttpFields& Headers() const { return headers_; }
    std::size_t BytesReceived() const { return received_.load(std::memory_order_relaxed); }

    // Blocks the calling thread until the request is done.
    void Wait() const;
    // Aborts the transfer; the request completes with a connection error.
    void Abort();

    // For implementations, from any thread. Only the first call counts: a request that was
    // aborted stays aborted when its transfer reports in later. `commit` (a download's rename
    // into place) runs inside the completion, only when the request is not done yet; an abort
    // waits for it, so once Abort has returned no transfer writes for this request any more.
    // A commit that throws completes the request with a data-processing error.
    void Complete(HttpResult result, long status, std::string body, std::string error,
                  HttpFields headers, const std::function<void()>& commit = nullptr);
    void AddReceived(std::size_t n) { received_.fetch_add(n, std::memory_order_relaxed); }
    void MarkStarted() { started_.store(true, std::memory_order_release); }
    void SetAbortHandler(std::function<void()> handler);

private:
    std::string url_;
    std::atomic<bool> done_{false};
    std::atomic<bool> started_{false};
    std::atomic<std::size_t> received_{0};
    HttpResult result_ = HttpResult::InProgress;
    long status_ = 0;
    std::string body_;
    std::string error_;
    HttpFields headers_;
    mutable std::mutex mutex_;
    mutable std::condition_variable doneSignal_;
    std::function<void()> abortHandler_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::shared_ptr<HttpRequest> Get(const std::string& url,
                                             const HttpOptions& options = {}) = 0;
    // application/x-www-form-urlencoded, UTF-8, fields in insertion order.
    virtual std::shared_ptr<HttpRequest> PostForm(const std::string& url, const HttpFields& fields,
                                                  const HttpOptions& options = {}) = 0;
    virtual std::shared_ptr<HttpRequest> PostRaw(const std::string& url, std::string body,
                                                 const std::string& contentType,
                                                 const HttpOptions& options = {}) = 0;
    std::shared_ptr<HttpRequest> PostHtmlForm(const std::string& url, const HttpHtmlForm& form,
                                              const HttpOptions& options = {}) {
        return PostForm(url, form.fields(), options);
    }
};

}  // namespace tavelo::engine

// The same names in the front door's one namespace.
namespace tavelo {
using engine::HttpClient;
using engine::HttpFields;
using engine::HttpHtmlForm;
using engine::HttpOptions;
using engine::HttpQueue;
using engine::HttpRequest;
using engine::HttpResult;
}  // namespace tavelo
