#include "support/local_http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace tavelo::testing {

struct LocalHttpServer::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool serving = false;  // the server's worker threads are there
    std::map<std::string, Route> routes;
    std::vector<Received> received;

    // Sleeps unless the server is stopping; false when it is.
    bool Pause(double seconds) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, std::chrono::duration<double>(seconds),
                              [this] { return stopping; });
    }

    void Serving() {
        {
            std::lock_guard lock(mutex);
            serving = true;
        }
        wake.notify_all();
    }

    void WaitUntilServing() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return serving; });
    }

    std::size_t Record(const httplib::Request& request, Route& route) {
        std::lock_guard lock(mutex);
        if (auto it = routes.find(request.path); it != routes.end()) {
            route = it->second;
        } else {
            route.status = 404;
            route.body = "no route for " + request.path;
        }
        received.push_back(
            {request.method, request.target, request.get_header_value("Host"),
             request.get_header_value("Content-Type"), request.body, request.remote_port, 0, false,
             request.get_header_value("Transfer-Encoding"), request.get_header_value("Range"),
             request.get_header_value("If-Range")});
        return received.size() - 1;
    }

    void Sent(std::size_t index, std::size_t bytes) {
        std::lock_guard lock(mutex);
        received[index].bytesSent += bytes;
    }

    void ClientLeft(std::size_t index) {
        std::lock_guard lock(mutex);
        received[index].clientLeft = true;
    }
};

LocalHttpServer::LocalHttpServer()
    : state_(std::make_shared<State>()), server_(std::make_unique<httplib::Server>()) {
    // A client that hangs up must not end the test process when the server writes to it.
    std::signal(SIGPIPE, SIG_IGN);
    // Enough threads that every connection of a burst of parallel requests is served at once.
    server_->new_task_queue = [state = state_] {
        auto* pool = new httplib::ThreadPool(128);
        state->Serving();
        return pool;
    };
    server_->set_keep_alive_timeout(1);

    auto handler = [state = state_](const httplib::Request& request, httplib::Response& response) {
        Route route;
        const std::size_t index = state->Record(request, route);
        if (route.delaySeconds > 0 && !state->Pause(route.delaySeconds)) {
            return;
        }
        response.status = route.status;
        for (const auto& [name, value] : route.headers) {
            response.set_header(name, value);
        }
        // The library would cut any body to a Range on its own and keep the status; the route
        // decides instead. The request is the library's own, handed over as const.
        const_cast<httplib::Request&>(request).ranges.clear();
        if (!route.etag.empty()) {
            response.set_header("ETag", route.etag);
        }
        const std::string range = request.get_header_value("Range");
        const std::string ifRange = request.get_header_value("If-Range");
        if (!route.etag.empty() && route.status == 200 && range.starts_with("bytes=") &&
            range.ends_with("-") && (ifRange.empty() || ifRange == route.etag)) {
            const std::size_t size = route.body.size();
            const std::size_t from =
                route.rangeFromZero ? 0 : std::stoul(range.substr(6, range.size() - 7));
            if (from >= size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(size - 1) + "/" +
                                                     std::to_string(size));
            route.body.erase(0, from);
        }
        if (!route.closeAfter && route.trickleBytes == 0) {
            response.set_content(route.body, route.contentType.c_str());
            state->Sent(index, route.body.size());
            return;
        }
        const std::size_t size = route.body.size();
        const std::size_t limit = std::min(route.closeAfter.value_or(size), size);
        response.set_content_provider(
            size, route.contentType.c_str(),
            [state, index, route, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= limit) {
                    return false;  // hang up with the rest of the body unsent
                }
                std::size_t piece = limit - offset;
                if (route.trickleBytes > 0) {
                    piece = std::min(piece, route.trickleBytes);
                    if (!state->Pause(route.trickleSeconds)) {
                        return false;
                    }
                }
                if (!sink.write(route.body.data() + offset, piece)) {
                    state->ClientLeft(index);
                    return false;
                }
                state->Sent(index, piece);
                return true;
            });
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);

    // The library listens with a backlog of 5, too few for a burst of parallel connections:
    // the rest would be dropped and reset minutes later. Listening again raises it.
    int listening = -1;
    server_->set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    server_->set_socket_options(httplib::default_socket_options);
    if (port_ <= 0 || ::listen(listening, SOMAXCONN) != 0) {
        throw std::runtime_error("the local HTTP server cannot listen on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The loop starts its worker threads before it accepts a connection. Under ThreadSanitizer
    // on a busy machine that takes more than half a second, which a test's first request would
    // wait for its answer, and count as a stall. Once they are there the loop runs, so a quick stop
    // is not missed either (stop only ends a running loop).
    state_->WaitUntilServing();
}

LocalHttpServer::~LocalHttpServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    server_->stop();
    thread_.join();
}

std::string LocalHttpServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void LocalHttpServer::On(const std::string& path, Route route) {
    std::lock_guard lock(state_->mutex);
    state_->routes[path] = std::move(route);
}

std::vector<LocalHttpServer::Received> LocalHttpServer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

}  // namespace tavelo::testing
