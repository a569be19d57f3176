// GuardedServer: the reader's wait on every connection for a whole request, the checks of a
// request's head, and the workers that answer whole requests.
#include "tools/serve/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/log.h"

namespace tavelo::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Requests on one connection before it is closed, and how long an idle one stays open, so
// that stopping does not wait on a client's keep-alive.
constexpr int kRequestsPerConnection = 100;
constexpr double kKeepAliveSeconds = 1;
// How long a connection waits for its request before a newer one may take its place.
constexpr auto kPatience = std::chrono::seconds(1);

Clock::time_point After(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool SameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct Refusal {
    int status;
    const char* reason;
};
constexpr Refusal kBadRequest{400, "Bad Request"};
constexpr Refusal kTimedOut{408, "Request Timeout"};
constexpr Refusal kNoLength{411, "Length Required"};
constexpr Refusal kBodyTooLarge{413, "Payload Too Large"};
constexpr Refusal kHeadTooLarge{431, "Request Header Fields Too Large"};

// What a request's head (without its final empty line) says: refused, or whole once `body`
// bytes have followed it. Every header is read as strictly as the standard allows, so that
// the HTTP library, which reads it after this, cannot read a length or a header this did not:
// a Content-Length is plain decimal digits and comes once, a header name is a token directly
// before its colon, and no header is folded over lines.
struct HeadCheck {
    std::optional<Refusal> refusal;
    std::size_t body = 0;
    // Where the "Expect: 100-continue" line lies in the head, with its line break: the reader
    // answers it, so the library must not see it again.
    std::optional<std::pair<std::size_t, std::size_t>> expect;
};

HeadCheck CheckHead(std::string_view head, std::size_t maxBody) {
    HeadCheck check;
    bool haveLength = false;
    std::size_t start = head.find("\r\n");
    if (start == std::string_view::npos) {
        return check;  // a request line alone
    }
    start += 2;
    if (head.substr(0, start).find_first_of("\r\n") != start - 2) {
        check.refusal = kBadRequest;
        return check;
    }
    while (start <= head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        const std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (line.find_first_of("\r\n") != std::string_view::npos || colon == 0 ||
            colon == std::string_view::npos ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                         IsTokenChar)) {
            check.refusal = kBadRequest;
            return check;
        }
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        if (SameLetters(name, "transfer-encoding")) {
            check.refusal = kNoLength;
            return check;
        }
        if (SameLetters(name, "content-length")) {
            std::uint64_t length = 0;
            const auto [at, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            const bool digits =
                !value.empty() && std::all_of(value.begin(), value.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
            if (haveLength || !digits) {
                check.refusal = kBadRequest;
                return check;
            }
            if (error != std::errc() || length > maxBody) {
                check.refusal = kBodyTooLarge;
                return check;
            }
            haveLength = true;
            check.body = static_cast<std::size_t>(length);
        }
        if (SameLetters(name, "expect") && SameLetters(value, "100-continue")) {
            check.expect = std::pair{start, end + 2 - start};
        }
        start = end + 2;
    }
    return check;
}

// One request's bytes for the HTTP library: the whole request as the reader received it, then
// the socket, each wait for it bounded by the read time-out.
class GuardedConnection : public httplib::Stream {
public:
    GuardedConnection(int sock, const ServerLimits& limits, std::function<bool()> stopping,
                      std::string received)
        : sock_(sock),
          limits_(limits),
          stopping_(std::move(stopping)),
          buffer_(std::move(received)) {}

    // What came after the request the library read: the beginning of the next one.
    std::string Rest() const { return buffer_.substr(pos_); }

    bool is_readable() const override {
        return pos_ < buffer_.size() || WaitFor(POLLIN, limits_.readTimeoutSeconds);
    }
    bool is_writable() const override { return WaitFor(POLLOUT, limits_.readTimeoutSeconds); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (pos_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - pos_);
            std::memcpy(ptr, buffer_.data() + pos_, n);
            pos_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!WaitFor(POLLIN, limits_.readTimeoutSeconds)) {
            return -1;
        }
        return ::recv(sock_, ptr, size, 0);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    int socket() const override { return sock_; }

    template <typename Query>
    static void AddressOf(int sock, Query query, std::string& ip, int& port) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        ip.clear();
        port = 0;
        if (query(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (address.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

private:
    template <typename Query>
    void Address(Query query, std::string& ip, int& port) const {
        AddressOf(sock_, query, ip, port);
    }

    // Waits in short slices, so that a stopping server does not wait on its slowest client.
    bool WaitFor(short events, double seconds) const {
        const auto deadline = After(seconds);
        while (!stopping_()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{sock_, events, 0};
            const int n =
                ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (n > 0) {
                return true;
            }
            if (n < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }

    int sock_;
    const ServerLimits& limits_;
    std::function<bool()> stopping_;
    std::string buffer_;  // bytes received and not yet read by the library
    std::size_t pos_ = 0;
};

// The library's accept loop hands each connection to a task queue: this one passes it on at
// once, to the reader.
class HandOff : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

void SetBlocking(int sock, bool blocking) {
    const int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void Close(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace

// The connections that wait for a request, the requests that have come whole, and the threads
// that move them along.
struct GuardedServer::Reader {
    struct Waiting {
        int sock = -1;
        std::string address;
        std::string received;
        int served = 0;           // requests answered on the connection before
        Clock::time_point since;  // when it began to wait
        Clock::time_point deadline;
        bool begun = false;                // a byte of the request has come
        bool continued = false;            // "100 Continue" sent
        std::optional<std::size_t> whole;  // the request's size, once its head is read
    };

    Reader(GuardedServer& owner, const ServerLimits& given)
        : server(owner), limits(given), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot make an eventfd");
        }
        thread = std::thread([this] { Run(); });
        for (int i = 0; i < limits.connections; ++i) {
            workers.emplace_back([this] { Work(); });
        }
    }
    ~Reader() { Stop(); }

    // From any thread: `sock` waits for its next request, `received` being its first bytes.
    void Add(int sock, std::string received, int served) {
        Waiting waiting;
        waiting.sock = sock;
        int port = 0;
        GuardedConnection::AddressOf(sock, ::getpeername, waiting.address, port);
        waiting.received = std::move(received);
        waiting.served = served;
        waiting.begun = !waiting.received.empty();
        waiting.since = Clock::now();
        waiting.deadline =
            After(waiting.begun || served == 0 ? limits.readTimeoutSeconds : kKeepAliveSeconds);
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                Close(sock);
                return;
            }
            incoming.push_back(std::move(waiting));
        }
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            stopping = true;
        }
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
        ready.notify_all();
        thread.join();
        for (std::thread& worker : workers) {
            worker.join();
        }
        for (Waiting& waiting : incoming) {
            Close(waiting.sock);
        }
        for (Waiting& waiting : whole) {
            Close(waiting.sock);
        }
        ::close(wake);
    }

    void Run();
    void Work();
    void Take(std::vector<Waiting>& waiting);
    // Reads what the client sent and moves the request along: false once it left the wait.
    bool Receive(Waiting& waiting);
    bool Progress(Waiting& waiting);
    void Refuse(Waiting& waiting, Refusal refusal);

    GuardedServer& server;
    const ServerLimits& limits;
    int wake;
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<Waiting> incoming;  // handed in, not yet waited on
    std::deque<Waiting> whole;      // whole requests for the workers
    bool stopping = false;
    std::unordered_map<std::string, int> perAddress;  // the reader's own
    std::size_t refusedForRoom = 0;                   // since the last log line of them
    std::thread thread;
    std::vector<std::thread> workers;
};

// The new connections join the wait. Beyond its address's share, or beyond the wait's room, the
// connection that has waited longest (of that address, or of all) makes room, if it has waited
// a while: most likely an idle one, or one that sends its request slowly. Connections that have
// only just come are not thrown out for others that came with them; the new one is closed
// instead.
void GuardedServer::Reader::Take(std::vector<Waiting>& waiting) {
    std::vector<Waiting> added;
    {
        std::lock_guard lock(mutex);
        added.swap(incoming);
    }
    const auto patient = Clock::now() - kPatience;
    // Makes room by closing the longest waiting connection that `which` picks; false when none
    // has waited long enough.
    auto makeRoom = [&](auto which) {
        const auto oldest = std::find_if(waiting.begin(), waiting.end(), which);
        if (oldest == waiting.end() || oldest->since > patient) {
            return false;
        }
        Close(oldest->sock);
        --perAddress[oldest->address];
        waiting.erase(oldest);
        return true;
    };
    for (Waiting& next : added) {
        const bool room =
            perAddress[next.address] >= limits.waitingPerAddress
                ? makeRoom([&](const Waiting& w) { return w.address == next.address; })
                : static_cast<int>(waiting.size()) < limits.waiting ||
                      makeRoom([](const Waiting&) { return true; });
        if (!room) {
            ++refusedForRoom;
            Close(next.sock);
            continue;
        }
        ++perAddress[next.address];
        SetBlocking(next.sock, false);
        waiting.push_back(std::move(next));
        // Bytes of a next request may have come with the last one.
        if (!waiting.back().received.empty() && !Progress(waiting.back())) {
            --perAddress[waiting.back().address];
            waiting.pop_back();
        }
    }
}

void GuardedServer::Reader::Run() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> fds;
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                break;
            }
        }
        Take(waiting);
        if (refusedForRoom > 0) {
            engine::Log::Info("dev server: closed " + std::to_string(refusedForRoom) +
                              " new connections: no room to wait for their requests");
            refusedForRoom = 0;
        }
        fds.assign(1, pollfd{wake, POLLIN, 0});
        auto next = After(0.1);
        for (const Waiting& w : waiting) {
            fds.push_back(pollfd{w.sock, POLLIN, 0});
            next = std::min(next, w.deadline);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1)) <
                0 &&
            errno != EINTR) {
            engine::Log::Error(std::string("dev server: poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wake, &count, sizeof count);
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            bool stays = true;
            if (fds[i + 1].revents != 0) {
                stays = Receive(w);
            } else if (now >= w.deadline) {
                if (w.received.empty()) {
                    Close(w.sock);  // an idle connection, closed without a word
                } else {
                    Refuse(w, kTimedOut);
                }
                stays = false;
            }
            if (!stays) {
                --perAddress[w.address];
                w.sock = -1;
            }
        }
        std::erase_if(waiting, [](const Waiting& w) { return w.sock < 0; });
        std::erase_if(perAddress, [](const auto& entry) { return entry.second <= 0; });
    }
    for (Waiting& w : waiting) {
        Close(w.sock);
    }
}

