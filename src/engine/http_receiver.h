#pragma once
// What becomes of an HTTP answer, whichever transport carries it. Its body is kept in memory up
// to the client's cap, or streams into the request's download: a temporary file that takes the
// target's name only when the answer is whole, or a resumable download's own file
// (engine/resumable_download.h). It stops at the request's most bytes, keeps an error page in
// memory, never in the file, and completes the request with the outcome. A transport makes one
// receiver for each attempt at a request and drives it from one thread at a time: Open, Body for
// each piece of the body, then Finish, or Fail where it ends the transfer itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/resumable_download.h"
#include "tavelo/files.h"
#include "tavelo/http_client.h"

namespace tavelo::engine {

// The answer as the transport knows it so far: of the last answer only, after redirects and
// interim answers.
struct HttpHead {
    long status = 0;  // 0 while unknown, and for a file:// read
    std::string statusLine;
    HttpFields headers;
    std::int64_t contentLength = -1;  // -1: not told
};

class HttpReceiver {
public:
    // `maxBody`: the most bytes of a body kept in memory (any answer without a download, and
    // the error page of a download).
    HttpReceiver(std::weak_ptr<HttpRequest> request, HttpOptions options, std::size_t maxBody);
    // Lets go as Abandon does.
    ~HttpReceiver();
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    // Before the transfer starts: opens the download's file. False when there is nothing to
    // transfer: the request was dropped or aborted, or its file cannot be opened (the request
    // then completes with a data-processing error).
    bool Open();
    // What the request carries besides its own headers: a resumed download's Range and If-Range.
    HttpFields RequestHeaders() const;
    // The body's next bytes, with the head as it stands. False when the transfer must stop at
    // once: nobody wants the answer any more, it passed a limit, it cannot be stored, or it
    // cannot go on from a resumed download's bytes.
    bool Body(const HttpHead& head, std::string_view bytes);
    // The transfer ended: `brokeOff` is empty when the answer arrived whole, whatever its
    // status, and else the transport's reason. Completes the request, unless a resumed download
    // must be asked again from zero: then true, with nothing completed, and the transport starts
    // the request again at once with a new receiver.
    bool Finish(HttpHead head, const std::string& brokeOff);
    // Ends the request with a connection error before its answer is whole (a stall, the client
    // stopping); a resumable download keeps its bytes.
    void Fail(const std::string& error);
    // Lets go of the download's file as a transfer that broke off does, without completing the
    // request: for one that was aborted.
    void Abandon();

private:
    bool Begin(const HttpHead& head);
    bool Keep(std::string_view bytes);
    std::string TakeBody();
    void Deliver(HttpResult result, long status, std::string body, std::string error,
                 HttpFields headers = {});

    std::weak_ptr<HttpRequest> request_;
    HttpOptions options_;
    std::size_t maxBody_;
    std::optional<AtomicFile> file_;
    std::optional<ResumableDownload> resumable_;
    bool began_ = false;
    bool errorPage_ = false;  // an answer of 400 or more
    std::int64_t taken_ = 0;  // body bytes of this answer, unless it is an error page
    // The body kept in memory, in the pieces it came in, joined once it is whole: an answer cut
    // off at the cap never holds more than the cap, as one growing text would (twice as much
    // while it moves to a larger buffer).
    std::vector<std::string> pieces_;
    std::size_t piecesSize_ = 0;
    std::string writeError_;  // why the body could not be stored
};

}  // namespace tavelo::engine
