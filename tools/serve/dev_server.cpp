#include "tools/serve/dev_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.h"
#include "common/utility.h"
#include "engine/escape.h"
#include "engine/log.h"
#include "launcher/asset_bundle_info.h"
#include "tavelo/files.h"
#include "tools/content/served_tree.h"
#include "tools/serve/form_fields.h"
#include "tools/serve/guarded_server.h"
#include "tools/serve/rate_limiter.h"

namespace tavelo::tools {
namespace fs = std::filesystem;
// Ordered, so that records and reports keep the member order they were written in.
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kReportFields[] = {"uri", "code", "channel", "version", "time"};
constexpr std::size_t kChunkSize = 64 * 1024;

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The host of a Host header or of a URL's authority: "gm.a.test:8080" gives "gm.a.test",
// "[::1]:80" gives "::1".
std::string HostOf(std::string_view authority) {
    if (!authority.empty() && authority.front() == '[') {
        return Lower(authority.substr(1, authority.find(']') - 1));
    }
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos &&
        authority.find(':', colon + 1) == std::string_view::npos) {
        authority = authority.substr(0, colon);
    }
    return Lower(authority);
}

struct UrlParts {
    std::string host;
    std::string path;  // without the query and without a trailing "/"
};

std::optional<UrlParts> SplitUrl(std::string_view url) {
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::size_t slash = rest.find('/');
    UrlParts parts{HostOf(rest.substr(0, slash)),
                   slash == std::string_view::npos ? "" : std::string(rest.substr(slash))};
    while (!parts.path.empty() && parts.path.back() == '/') {
        parts.path.pop_back();
    }
    return parts;
}

