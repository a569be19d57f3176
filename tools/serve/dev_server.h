#pragma once
// The development server of `tavelo serve`: one HTTP server that plays every service the
// launcher talks to, telling them apart by the request's Host header (any ":port" stripped).
//
// Hosts and what they answer, D standing for each domain of the configuration (primary and
// overseas) and of the domain lists under the root:
//   "gm." + D                      GET /v?channel=..&version=..: the version record
//   "update." + D, the hosts of the record's "clientResource" and "clientResource1" roots,
//   and the server's own address (an IP address or "localhost")
//                                  GET /release/...: the files under ROOT/release/
//   domains.list_host and domains.fallback_host
//                                  GET /domain/updateDomains.text, /domain/updateDomainsPublic.text
//                                  and /domain/updateDomainFinal.text
//   the host of report.url         POST to its path: the failure report
//   the host and path of sdk.inprocess_url + "plat"
//                                  POST: the in-process SDK's enciphered account requests
//   "nuva." + D and the host of sdk.test_address (below its path)
//                                  /get_ip, POST /set_questions and /get_answer
//   "nuva-card." + D and "nuva-card-test." + D
//                                  POST /push/save: a push registration (uid, clientId)
//
// Layout of ROOT, read afresh on every request so that a test or a developer may change it
// while the server runs. The record, the lists and the release files are answered from the
// served tree ROOT/public/ (tools/content/served_tree.h), the bytes a static host serves, each
// brought up to date with its source below as it is asked for:
//   version.json     the version record as one JSON object with every value in the clear
//   release/...      the content: release/VERSION/android/assetinfo.bundle and the bundles, as
//                    `tavelo content build` writes them
//   domain/*.text    the three domain lists in the clear, ";"-separated
//   reports.jsonl    written by the server: one JSON object per accepted report, its fields in
//                    the form's order
//   push.jsonl       written by the server: {"uid", "clientId"} per accepted push registration,
//                    at most 20 a minute from one client address (429 beyond)
//   accounts.sqlite3 the account service's accounts (see AccountService)
// The files the server writes are readable by their owner alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavelo/config.h"
#include "tools/serve/account_service.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tavelo::tools {

// One request that a service answered, as the server saw it.
struct Exchange {
    std::chrono::system_clock::time_point time;  // when its head had been read
    std::string client;                          // the client's address
    std::string method;
    std::string host;  // of the Host header, in lower case and without a port
    std::string path;  // without the query
    int status = 0;
    std::uint64_t bytes = 0;  // of the answer's body, as far as it went out
    double seconds = 0;       // from the head to the body's end
};

// A fault injected on chosen requests, so that tests can see slow, failing and broken servers.
// Every fault that matches a request applies, in the order given: delays add up, a status ends
// the request there, a body replaces the answer's, and a reply, cut, stall or extra bytes change
// how whatever body the request would have had goes out.
struct ServerFault {
    enum class Kind { Delay, Status, Reply, Body, Cut, Stall, Extra };

    std::string host;     // empty: every host
    std::string path;     // the request path without its query
    bool prefix = false;  // `path` matches every path that begins with it
    Kind kind = Kind::Delay;
    double seconds = 0;     // Delay: wait this long before answering
    int status = 0;         // Status: answer with this status and no content; Reply: with the body
    std::string body;       // Body: answer 200 with this text instead
    std::size_t bytes = 0;  // Cut: close the connection after this many bytes of the body;
                            // Stall: send this many, then nothing more while the connection lasts;
                            // Extra: send this many bytes more, with no length announced

    // "WHERE=delay:SECONDS", "WHERE=status:CODE", "WHERE=reply:CODE", "WHERE=body:TEXT",
    // "WHERE=cut:BYTES", "WHERE=stall:BYTES" or "WHERE=extra:BYTES". WHERE is a path ("/v") or a
    // host and a path ("gm.a.test/v"); a "*" at its end matches every path that begins with what
    // comes before it. TEXT is everything after "body:", "=" included. Throws
    // std::invalid_argument saying what is wrong.
    static ServerFault Parse(std::string_view text);
    bool Matches(std::string_view requestHost, std::string_view requestPath) const;
};

// What one client may cost the server. Every request is read whole (head and body) before the
// HTTP library parses it, by one reader that waits on all connections at once. A request whose
// head (request line and headers) is larger is answered 431, one that announces a larger body
// 413 before any of the body is read, one whose body has no length (chunked) 411, one whose
// Content-Length is not plain decimal digits, comes twice or whose headers are malformed 400,
// and one that has not come whole within the time-out of its first byte 408; each connection is
// then closed. An idle connection is closed after the time-out (1 second between the requests
// of a connection). At most `waiting` connections wait for a request at once, `waitingPerAddress`
// of them from one client address: a further one from that address is closed at once, and
// beyond `waiting` the one that has waited longest. Whole requests are answered by
// `connections` worker threads, so slow clients hold no thread and cannot starve the rest.
struct ServerLimits {
    std::size_t maxHeadBytes = 32 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;  // reports and account requests are far smaller
    double readTimeoutSeconds = 10;
    int connections = 64;
    int waiting = 4096;  // `tavelo serve` raises its limit of open files to have them
    int waitingPerAddress = 32;
};

class DevServer {
public:
    // Throws std::invalid_argument when the accounts' fixed code is not six digits.
    DevServer(std::string root, engine::Config config, std::vector<ServerFault> faults = {},
              ServerLimits limits = {}, AccountService::Options accounts = {});
    ~DevServer();  // stops
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds `host`:`port` (port 0 picks a free one), serves from a thread of its own and returns
    // the port. Called once. Throws std::system_error with the socket's error when the address
    // cannot be bound (std::errc::address_in_use for a port that another program holds).
    int Start(const std::string& host = "127.0.0.1", int port = 0);
    // Cuts injected delays short, lets the exchanges in progress end, and stops serving.
    void Stop();

    // Hears of every exchange with a service once its answer is out, on the connection's
    // thread (so from several threads at once). Set before Start.
    void OnExchange(std::function<void(const Exchange&)> hook);
    // Answers the GET requests whose path is `prefix` or begins with `prefix` + "/" with
    // `handler` in place of the services: no fault applies to them and OnExchange does not hear
    // of them. Only requests for the server's own address (an IP address or "localhost") reach
    // the handler; under another host name they are answered 404, so that a name which a
    // hostile site points at this machine cannot read them. Called before Start.
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void Mount(const std::string& prefix, Handler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::tools
