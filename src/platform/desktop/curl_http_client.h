#pragma once
// The engine's HTTP client on libcurl: one worker thread drives every transfer through a multi
// handle, so connections to the same host are reused and the main thread never blocks on the
// network unless it asks to (HttpRequest::Wait). It only transfers: what becomes of an answer's
// bytes (memory, a download's file, a resumed download) is the engine's HttpReceiver.
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tavelo/config.h"
#include "tavelo/http_client.h"

namespace tavelo::engine {

class CurlHttpClient : public HttpClient {
public:
    // `overrides` is the configuration's name override table (host -> "address" or
    // "address:port"); throws std::invalid_argument for a malformed entry. A body kept in
    // memory (any answer, and the error page of a download) may be at most `maxBodyKib` KiB;
    // a transfer that passes it is aborted and fails with a data-processing error.
    explicit CurlHttpClient(const std::map<std::string, std::string>& overrides = {},
                            int maxBodyKib = Config::Content{}.max_body_kib);
    // Requests still running end with a connection error.
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::shared_ptr<HttpRequest> Get(const std::string& url,
                                     const HttpOptions& options = {}) override;
    std::shared_ptr<HttpRequest> PostForm(const std::string& url, const HttpFields& fields,
                                          const HttpOptions& options = {}) override;
    std::shared_ptr<HttpRequest> PostRaw(const std::string& url, std::string body,
                                         const std::string& contentType,
                                         const HttpOptions& options = {}) override;

private:
    struct Core;
    std::shared_ptr<HttpRequest> Submit(const std::string& url, bool post, std::string body,
                                        std::string contentType, const HttpOptions& options);

    std::shared_ptr<Core> core_;
    std::thread worker_;
};

}  // namespace tavelo::engine