bool IsOwnAddress(const std::string& host) {
    unsigned char buffer[16];
    return host == "localhost" || inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// What a route answers: a text, or a file streamed from disk.
struct Answer {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::string file;
    int retryAfterSeconds = 0;  // sent as Retry-After when set
};

Answer Text(int status, std::string body) {
    return {status, "text/plain", std::move(body) + "\n", ""};
}

// What a release file's bytes are, for a client that resumes a download: a strong entity tag
// from its size and modification time in nanoseconds, and that time as an HTTP date.
struct FileValidators {
    std::string etag;
    std::string lastModified;
};

std::optional<FileValidators> ValidatorsOf(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1'000'000'000ULL +
                      static_cast<unsigned long long>(info.st_mtim.tv_nsec));
    std::tm utc{};
    gmtime_r(&info.st_mtim.tv_sec, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return FileValidators{tag, date};
}

// The part of a body of `size` bytes that a request's single Range asks for, as the first
// byte and the length; nothing when the whole body goes: no Range, one that does not parse or
// asks for several parts (which a server may ignore), or an If-Range that names other bytes.
// A length of 0 means the range lies past the end (416).
std::optional<std::pair<std::size_t, std::size_t>> RangeOf(const httplib::Request& req,
                                                           std::size_t size,
                                                           const FileValidators& validators) {
    const std::string range = req.get_header_value("Range");
    if (!range.starts_with("bytes=") || range.find(',') != std::string::npos) {
        return std::nullopt;
    }
    if (req.has_header("If-Range")) {
        const std::string ifRange = req.get_header_value("If-Range");
        if (ifRange != validators.etag && ifRange != validators.lastModified) {
            return std::nullopt;
        }
    }
    const std::string_view spec = std::string_view(range).substr(6);
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    auto number = [](std::string_view text, std::size_t& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    std::size_t first = 0;
    std::size_t last = 0;
    const std::string_view from = spec.substr(0, dash);
    const std::string_view to = spec.substr(dash + 1);
    if (from.empty()) {  // the last `to` bytes
        if (!number(to, last)) {
            return std::nullopt;
        }
        return std::pair{size - std::min(size, last), std::min(size, last)};
    }
    if (!number(from, first) || (!to.empty() && (!number(to, last) || last < first))) {
        return std::nullopt;
    }
    if (first >= size) {
        return std::pair{size, std::size_t{0}};
    }
    const std::size_t end = to.empty() ? size - 1 : std::min(last, size - 1);
    return std::pair{first, end - first + 1};
}

// Requests to the services that flush a file for each (push registrations, failure reports)
// answered at once, so that however many come, most of the workers stay free for content.
// Account requests need no such bound: those that wait for a hash are bounded by the hashing
// queue, the others are quick.
constexpr int kServiceRequestsAtOnce = 16;

// One of the kServiceRequestsAtOnce places, held for the request's life; false when none was
// free.
class ServiceSlot {
public:
    explicit ServiceSlot(std::atomic<int>& count)
        : count_(count), taken_(++count <= kServiceRequestsAtOnce) {}
    ~ServiceSlot() { --count_; }
    ServiceSlot(const ServiceSlot&) = delete;
    ServiceSlot& operator=(const ServiceSlot&) = delete;
    explicit operator bool() const { return taken_; }

private:
    std::atomic<int>& count_;
    bool taken_;
};

Answer Busy() {
    Answer busy = Text(503, "the server is busy: try again in a second");
    busy.retryAfterSeconds = 1;
    return busy;
}

// A reply of the account service. Its storage failing is the server's fault, not the client's;
// a full hashing queue asks the client to come back in a second.
Answer AccountAnswer(const std::function<std::string()>& serve) {
    try {
        return {200, "application/json", serve(), ""};
    } catch (const AccountService::Busy&) {
        return Busy();
    } catch (const std::runtime_error& e) {
        engine::Log::Error("dev server: " + std::string(e.what()));
        return Text(500, "the account service failed: see the server's log");
    }
}

}  // namespace

ServerFault ServerFault::Parse(std::string_view text) {
    const std::string usage =
        "a fault is WHERE=delay:SECONDS, WHERE=status:CODE, WHERE=reply:CODE, WHERE=body:TEXT, "
        "WHERE=cut:BYTES, WHERE=stall:BYTES or WHERE=extra:BYTES, not \"" +
        std::string(text) + "\"";
    // The first "=", since a body's text may hold more of them.
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw std::invalid_argument(usage);
    }
    std::string_view where = text.substr(0, eq);
    std::string_view what = text.substr(eq + 1);
    ServerFault fault;
    std::size_t slash = where.find('/');
    if (slash == std::string_view::npos) {
        throw std::invalid_argument(
            "the place of a fault is a path (\"/v\") or a host and a path "
            "(\"gm.a.test/v\"), not \"" +
            std::string(where) + "\"");
    }
    fault.host = Lower(where.substr(0, slash));
    fault.path = std::string(where.substr(slash));
    if (fault.path.back() == '*') {
        fault.prefix = true;
        fault.path.pop_back();
    }

    std::size_t colon = what.find(':');
    std::string_view kind = what.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : what.substr(colon + 1);
    const char* end = value.data() + value.size();
    auto whole = [&](auto& number) {
        auto [p, ec] = std::from_chars(value.data(), end, number);
        return ec == std::errc() && p == end;
    };
    bool ok = false;
    if (kind == "delay") {
        fault.kind = Kind::Delay;
        ok = whole(fault.seconds) && std::isfinite(fault.seconds) && fault.seconds >= 0;
    } else if (kind == "status" || kind == "reply") {
        fault.kind = kind == "status" ? Kind::Status : Kind::Reply;
        ok = whole(fault.status) && fault.status >= 100 && fault.status <= 599;
    } else if (kind == "body") {
        fault.kind = Kind::Body;
        fault.body = std::string(value);
        ok = colon != std::string_view::npos;
    } else if (kind == "cut" || kind == "stall" || kind == "extra") {
        fault.kind = kind == "cut" ? Kind::Cut : kind == "stall" ? Kind::Stall : Kind::Extra;
        // Read in 64 bits: a count past what size_t holds (32-bit ARM) is as good as endless.
        std::uint64_t bytes = 0;
        ok = whole(bytes);
        fault.bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX));
    }
    if (!ok) {
        throw std::invalid_argument(usage);
    }
    return fault;
}

