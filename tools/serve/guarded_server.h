#pragma once
// GuardedServer: the HTTP library's server with every request read whole under the server's
// limits before the library sees it. One reader thread waits on all connections at once for
// their requests (head and body), so that slow clients cost memory within the limits but no
// thread; a request that has come whole goes to one of a fixed set of worker threads, which
// answer it and hand the connection back to the reader for its next request.
#include <httplib.h>

#include <memory>

#include "tools/serve/dev_server.h"

namespace tavelo::tools {

class GuardedServer : public httplib::Server {
public:
    // `limits` must outlive the server.
    explicit GuardedServer(const ServerLimits& limits);
    ~GuardedServer() override;  // Shut()
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // After a bind, before listening: starts the reader and `limits.connections` workers (so
    // that they begin with the signal mask of the thread that starts serving), and lets the
    // kernel queue as many new connections as it allows: the library listens with a backlog of
    // 5, beyond which a burst of clients is dropped or reset before the accept loop sees it.
    void Begin();

    // After stop(): closes the connections that wait for a request, lets the exchanges in
    // progress end and joins the threads. Idempotent.
    void Shut();

private:
    // Called by the library's accept loop for each new connection: hands it to the reader.
    bool process_and_close_socket(int sock) override;
    void Serve(int sock, std::string received, int served);

    struct Reader;
    std::unique_ptr<Reader> reader_;
    const ServerLimits& limits_;
};

}  // namespace tavelo::tools
