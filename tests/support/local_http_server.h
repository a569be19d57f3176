#pragma once
// An HTTP server on 127.0.0.1, on a port of the system's choosing, answering from scripted
// routes. A route can misbehave the ways real servers do: answer late, answer with an error
// status, break the connection part-way through the body, or trickle the body slowly.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavelo::testing {

class LocalHttpServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain";
        std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
        double delaySeconds = 0;                                   // wait before answering
        std::optional<std::size_t> closeAfter;  // send this many body bytes, then hang up
        std::size_t trickleBytes = 0;  // when set, the body goes in pieces of this size ...
        double trickleSeconds = 0;     // ... with this pause before each piece
        // When set, sent as the ETag, and a request for "bytes=N-" is answered 206 with the
        // body from N on, unless its If-Range names another entity tag. Without one, a Range is
        // ignored and the whole body goes with 200.
        std::string etag;
        bool rangeFromZero = false;  // a range is answered 206 with the whole body instead

        static Route Answer(std::string body, int status = 200) {
            Route route;
            route.body = std::move(body);
            route.status = status;
            return route;
        }
        Route& ContentType(std::string type) {
            contentType = std::move(type);
            return *this;
        }
        Route& Header(std::string name, std::string value) {
            headers.emplace_back(std::move(name), std::move(value));
            return *this;
        }
        Route& Delay(double seconds) {
            delaySeconds = seconds;
            return *this;
        }
        Route& CloseAfter(std::size_t bytes) {
            closeAfter = bytes;
            return *this;
        }
        Route& Trickle(std::size_t bytes, double seconds) {
            trickleBytes = bytes;
            trickleSeconds = seconds;
            return *this;
        }
        Route& Ranges(std::string entityTag) {
            etag = std::move(entityTag);
            return *this;
        }
        Route& RangesFromZero(std::string entityTag) {
            etag = std::move(entityTag);
            rangeFromZero = true;
            return *this;
        }
    };

    // One request as the server saw it.
    struct Received {
        std::string method;
        std::string target;  // path and query, as sent
        std::string host;    // the Host header
        std::string contentType;
        std::string body;
        int remotePort = 0;            // the client's port: the same port means the same connection
        std::size_t bytesSent = 0;     // body bytes written so far
        bool clientLeft = false;       // the client went away before the whole body was sent
        std::string transferEncoding;  // empty for a request body sent with its length
        std::string range;             // the Range and If-Range headers
        std::string ifRange;
    };

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string Url(const std::string& pathAndQuery) const;
    // The route for a path (without its query); later calls replace earlier ones. Any other
    // path answers 404.
    void On(const std::string& path, Route route);
    std::vector<Received> received() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace tavelo::testing