bool ServerFault::Matches(std::string_view requestHost, std::string_view requestPath) const {
    if (!host.empty() && host != requestHost) {
        return false;
    }
    return prefix ? requestPath.starts_with(path) : requestPath == path;
}

// What the server knows of the exchange that this connection's thread is answering: the
// handler marks its start, the body's writer counts what it sends, and the library's logger,
// called on the same thread once the answer is out, hands it on.
struct ExchangeInProgress {
    std::chrono::system_clock::time_point time;
    std::chrono::steady_clock::time_point start;
    std::uint64_t streamed = 0;
    bool streaming = false;
    bool mounted = false;  // answered by a mounted handler, not by a service
};
thread_local ExchangeInProgress tExchange;

struct DevServer::Impl {
    fs::path root;
    engine::Config config;
    std::vector<ServerFault> faults;
    std::optional<UrlParts> reportUrl;
    ServerLimits limits;

    GuardedServer server{limits};
    std::thread thread;
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::mutex linesMutex;   // reports.jsonl and push.jsonl
    std::mutex servedMutex;  // the served tree, brought up to date as it is asked for
    // Push registrations are one per device and login: a client sending more is flooding.
    RateLimiter pushesPerAddress{20, std::chrono::minutes(1)};
    std::unique_ptr<AccountService> accounts;
    std::atomic<int> serviceRequests = 0;  // see ServiceSlot
    std::optional<UrlParts> inprocessUrl;
    std::optional<UrlParts> testAddress;
    std::function<void(const Exchange&)> onExchange;

    // How the faults shape a body on the wire.
    struct BodyFaults {
        std::optional<std::size_t> cut;
        std::optional<std::size_t> stall;
        std::optional<std::size_t> extra;
    };

    void Handle(const httplib::Request& req, httplib::Response& res);
    void Stream(httplib::Response& res, const std::string& contentType, std::size_t size,
                std::function<std::string(std::size_t, std::size_t)> read, BodyFaults shape);
    Answer Route(const std::string& host, const httplib::Request& req);
    Answer VersionRecord(const httplib::Request& req);
    Answer ReleaseFile(std::string_view path);
    Answer DomainList(std::string_view path);
    Answer TakeReport(const httplib::Request& req);
    Answer Account(std::string_view path, const httplib::Request& req);
    Answer SavePush(const httplib::Request& req);
    Answer AppendLine(const std::string& file, const Json& record);

    std::optional<Json> LoadRecord(std::string* problem) const;
    std::set<std::string> Domains() const;
    std::optional<std::string> PlainList(std::string_view path) const;
    std::optional<std::string> Served(std::string_view path, std::string* problem);
    void Wait(double seconds);
};

void DevServer::Impl::Wait(double seconds) {
    std::unique_lock lock(stopMutex);
    stopSignal.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
}

