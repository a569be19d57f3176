/*
 * Carries a kit request from a static entry point to its callback as a short-lived component. The
 * entry points go through Add, which creates the component and sets the common fields, and then
 * fill in one kind of payload. When the engine starts the component, Run sends the request through
 * Send, waits for it, calls the callback and destroys the component. Payload fields must therefore
 * be set before Start, since Send reads them once. If the task fails, OnTaskFailed does the
 * removal instead.
 */
#include "requestkit/async_request_string.h"

#include <stdexcept>

#include "engine/player.h"
#include "engine/url.h"
#include "requestkit/component_factory.h"

namespace duvosdk::Plexa {
namespace {

// The content type the engine gives a raw body.
constexpr const char* kRawContentType = "application/x-www-form-urlencoded";

}  // namespace

void AsyncRequestString::Post(const tavelo::engine::Uri& url,
                              std::optional<StringDictionary> formData,
                              duvoAsyncRequestDeleagte callback) {
    Request(url, HttpMethod::POST, std::move(formData), std::move(callback));
}

void AsyncRequestString::Post(const tavelo::engine::Uri& uri, std::string postData,
                              duvoAsyncRequestDeleagte callback) {
    Request(uri, HttpMethod::POST, std::move(postData), std::move(callback));
}

void AsyncRequestString::Get(const tavelo::engine::Uri& url,
                             std::optional<StringDictionary> formData,
                             duvoAsyncRequestDeleagte callback) {
    Request(url, HttpMethod::GET, std::move(formData), std::move(callback));
}

AsyncRequestString& AsyncRequestString::Add(const tavelo::engine::Uri& url, HttpMethod method,
                                            duvoAsyncRequestDeleagte callback) {
    // The component starts in a later frame, so the caller can still set the payload on the
    // returned reference after this function has returned.
    auto& request = ComponentFactory::AddComponent<AsyncRequestString>();
    request.url = url;
    request.method = method;
    request.callback = std::move(callback);
    return request;
}

void AsyncRequestString::Request(const tavelo::engine::Uri& url, HttpMethod method,
                                 std::optional<StringDictionary> formData,
                                 duvoAsyncRequestDeleagte callback) {
    Add(url, method, std::move(callback)).formData = std::move(formData);
}

void AsyncRequestString::Request(const tavelo::engine::Uri& url, HttpMethod method,
                                 std::string postData, duvoAsyncRequestDeleagte callback) {
    Add(url, method, std::move(callback)).postData = std::move(postData);
}

void AsyncRequestString::Request(const tavelo::engine::Uri& url, HttpMethod method,
                                 tavelo::engine::HttpHtmlForm query,
                                 duvoAsyncRequestDeleagte callback) {
    Add(url, method, std::move(callback)).query = std::move(query);
}

AsyncRequestString& AsyncRequestString::SetUrl(tavelo::engine::Uri value) {
    url = std::move(value);
    return *this;
}

AsyncRequestString& AsyncRequestString::SetMethod(HttpMethod value) {
    method = value;
    return *this;
}

AsyncRequestString& AsyncRequestString::SetFormData(std::optional<StringDictionary> value) {
    formData = std::move(value);
    return *this;
}

AsyncRequestString& AsyncRequestString::SetPostData(std::optional<std::string> value) {
    postData = std::move(value);
    return *this;
}

AsyncRequestString& AsyncRequestString::SetQuery(
    std::optional<tavelo::engine::HttpHtmlForm> value) {
    query = std::move(value);
    return *this;
}

AsyncRequestString& AsyncRequestString::SetCallback(duvoAsyncRequestDeleagte value) {
    callback = std::move(value);
    return *this;
}

void AsyncRequestString::Start() { StartTask(Run()); }

std::shared_ptr<tavelo::engine::HttpRequest> AsyncRequestString::Send() {
    // Only a component set up without Add or SetUrl can get here with no address. The exception
    // ends Run before anything is sent.
    if (!url) {
        throw std::logic_error("a kit request was started without an address");
    }
    tavelo::engine::HttpClient& http = player().http();
    // No request goes out with the DELETE verb: it posts a form as POST does.
    if (method != HttpMethod::GET) {
        // A raw body takes precedence: when postData is set, formData and query are ignored, even
        // if postData is an empty string.
        if (postData) {
            return http.PostRaw(url->AbsoluteUri(), *postData, kRawContentType);
        }
        // An empty form is created when none was prepared, so a request without any data still
        // posts a form.
        if (!query) {
            query.emplace();
        }
        // These fields are added to the prepared form in query, so a request that has both sends
        // both.
        if (formData) {
            for (const auto& [name, value] : *formData) {
                query->AddField(name, value);
            }
        }
        return http.PostHtmlForm(url->AbsoluteUri(), *query);
    }
    std::string queryString = url->AbsoluteUri().find('?') != std::string::npos ? "&" : "?";
    if (formData) {
        for (const auto& [name, value] : *formData) {
            queryString += tavelo::engine::EscapeDataString(name) + "=" +
                           tavelo::engine::EscapeDataString(value) + "&";
        }
    }
    return http.Get(url->ToString() + queryString);
}

tavelo::engine::Task AsyncRequestString::Run() {
    auto request = Send();
    // Even a transfer that ends at once must wait for the next frame, so the callback cannot run
    // in the frame that sent the request.
    co_await tavelo::engine::NextFrame();
    co_await *request;
    // The callback is optional; calling an empty std::function would throw std::bad_function_call.
    if (callback) {
        callback(*request);
    }
    // The callback gets a reference to the request that is valid only during the call; this task's
    // hold on it ends here, before the component goes.
    request.reset();
    player().Destroy(*this);
}

// An exception that leaves Run skips the Destroy at its end, so the component is removed here.
void AsyncRequestString::OnTaskFailed(const std::string& /*task*/, const std::string& /*error*/) {
    player().Destroy(*this);
}

}  // namespace duvosdk::Plexa
