#pragma once
// A download that survives being cut off, whatever transport carries it: its bytes go straight
// into their file, and when a transfer breaks off they stay there with the validators of the
// answer they came from (a strong ETag, Last-Modified, in ValidatorsPath), so that the next
// request for the file asks only for the rest (Range, If-Range). The HTTP client's receiver
// drives it (engine/http_receiver.h), on one thread at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavelo/files.h"
#include "tavelo/http_client.h"

namespace tavelo::engine {

class ResumableDownload {
public:
    // Opens `path`, made when missing. This attempt goes on from the bytes it holds when their
    // validators lie beside them and they are fewer than `maxBytes`; otherwise the file starts
    // empty. Throws when the file cannot be opened or emptied.
    ResumableDownload(std::string path, std::optional<std::int64_t> maxBytes);
    // Lets go as Abandon does.
    ~ResumableDownload();
    ResumableDownload(const ResumableDownload&) = delete;
    ResumableDownload& operator=(const ResumableDownload&) = delete;

    // The bytes the file held when this attempt asked for the rest: 0 for one from the start,
    // and again 0 once an answer of the whole body replaced them.
    std::int64_t offset() const { return offset_; }
    // What the request carries to ask for the rest: Range and If-Range; none from the start.
    HttpFields RequestHeaders() const;

    // At the first body byte of an answer that is not an error page: whether its body goes on
    // from the bytes held (a 206 from exactly there) or replaces them (any other answer). False
    // when it can do neither, a 206 from another place: the transfer stops, and Restart says so.
    // Throws when the file cannot be emptied.
    bool Begin(long status, const HttpFields& headers, std::int64_t contentLength);
    void Write(std::string_view bytes);  // throws on a write error

    // At the end of the transfer: true when the download must be asked again from zero at once,
    // with its file and validators gone. So it goes after a 206 from another place, and after a
    // request for the rest that the server refused (4xx: no such range, headers too large, ...),
    // since no later request could go on from those bytes either.
    bool Restart(long status);
    // The answer arrived whole: the file is flushed and its validators go. Throws on failure.
    // Runs inside the request's completion, so the bytes count as whole only if nothing aborted
    // the request first.
    void Commit();
    // Lets go of the file when the transfer ends without success: the bytes stay for the next
    // attempt with their validators; bytes without validators, which no request can go on from,
    // go. Nothing happens after Commit.
    void Abandon();

private:
    // What the bytes are a part of: only a strong entity tag names exact bytes, so a weak one is
    // not kept, nor are values with control characters (they go back in a request header).
    struct Validators {
        std::string etag;
        std::string lastModified;

        bool empty() const { return etag.empty() && lastModified.empty(); }
        // The value of If-Range: the entity tag where there is one.
        const std::string& IfRange() const { return etag.empty() ? lastModified : etag; }
        // The validators file's text.
        std::string Text() const;
        static Validators Of(const HttpFields& headers);
        static Validators Read(const std::string& path);
    };

    bool StoreValidators();
    void Remove();

    std::string path_;
    std::optional<AppendFile> file_;
    std::int64_t offset_ = 0;
    std::int64_t taken_ = 0;  // body bytes of this attempt's answer
    Validators validators_;
    bool validatorsStored_ = false;  // whether they are in the validators file
    bool restart_ = false;
};

}  // namespace tavelo::engine