void DevServer::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
    // The HTTP library would cut any answer to a parsed Range on its own, error pages and
    // texts included, and keep their status; release files answer ranges here instead. The
    // request is the library's own, handed to handlers as const.
    const_cast<httplib::Request&>(req).ranges.clear();
    tExchange = {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    const std::string host = HostOf(req.get_header_value("Host"));
    std::optional<int> reply;
    std::optional<std::string> body;
    BodyFaults shape;
    for (const ServerFault& fault : faults) {
        if (!fault.Matches(host, req.path)) {
            continue;
        }
        switch (fault.kind) {
            case ServerFault::Kind::Delay:
                Wait(fault.seconds);
                break;
            case ServerFault::Kind::Status:
                res.status = fault.status;
                return;
            case ServerFault::Kind::Reply:
                reply = fault.status;
                break;
            case ServerFault::Kind::Body:
                body = fault.body;
                break;
            case ServerFault::Kind::Cut:
                shape.cut = fault.bytes;
                break;
            case ServerFault::Kind::Stall:
                shape.stall = fault.bytes;
                break;
            case ServerFault::Kind::Extra:
                shape.extra = fault.bytes;
                break;
        }
    }

    Answer answer = body ? Answer{200, "text/plain", std::move(*body), ""} : Route(host, req);
    res.status = reply.value_or(answer.status);
    if (answer.retryAfterSeconds > 0) {
        res.set_header("Retry-After", std::to_string(answer.retryAfterSeconds));
    }
    std::size_t size = answer.body.size();
    std::function<std::string(std::size_t, std::size_t)> read;
    if (!answer.file.empty()) {
        auto in = std::make_shared<std::ifstream>(answer.file, std::ios::binary);
        std::error_code ec;
        size = static_cast<std::size_t>(fs::file_size(answer.file, ec));
        const std::optional<FileValidators> validators = ValidatorsOf(answer.file);
        if (!*in || ec || !validators) {
            res.status = 500;
            res.set_content("cannot read the file\n", "text/plain");
            return;
        }
        res.set_header("ETag", validators->etag);
        res.set_header("Last-Modified", validators->lastModified);
        res.set_header("Accept-Ranges", "bytes");
        std::size_t first = 0;
        if (const auto range = RangeOf(req, size, *validators); range && res.status == 200) {
            if (range->second == 0) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            res.status = 206;
            first = range->first;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(first + range->second - 1) + "/" +
                                                std::to_string(size));
            size = range->second;
        }
        read = [in, first](std::size_t offset, std::size_t length) {
            std::string chunk(length, '\0');
            in->clear();
            in->seekg(static_cast<std::streamoff>(first + offset));
            in->read(chunk.data(), static_cast<std::streamsize>(length));
            chunk.resize(static_cast<std::size_t>(in->gcount()));
            return chunk;
        };
    } else if (shape.cut || shape.stall || shape.extra) {
        auto text = std::make_shared<std::string>(std::move(answer.body));
        read = [text](std::size_t offset, std::size_t length) {
            return text->substr(offset, length);
        };
    } else {
        res.set_content(answer.body, answer.contentType);
        return;
    }
    Stream(res, answer.contentType, size, std::move(read), shape);
}

// Streams `size` bytes read by `read` (offset, length). With a cut the connection closes once
// that many bytes are out, so that the client sees a transfer that ends early; with a stall it
// stays open without another byte until the client leaves or the server stops; extra bytes
// follow the body in chunks, no length announced, so only counting tells the client it is long.
void DevServer::Impl::Stream(httplib::Response& res, const std::string& contentType,
                             std::size_t size,
                             std::function<std::string(std::size_t, std::size_t)> read,
                             BodyFaults shape) {
    std::size_t limit = std::min(shape.cut.value_or(SIZE_MAX), shape.stall.value_or(SIZE_MAX));
    tExchange.streaming = true;
    auto piece = [this, read = std::move(read), size, limit, shape](std::size_t offset,
                                                                    httplib::DataSink& sink) {
        if (offset >= limit) {
            std::unique_lock lock(stopMutex);
            while (shape.stall && !stopping && sink.is_writable()) {
                stopSignal.wait_for(lock, std::chrono::milliseconds(100));
            }
            return false;
        }
        std::string chunk;
        std::size_t length = std::min(kChunkSize, limit - offset);
        if (offset < size) {
            chunk = read(offset, std::min(length, size - offset));
        } else if (offset - size < shape.extra.value_or(0)) {
            chunk.assign(std::min(length, size + *shape.extra - offset), 'x');
        } else {
            sink.done();
            return true;
        }
        if (chunk.empty() || !sink.write(chunk.data(), chunk.size())) {
            return false;
        }
        tExchange.streamed += chunk.size();
        return true;
    };
    if (shape.extra) {
        res.set_chunked_content_provider(
            contentType,
            [piece](std::size_t offset, httplib::DataSink& sink) { return piece(offset, sink); });
    } else {
        res.set_content_provider(size, contentType,
                                 [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return piece(offset, sink);
                                 });
    }
}

