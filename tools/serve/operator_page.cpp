// The operator's page: the requests of this run as they are recorded, who may see the page
// (its token), and what each of its addresses answers.
#include "tools/serve/operator_page.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/text.h"
#include "tools/serve/operator_page_assets.h"
#include "tools/serve/operator_page_internal.h"

namespace tavelo::tools {
namespace fs = std::filesystem;
using page::ChartSvg;
using page::Dump;
using page::Json;

std::string page::Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Release files grouped at most: a client that asks for endless made-up names must not fill the
// memory, so beyond this many files new ones are not grouped.
constexpr std::size_t kDownloadsKept = 10000;

// Every answer of the page: no script, style or image but its own, no framing, no caching, and
// no address of it handed on as a referrer.
constexpr std::pair<const char*, const char*> kPageHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// The release and file of a request for a release file: ".../release/VERSION/android/FILE".
std::optional<std::pair<std::string, std::string>> ReleaseFileOf(std::string_view path) {
    const std::size_t at = path.find("/release/");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::vector<std::string_view> parts = SplitText(path.substr(at + 9), '/');
    if (parts.size() != 3 || parts[1] != "android" || parts[2].empty()) {
        return std::nullopt;
    }
    return std::pair{std::string(parts[0]), std::string(parts[2])};
}

std::string HexOf(const unsigned char* bytes, std::size_t size) {
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += fmt::format("{:02x}", bytes[i]);
    }
    return hex;
}

}  // namespace

OperatorPage::OperatorPage(fs::path root, engine::Config config, std::vector<ServerFault> faults,
                           std::string token)
    : impl_(std::make_unique<Impl>()) {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
    impl_->root = std::move(root);
    impl_->config = std::move(config);
    impl_->faults = std::move(faults);
    impl_->token = std::move(token);
    impl_->health = std::make_unique<ReleaseHealth>(impl_->root / "reports.jsonl");
    impl_->reportLog = std::make_unique<Impl::ReportLog>(impl_->root / "reports.jsonl");
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(impl_->token.data()),
                       impl_->token.size(), nullptr, 0);
    impl_->cookie = "tavelo_page_" + HexOf(digest, 4);
    impl_->started =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

OperatorPage::~OperatorPage() = default;

std::string OperatorPage::NewToken() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return HexOf(bytes, sizeof bytes);
}

bool OperatorPage::IsToken(std::string_view token) {
    return token.size() >= 16 && token.size() <= 128 &&
           std::all_of(token.begin(), token.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("-._~").find(c) != std::string_view::npos;
           });
}

void OperatorPage::Record(const Exchange& exchange) {
    const double time = std::chrono::duration<double>(exchange.time.time_since_epoch()).count();
    std::lock_guard lock(impl_->mutex);
    impl_->requests.push_front({{"seq", ++impl_->total},
                                {"time", std::round(time * 1000) / 1000},
                                {"client", exchange.client},
                                {"method", exchange.method},
                                {"host", exchange.host},
                                {"path", exchange.path},
                                {"status", exchange.status},
                                {"bytes", exchange.bytes},
                                {"ms", std::round(exchange.seconds * 10000) / 10}});
    if (impl_->requests.size() > page::kRequestsKept) {
        impl_->requests.pop_back();
    }
    if (auto file = ReleaseFileOf(exchange.path);
        file && (impl_->downloads.size() < kDownloadsKept || impl_->downloads.contains(*file))) {
        Impl::Download& download = impl_->downloads[*file];
        ++download.requests;
        download.bytes += exchange.bytes;
        download.status = exchange.status;
        download.time = time;
    }
}