bool GuardedServer::Reader::Receive(Waiting& w) {
    const std::size_t most = limits.maxHeadBytes + limits.maxBodyBytes + 1;
    char chunk[16 * 1024];
    while (w.received.size() < most) {
        const ssize_t got = ::recv(w.sock, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        if (got <= 0) {
            Close(w.sock);
            return false;
        }
        if (!w.begun) {
            w.begun = true;
            w.deadline = After(limits.readTimeoutSeconds);
        }
        w.received.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < sizeof chunk) {
            break;
        }
    }
    return Progress(w);
}

// Whether the request still waits: refused, or handed to the workers once whole.
bool GuardedServer::Reader::Progress(Waiting& w) {
    if (!w.whole) {
        const std::size_t end = w.received.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (w.received.size() > limits.maxHeadBytes) {
                Refuse(w, kHeadTooLarge);
                return false;
            }
            return true;
        }
        if (end + 4 > limits.maxHeadBytes) {
            Refuse(w, kHeadTooLarge);
            return false;
        }
        const HeadCheck check =
            CheckHead(std::string_view(w.received).substr(0, end), limits.maxBodyBytes);
        if (check.refusal) {
            Refuse(w, *check.refusal);
            return false;
        }
        std::size_t headSize = end + 4;
        if (check.expect) {
            w.received.erase(check.expect->first, check.expect->second);
            headSize -= check.expect->second;
            if (w.received.size() < headSize + check.body) {
                constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                ::send(w.sock, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        w.whole = headSize + check.body;
    }
    if (w.received.size() < *w.whole) {
        return true;
    }
    SetBlocking(w.sock, true);
    {
        std::lock_guard lock(mutex);
        Waiting request;
        request.sock = w.sock;
        request.received = std::move(w.received);
        request.served = w.served;
        whole.push_back(std::move(request));
    }
    ready.notify_one();
    return false;
}

// Answers a request that is refused before the library reads it, logs it as the server logs
// the others, and closes the connection.
void GuardedServer::Reader::Refuse(Waiting& w, Refusal refusal) {
    const std::string body = std::string(refusal.reason) + "\n";
    const std::string answer = "HTTP/1.1 " + std::to_string(refusal.status) + " " + refusal.reason +
                               "\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(w.sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    engine::Log::Info("dev server: refused a request: " + std::to_string(refusal.status) + " " +
                      refusal.reason);
    Close(w.sock);
}

void GuardedServer::Reader::Work() {
    while (true) {
        Waiting next;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [this] { return stopping || !whole.empty(); });
            if (stopping) {
                return;
            }
            next = std::move(whole.front());
            whole.pop_front();
        }
        server.Serve(next.sock, std::move(next.received), next.served);
    }
}