Answer DevServer::Impl::Route(const std::string& host, const httplib::Request& req) {
    if (reportUrl && host == reportUrl->host &&
        req.path == (reportUrl->path.empty() ? "/" : reportUrl->path)) {
        if (req.method != "POST") {
            return Text(405, "failure reports are POSTed");
        }
        const ServiceSlot slot(serviceRequests);
        return slot ? TakeReport(req) : Busy();
    }

    if (inprocessUrl && host == inprocessUrl->host && req.path == inprocessUrl->path) {
        if (req.method != "POST") {
            return Text(405, "the in-process entry takes POSTed forms");
        }
        return AccountAnswer([&] { return accounts->Platform(req.body, req.remote_addr); });
    }
    if (testAddress && host == testAddress->host && req.path.starts_with(testAddress->path + "/")) {
        return Account(std::string_view(req.path).substr(testAddress->path.size()), req);
    }

    std::set<std::string> domains = Domains();
    auto isServiceHost = [&](std::string_view label) {
        return host.starts_with(label) && domains.contains(host.substr(label.size()));
    };
    if (isServiceHost("nuva.")) {
        return Account(req.path, req);
    }
    if (isServiceHost("nuva-card.") || isServiceHost("nuva-card-test.")) {
        if (req.path != "/push/save") {
            return Text(404, "the kit's service answers /push/save only");
        }
        if (req.method != "POST") {
            return Text(405, "push registrations are POSTed");
        }
        const ServiceSlot slot(serviceRequests);
        return slot ? SavePush(req) : Busy();
    }
    if (isServiceHost("gm.")) {
        // "/cl", "/n", "/gn" and "/f" belong to the game logic's services, not served here.
        return req.path == "/v" ? VersionRecord(req) : Text(404, "no such version service path");
    }
    if (isServiceHost("update.") || IsOwnAddress(host)) {
        return ReleaseFile(req.path);
    }
    std::string problem;
    if (std::optional<Json> record = LoadRecord(&problem)) {
        const Json& settings = record->value("domains", Json::object());
        for (const char* member : {"clientResource", "clientResource1"}) {
            if (!settings.is_object() || !settings.contains(member) ||
                !settings[member].is_string()) {
                continue;
            }
            std::optional<UrlParts> contentRoot = SplitUrl(settings[member].get<std::string>());
            if (contentRoot && contentRoot->host == host &&
                req.path.starts_with(contentRoot->path + "/")) {
                return ReleaseFile(std::string_view(req.path).substr(contentRoot->path.size()));
            }
        }
    }
    if (host == Lower(config.domains.list_host) || host == Lower(config.domains.fallback_host)) {
        return DomainList(req.path);
    }
    return Text(404, "no service answers for the host \"" + host + "\"");
}

std::optional<Json> DevServer::Impl::LoadRecord(std::string* problem) const {
    std::optional<std::string> text = engine::Files::ReadAll((root / "version.json").string());
    if (!text) {
        *problem = "no version record: write " + (root / "version.json").string();
        return std::nullopt;
    }
    try {
        Json record = Json::parse(*text);
        if (record.is_object()) {
            return record;
        }
        *problem = (root / "version.json").string() + " must hold one JSON object";
    } catch (const Json::parse_error& e) {
        *problem = (root / "version.json").string() + " is not JSON: " + e.what();
    }
    return std::nullopt;
}

// The file of the served tree for `path`, brought up to date with its source: the server reads
// the bytes that a static host of the tree serves.
std::optional<std::string> DevServer::Impl::Served(std::string_view path, std::string* problem) {
    std::lock_guard lock(servedMutex);
    try {
        return RefreshServedFile(root.string(), path, config.keys.server_values);
    } catch (const std::exception& e) {
        *problem = e.what();
        return std::nullopt;
    }
}

Answer DevServer::Impl::VersionRecord(const httplib::Request& req) {
    if (!req.has_param("channel") || !req.has_param("version")) {
        return Text(400, "the version request needs the query keys channel and version");
    }
    std::string problem = "no version record: write " + (root / "version.json").string();
    const std::optional<std::string> file = Served(kRecordPath, &problem);
    const std::optional<std::string> record = file ? engine::Files::ReadAll(*file) : std::nullopt;
    if (!record) {
        engine::Log::Warning("dev server: " + problem);
        return Text(500, problem);
    }
    return {200, "application/json", *record, ""};
}