void OperatorPage::MountOn(DevServer& server) {
    server.OnExchange([this](const Exchange& exchange) { Record(exchange); });
    server.Mount(std::string(kPrefix),
                 [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

bool OperatorPage::Impl::Allowed(const httplib::Request& req) const {
    if (token.empty()) {
        return true;
    }
    auto matches = [this](std::string_view given) {
        return given.size() == token.size() &&
               sodium_memcmp(given.data(), token.data(), token.size()) == 0;
    };
    if (req.has_param("token") && matches(req.get_param_value("token"))) {
        return true;
    }
    const std::string authorization = req.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ") &&
        matches(std::string_view(authorization).substr(7))) {
        return true;
    }
    const std::string cookies = req.get_header_value("Cookie");
    for (std::string_view pair : SplitText(cookies, ';')) {
        while (pair.starts_with(' ')) {
            pair.remove_prefix(1);
        }
        if (pair.starts_with(cookie + "=") && matches(pair.substr(cookie.size() + 1))) {
            return true;
        }
    }
    return false;
}

void OperatorPage::Handle(const httplib::Request& req, httplib::Response& res) const {
    const Impl& impl = *impl_;
    for (const auto& [name, value] : kPageHeaders) {
        res.set_header(name, value);
    }
    const std::string path = req.path.substr(kPrefix.size());
    const bool api = path.starts_with("/api/");
    if (!impl.Allowed(req)) {
        res.status = 401;
        const std::string text =
            "This page needs the token that tavelo serve printed when it started: open the "
            "address it printed, which ends in ?token=";
        if (api) {
            res.set_content(Dump(Json{{"error", text}}), "application/json");
        } else {
            res.set_content(
                "<!doctype html><meta charset=\"utf-8\"><title>tavelo serve</title>"
                "<p>" +
                    text + "</p>\n",
                "text/html; charset=utf-8");
        }
        return;
    }
    if (path == "/" && req.has_param("token")) {
        // Kept in a cookie instead, so that the address bar and the history do not show it.
        res.set_header("Set-Cookie", impl.cookie + "=" + impl.token +
                                         "; Path=/_tavelo; HttpOnly; SameSite=Strict");
        res.set_redirect(std::string(kPrefix) + "/", 303);
        return;
    }
    // What each address of the page answers.
    using Answer = std::string (*)(const Impl&, const httplib::Request&);
    static const struct {
        std::string_view path;
        const char* type;
        Answer answer;
    } kRoutes[] = {
        {"/", "text/html; charset=utf-8", [](const Impl& i, auto&) { return i.Page(); }},
        {"/page.css", "text/css; charset=utf-8",
         [](const Impl&, auto&) { return std::string(kOperatorPageCss); }},
        {"/page.js", "text/javascript; charset=utf-8",
         [](const Impl&, auto&) { return std::string(kOperatorPageJs); }},
        // Its own icon, or the browser asks the services for "/favicon.ico".
        {"/icon.svg", "image/svg+xml",
         [](const Impl&, auto&) { return std::string(kOperatorPageIcon); }},
        {"/chart.svg", "image/svg+xml",
         [](const Impl& i, auto&) { return ChartSvg(i.Reports()["chart"]); }},
        {"/api/releases", "application/json",
         [](const Impl& i, auto&) { return Dump(i.Releases()); }},
        {"/api/requests", "application/json",
         [](const Impl& i, const httplib::Request& r) {
             std::uint64_t after = 0;
             const std::string text = r.get_param_value("after");
             std::from_chars(text.data(), text.data() + text.size(), after);
             return Dump(i.Requests(after));
         }},
        {"/api/reports", "application/json",
         [](const Impl& i, auto&) { return Dump(i.Reports()); }},
        {"/api/accounts", "application/json",
         [](const Impl& i, auto&) { return Dump(i.Accounts()); }},
        {"/api/push", "application/json", [](const Impl& i, auto&) { return Dump(i.Push()); }},
        {"/api/faults", "application/json", [](const Impl& i, auto&) { return Dump(i.Faults()); }},
    };
    try {
        if (path.empty()) {
            res.set_redirect(std::string(kPrefix) + "/", 301);
            return;
        }
        for (const auto& route : kRoutes) {
            if (route.path == path) {
                res.set_content(route.answer(impl, req), route.type);
                return;
            }
        }
        res.status = 404;
        res.set_content(api ? Dump(Json{{"error", "no such view"}}) : "no such page\n",
                        api ? "application/json" : "text/plain");
    } catch (const std::exception& e) {
        res.status = 500;
        res.set_content(Dump(Json{{"error", e.what()}}), "application/json");
    }
}

}  // namespace tavelo::tools
