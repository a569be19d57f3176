#pragma once
// The operator's page of `tavelo serve`, under "/_tavelo/": what the server holds and what it saw
// in this run, for a person in a browser and, as JSON, for scripts.
//
//   /_tavelo/              the page: every view below as HTML, readable without script; its
//                          script polls the JSON views and updates them in place
//   /_tavelo/page.css, /_tavelo/page.js, /_tavelo/chart.svg (the failure reports over time)
//   /_tavelo/api/releases  the version record and the releases under ROOT/release/
//   /_tavelo/api/requests  the requests of this run, newest first (?after=SEQ: only newer ones),
//                          and the release files fetched, grouped by file
//   /_tavelo/api/reports   the failure reports of ROOT/reports.jsonl, newest first, and their
//                          counts over time by type and domain
//   /_tavelo/api/accounts  how many accounts ROOT/accounts.sqlite3 holds and the latest ones
//   /_tavelo/api/push      the push registrations of ROOT/push.jsonl, newest first
//   /_tavelo/api/faults    the faults injected in this run
//
// Read-only: it answers GET only and opens nothing for writing. Everything that came from
// outside (names, hosts, paths, report fields) is escaped for where it goes, and the page
// allows no script but its own (Content-Security-Policy). It shows no secret: mobile numbers
// and push client ids are masked, and passwords, hashes, tokens, visitor keys, codes and
// e-mail addresses are never read out.
//
// With a token, every answer needs it: the query "?token=" (the page then keeps it in a cookie
// and drops it from the address), that cookie, or "Authorization: Bearer TOKEN". `tavelo serve`
// makes one when it listens on an address other than loopback.
//
// Its files: operator_page.cpp (the requests of this run, the token, what each address answers),
// operator_page_views.cpp (the JSON views), operator_page_html.cpp (the page's HTML),
// operator_page_chart.cpp (the chart) and operator_page_assets.cpp (its style sheet and script).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavelo/config.h"
#include "tools/serve/dev_server.h"

namespace tavelo::tools {

class OperatorPage {
public:
    static constexpr std::string_view kPrefix = "/_tavelo";

    // `faults` are those of the server, shown as they are; `token` empty: no token needed.
    // `config` gives the content's public key, to tell whether releases verify.
    OperatorPage(std::filesystem::path root, engine::Config config, std::vector<ServerFault> faults,
                 std::string token = "");
    ~OperatorPage();
    OperatorPage(const OperatorPage&) = delete;
    OperatorPage& operator=(const OperatorPage&) = delete;

    // Adds an exchange to the requests of this run. Thread-safe.
    void Record(const Exchange& exchange);
    // Answers a GET request under kPrefix. Thread-safe.
    void Handle(const httplib::Request& req, httplib::Response& res) const;

    // Mounts the page on `server` and has it record the server's exchanges. The page must
    // outlive the server's serving: stop or destroy the server first.
    void MountOn(DevServer& server);

    // 32 random hexadecimal digits.
    static std::string NewToken();
    // Whether `token` may be a page token: 16 to 128 letters, digits and "-._~", which travel
    // in an address and a cookie as they are.
    static bool IsToken(std::string_view token);
    // `text` with all but its first and last few characters (a quarter of it at most on each
    // side, at most three in front and two behind) written as "*".
    static std::string Masked(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::tools