Answer DevServer::Impl::ReleaseFile(std::string_view path) {
    constexpr std::string_view kRelease = "/release/";
    if (!path.starts_with(kRelease)) {
        return Text(404, "content lies under /release/");
    }
    std::string problem = "no such file";
    const std::optional<std::string> file = Served(path, &problem);
    if (!file) {
        return Text(404, problem);
    }
    return {200, "application/octet-stream", "", *file};
}

std::optional<std::string> DevServer::Impl::PlainList(std::string_view path) const {
    std::optional<std::string> text = engine::Files::ReadAll((root / path.substr(1)).string());
    while (text && !text->empty() && (text->back() == '\n' || text->back() == '\r')) {
        text->pop_back();
    }
    return text;
}

Answer DevServer::Impl::DomainList(std::string_view path) {
    if (std::find(std::begin(kDomainListPaths), std::end(kDomainListPaths), path) ==
        std::end(kDomainListPaths)) {
        return Text(404, "no such domain list");
    }
    std::string problem = "no domain list: write " + (root / path.substr(1)).string();
    const std::optional<std::string> file = Served(path, &problem);
    const std::optional<std::string> list = file ? engine::Files::ReadAll(*file) : std::nullopt;
    if (!list) {
        return Text(404, problem);
    }
    return {200, "text/plain", *list, ""};
}

std::set<std::string> DevServer::Impl::Domains() const {
    std::set<std::string> domains;
    for (const auto* list : {&config.domains.primary, &config.domains.overseas}) {
        for (const std::string& domain : *list) {
            domains.insert(Lower(domain));
        }
    }
    for (std::string_view path : kDomainListPaths) {
        if (std::optional<std::string> list = PlainList(path)) {
            for (std::string_view domain : SplitText(*list, ';')) {
                if (!domain.empty()) {
                    domains.insert(Lower(domain));
                }
            }
        }
    }
    return domains;
}

Answer DevServer::Impl::TakeReport(const httplib::Request& req) {
    const std::vector<FormField> fields = FormFields(req.body);
    std::string signedText;
    for (std::string_view name : kReportFields) {
        const std::string* value = FindField(fields, name);
        if (value == nullptr) {
            return Text(
                400,
                "a failure report needs the fields uri, code, channel, version, time and sign");
        }
        signedText += *value;
    }
    const std::string* sign = FindField(fields, "sign");
    if (sign == nullptr) {
        return Text(400,
                    "a failure report needs the fields uri, code, channel, version, time and sign");
    }
    if (*sign != Lower(qx::Utility::MD5Str(signedText + config.keys.report_token))) {
        engine::Log::Warning("dev server: refused a failure report with a bad signature");
        return Text(403, "bad signature");
    }

    Json report = Json::object();
    for (const auto& [key, value] : fields) {
        if (!report.contains(key)) {
            report[key] = value;
        }
    }
    return AppendLine("reports.jsonl", report);
}

// The account server's web service: `path` is the request's path within the service.
Answer DevServer::Impl::Account(std::string_view path, const httplib::Request& req) {
    if (path == "/get_ip") {
        return AccountAnswer([&] { return accounts->GetIp(req.remote_addr); });
    }
    if (path != "/set_questions" && path != "/get_answer") {
        return Text(404, "no such account service path");
    }
    if (req.method != "POST") {
        return Text(405, "the security questions are POSTed");
    }
    return AccountAnswer([&] {
        return path == "/set_questions" ? accounts->SetQuestions(req.body, req.remote_addr)
                                        : accounts->GetAnswer(req.body, req.remote_addr);
    });
}

Answer DevServer::Impl::SavePush(const httplib::Request& req) {
    const std::vector<FormField> fields = FormFields(req.body);
    const std::string* uid = FindField(fields, "uid");
    const std::string* clientId = FindField(fields, "clientId");
    // Push ids are short tokens; anything longer is not one.
    constexpr std::size_t kMaxId = 256;
    if (uid == nullptr || clientId == nullptr || uid->empty() || clientId->empty() ||
        uid->size() > kMaxId || clientId->size() > kMaxId) {
        return Text(400,
                    "a push registration needs the fields uid and clientId (each 1 to 256 "
                    "bytes)");
    }
    if (!pushesPerAddress.Take(req.remote_addr, std::chrono::steady_clock::now())) {
        Answer refused = Text(429, "too many push registrations from this address: wait a minute");
        refused.retryAfterSeconds = 60;
        return refused;
    }
    return AppendLine("push.jsonl", Json{{"uid", *uid}, {"clientId", *clientId}});
}

