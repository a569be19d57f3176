#pragma once
// AsyncRequestString: one HTTP request of the kit, sent without holding the main thread. Each
// request is a component of the kit's host object: its task sends the request when the
// component starts, hands the finished request to the callback in the first frame after the
// transfer ended (never in the frame that sent it), then releases the request and removes the
// component. The outcome is not looked at: an error status or a refused connection reaches the
// callback like a success, with the request's error text set. A request whose host object is
// destroyed first is dropped without a callback, its transfer aborted.
#include <functional>
#include <optional>
#include <string>

#include "engine/component.h"
#include "engine/uri.h"
#include "requestkit/dictionaries.h"
#include "requestkit/http_method.h"
#include "tavelo/http_client.h"

namespace duvosdk::Plexa {

// Receives the finished request: its body, error text (empty on success) and headers.
using duvoAsyncRequestDeleagte = std::function<void(const tavelo::engine::HttpRequest&)>;

class AsyncRequestString : public tavelo::engine::Component {
public:
    // Each adds a request to the host object and returns at once; nothing is sent before the
    // request's component starts, in the next frame. No form data (std::nullopt) posts an empty
    // form, or sends a GET with the bare separator.
    static void Post(const tavelo::engine::Uri& url, std::optional<StringDictionary> formData,
                     duvoAsyncRequestDeleagte callback);
    static void Post(const tavelo::engine::Uri& uri, std::string postData,
                     duvoAsyncRequestDeleagte callback);
    static void Get(const tavelo::engine::Uri& url, std::optional<StringDictionary> formData,
                    duvoAsyncRequestDeleagte callback);
    static void Request(const tavelo::engine::Uri& url, HttpMethod method,
                        std::optional<StringDictionary> formData,
                        duvoAsyncRequestDeleagte callback);
    static void Request(const tavelo::engine::Uri& url, HttpMethod method, std::string postData,
                        duvoAsyncRequestDeleagte callback);
    static void Request(const tavelo::engine::Uri& url, HttpMethod method,
                        tavelo::engine::HttpHtmlForm query, duvoAsyncRequestDeleagte callback);

    AsyncRequestString& SetUrl(tavelo::engine::Uri value);
    AsyncRequestString& SetMethod(HttpMethod value);
    AsyncRequestString& SetFormData(std::optional<StringDictionary> value);
    AsyncRequestString& SetPostData(std::optional<std::string> value);
    AsyncRequestString& SetQuery(std::optional<tavelo::engine::HttpHtmlForm> value);
    AsyncRequestString& SetCallback(duvoAsyncRequestDeleagte value);

    // Starts the request's task.
    void Start() override;

private:
    // A new request component on the host object, with what every entry point sets.
    static AsyncRequestString& Add(const tavelo::engine::Uri& url, HttpMethod method,
                                   duvoAsyncRequestDeleagte callback);
    tavelo::engine::Task Run();
    std::shared_ptr<tavelo::engine::HttpRequest> Send();
    // A task that failed (a callback that threw) still takes its request away.
    void OnTaskFailed(const std::string& task, const std::string& error) override;

    std::optional<tavelo::engine::Uri> url;
    HttpMethod method = HttpMethod::GET;
    std::optional<StringDictionary> formData;  // the query string for GET, form fields otherwise
    std::optional<std::string> postData;       // a raw body, sent as it is
    std::optional<tavelo::engine::HttpHtmlForm> query;  // a prepared form to post
    duvoAsyncRequestDeleagte callback;
};

}  // namespace duvosdk::Plexa
