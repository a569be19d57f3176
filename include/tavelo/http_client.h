#pragma once
/// @file
/// The engine's HTTP request. A request is created by an HttpClient and completes on its own;
/// a task of the library waits for it with `co_await *request`, a caller that
/// must hold the main thread with Wait(). Dropping the last reference to an unfinished request
/// aborts its transfer, so a stopped task never leaves a download running.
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

#include "tavelo/export.h"

namespace tavelo::engine {

/// How a request ended.
enum class HttpResult {
    InProgress,       ///< not done yet
    Success,          ///< an answer with a status below 400
    ConnectionError,  ///< no answer: refused, unreachable, time-out, stall, aborted
    ProtocolError,    ///< the server answered with a status of 400 or more
    /// the answer could not be handled: a write to disk failed, or the body was longer than
    /// allowed
    DataProcessingError
};

/// Form fields or headers, as name and value pairs in order.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

/// Requests that share a queue run at most `limit()` at once; the others wait in the order they
/// were made and start as soon as a running one ends, on the transport's own thread, so a run of
/// downloads goes back to back without waiting for frames. A waiting request's time-out and
/// stall clocks start when its transfer does.
class TAVELO_API HttpQueue {
public:
    /// A queue of `limit` transfers at once (at least one).
    explicit HttpQueue(int limit) : limit_(limit < 1 ? 1 : limit) {}
    /// How many of its requests run at once.
    int limit() const { return limit_; }

private:
    int limit_;
};

/// How a request is made.
struct HttpOptions {
    std::optional<int> timeoutSeconds;  ///< whole exchange
    std::optional<int> stallSeconds;    ///< abort when no byte arrived for this long
    /// When set, the body streams into a temporary file beside this path, which is renamed
    /// over it only when the transfer succeeded; Body() then stays empty.
    std::string downloadPath;
    /// With a downloadPath, a resumable download instead: the body streams straight into that
    /// path, which holds the bytes received so far and is flushed once the transfer succeeded.
    /// One that breaks off keeps them, with the answer's validators (a strong ETag,
    /// Last-Modified) in ValidatorsPath(downloadPath); the next request for the path then asks
    /// only for the rest (Range, If-Range) and appends it when the server answers 206 from
    /// there. Any other answer, or a partial file without validators, starts from zero.
    bool resume = false;
    std::shared_ptr<const HttpQueue> queue;  ///< nullptr: the transfer starts at once
    /// The most body bytes the answer may have (a bundle stops at its listed size; a resumed
    /// download counts the bytes it already had); the transfer is aborted as soon as it passes
    /// them and fails with a data-processing error.
    std::optional<std::int64_t> maxBytes;
    /// Whether a file:// address may be read: only the packaged content folder asks for it.
    /// Every other request, and every redirect, is http or https only.
    bool allowFile = false;
};

/// Where a resumable download keeps the validators of the bytes at `downloadPath`: beside
/// them, under the same name with this suffix.
inline constexpr std::string_view kValidatorsSuffix = ".validators";
/// The validators' file of the download at `downloadPath`.
inline std::string ValidatorsPath(const std::string& downloadPath) {
    return downloadPath + std::string(kValidatorsSuffix);
}

/// An HTML-form object: fields posted as application/x-www-form-urlencoded, in order.
class TAVELO_API HttpHtmlForm {
public:
    /// Adds a field after the others.
    void AddField(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }
    /// The fields in the order they were added.
    const HttpFields& fields() const { return fields_; }

private:
    HttpFields fields_;
};

/// One request, shared by the client that runs it and the code that waits for it.
class TAVELO_API HttpRequest {
public:
    /// A request for `url`, made by an HttpClient.
    explicit HttpRequest(std::string url) : url_(std::move(url)) {}
    /// Aborts the transfer when it is not done.
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    /// The address asked for.
    const std::string& url() const { return url_; }
    /// Whether the request has completed, in any way. Any thread.
    bool IsDone() const { return done_.load(std::memory_order_acquire); }
    /// Whether the transfer has begun; a request in a queue waits for its turn first.
    bool IsStarted() const { return started_.load(std::memory_order_acquire); }
    /// How the request ended; the results below are meaningful once IsDone() is true.
    HttpResult Result() const { return result_; }
    /// Whether it ended otherwise than with Success.
    bool HasError() const { return result_ != HttpResult::Success; }
    /// The answer's HTTP status, 0 when none came.
    long StatusCode() const { return status_; }
    /// The answer's body as text.
    const std::string& Text() const { return body_; }
    /// The answer's body: the same bytes as Text().
    const std::string& Body() const { return body_; }
    /// Why it failed, empty on success.
    const std::string& Error() const { return error_; }
    /// The answer's headers, in the order they came.
    const HttpFields& Headers() const { return headers_; }
    /// The body bytes received so far. Any thread.
    std::size_t BytesReceived() const { return received_.load(std::memory_order_relaxed); }

    /// Blocks the calling thread until the request is done.
    void Wait() const;
    /// Aborts the transfer; the request completes with a connection error.
    void Abort();

    /// For implementations, from any thread. Only the first call counts: a request that was
    /// aborted stays aborted when its transfer reports in later. `commit` (a download's rename
    /// into place) runs inside the completion, only when the request is not done yet; an abort
    /// waits for it, so once Abort has returned no transfer writes for this request any more.
    /// A commit that throws completes the request with a data-processing error.
    void Complete(HttpResult result, long status, std::string body, std::string error,
                  HttpFields headers, const std::function<void()>& commit = nullptr);
    /// Counts `n` more body bytes received (implementations, any thread).
    void AddReceived(std::size_t n) { received_.fetch_add(n, std::memory_order_relaxed); }
    /// Marks the transfer begun (implementations, any thread).
    void MarkStarted() { started_.store(true, std::memory_order_release); }
    /// What Abort() calls to stop the transfer (implementations, before it starts).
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

/// The HTTP service: starts requests, which complete on its own thread. Requests are made on
/// the main thread.
class TAVELO_API HttpClient {
public:
    virtual ~HttpClient() = default;
    /// A GET of `url`.
    virtual std::shared_ptr<HttpRequest> Get(const std::string& url,
                                             const HttpOptions& options = {}) = 0;
    /// application/x-www-form-urlencoded, UTF-8, fields in insertion order.
    virtual std::shared_ptr<HttpRequest> PostForm(const std::string& url, const HttpFields& fields,
                                                  const HttpOptions& options = {}) = 0;
    /// A POST of `body` as `contentType`.
    virtual std::shared_ptr<HttpRequest> PostRaw(const std::string& url, std::string body,
                                                 const std::string& contentType,
                                                 const HttpOptions& options = {}) = 0;
    /// A POST of an HTML-form object, as PostForm.
    std::shared_ptr<HttpRequest> PostHtmlForm(const std::string& url, const HttpHtmlForm& form,
                                              const HttpOptions& options = {}) {
        return PostForm(url, form.fields(), options);
    }
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::HttpClient;
using engine::HttpFields;
using engine::HttpHtmlForm;
using engine::HttpOptions;
using engine::HttpQueue;
using engine::HttpRequest;
using engine::HttpResult;
}  // namespace tavelo