// Appends `record` as one line to ROOT/`file`, durably, so that a test or a developer can read
// what the server accepted; the file is its owner's alone, as what clients send may be private.
Answer DevServer::Impl::AppendLine(const std::string& file, const Json& record) {
    std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const std::string path = (root / file).string();
    std::lock_guard lock(linesMutex);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                   ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                   ::fsync(fd) == 0;
    int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        engine::Log::Error("dev server: cannot append to " + path + ": " + std::strerror(error));
        return Text(500, "cannot store it");
    }
    return Text(200, "ok");
}

DevServer::DevServer(std::string root, engine::Config config, std::vector<ServerFault> faults,
                     ServerLimits limits, AccountService::Options accounts)
    : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->root = std::move(root);
    impl_->accounts = std::make_unique<AccountService>((impl_->root / "accounts.sqlite3").string(),
                                                       config.sdk, std::move(accounts));
    impl_->reportUrl = SplitUrl(config.report.url);
    impl_->inprocessUrl = SplitUrl(config.sdk.inprocess_url + "plat");
    impl_->testAddress = SplitUrl(config.sdk.test_address);
    impl_->config = std::move(config);
    impl_->faults = std::move(faults);
}

DevServer::~DevServer() { Stop(); }

int DevServer::Start(const std::string& host, int port) {
    Impl& impl = *impl_;
    auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.Handle(req, res);
    };
    impl.server.Get(".*", handler);
    impl.server.Post(".*", handler);
    impl.server.set_logger([&impl](const httplib::Request& req, const httplib::Response& res) {
        const ExchangeInProgress done = std::exchange(tExchange, {});
        if (done.mounted) {
            return;
        }
        const std::string requestHost = HostOf(req.get_header_value("Host"));
        engine::Log::Info("dev server: " + req.method + " " + requestHost + req.path + " " +
                          std::to_string(res.status));
        if (!impl.onExchange) {
            return;
        }
        // A request that no handler took (an unknown method, a malformed line) starts here.
        const bool handled = done.start != std::chrono::steady_clock::time_point{};
        impl.onExchange(
            {handled ? done.time : std::chrono::system_clock::now(), req.remote_addr, req.method,
             requestHost, req.path, res.status, done.streaming ? done.streamed : res.body.size(),
             handled ? std::chrono::duration<double>(std::chrono::steady_clock::now() - done.start)
                           .count()
                     : 0.0});
    });
    int bound = port == 0 ? impl.server.bind_to_any_port(host)
                          : (impl.server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "cannot listen on " + host + " port " + std::to_string(port));
    }
    impl.server.Begin();
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // Until the loop runs, a stop would be lost and the join would wait for ever.
    while (!impl.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bound;
}

void DevServer::OnExchange(std::function<void(const Exchange&)> hook) {
    impl_->onExchange = std::move(hook);
}

void DevServer::Mount(const std::string& prefix, Handler handler) {
    std::string pattern;
    for (char c : prefix) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) {
            pattern += '\\';
        }
        pattern += c;
    }
    // Registered before Start adds the services' catch-all, so it is matched first.
    impl_->server.Get(pattern + "(/.*)?", [handler = std::move(handler)](
                                              const httplib::Request& req, httplib::Response& res) {
        tExchange = {};
        tExchange.mounted = true;
        if (!IsOwnAddress(HostOf(req.get_header_value("Host")))) {
            res.status = 404;
            res.set_content(
                "this is answered on the server's own address only (its IP "
                "address or localhost), not under a service's host name\n",
                "text/plain");
            return;
        }
        handler(req, res);
    });
}

void DevServer::Stop() {
    {
        std::lock_guard lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopSignal.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_->server.Shut();
}

}  // namespace tavelo::tools