GuardedServer::GuardedServer(const ServerLimits& limits) : limits_(limits) {
    new_task_queue = [] { return new HandOff; };
    // The library's own limit too, for any way of reading a body that the reader did not see.
    set_payload_max_length(limits.maxBodyBytes);
    // The library's default would share the port with any other server that asks for it
    // (SO_REUSEPORT); a port in use must be refused instead. SO_REUSEADDR only lets a
    // restarted server take its port back from connections that are closing.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

GuardedServer::~GuardedServer() { Shut(); }

void GuardedServer::Shut() {
    if (reader_) {
        reader_->Stop();
    }
}

void GuardedServer::Begin() {
    reader_ = std::make_unique<Reader>(*this, limits_);
    ::listen(svr_sock_, SOMAXCONN);
}

bool GuardedServer::process_and_close_socket(int sock) {
    // An answer goes out as its head and then its body: without this the body of a small
    // one waits for the client's delayed acknowledgement of the head, some 40 ms each.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    reader_->Add(sock, "", 0);
    return true;
}

// On a worker: answers the one whole request in `received` and hands the connection back to
// the reader for the next, unless it is to close.
void GuardedServer::Serve(int sock, std::string received, int served) {
    GuardedConnection connection(
        sock, limits_, [this] { return svr_sock_ == INVALID_SOCKET; }, std::move(received));
    const bool last = served + 1 >= kRequestsPerConnection;
    bool closed = false;
    if (!process_request(connection, last, closed, nullptr) || closed || last) {
        Close(sock);
        return;
    }
    reader_->Add(sock, connection.Rest(), served + 1);
}

}  // namespace tavelo::tools
