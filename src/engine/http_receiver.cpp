#include "engine/http_receiver.h"

#include <exception>
#include <utility>

namespace tavelo::engine {

HttpReceiver::HttpReceiver(std::weak_ptr<HttpRequest> request, HttpOptions options,
                           std::size_t maxBody)
    : request_(std::move(request)), options_(std::move(options)), maxBody_(maxBody) {}

HttpReceiver::~HttpReceiver() { Abandon(); }

bool HttpReceiver::Open() {
    const auto request = request_.lock();
    if (!request || request->IsDone()) {
        return false;
    }
    if (options_.downloadPath.empty()) {
        return true;
    }
    try {
        if (options_.resume) {
            resumable_.emplace(options_.downloadPath, options_.maxBytes);
        } else {
            file_.emplace(options_.downloadPath);
        }
    } catch (const std::exception& e) {
        request->Complete(HttpResult::DataProcessingError, 0, "", e.what(), {});
        return false;
    }
    return true;
}

HttpFields HttpReceiver::RequestHeaders() const {
    return resumable_ ? resumable_->RequestHeaders() : HttpFields{};
}

// At the answer's first body byte: whether it is an error page and, for a resumable download,
// whether the body goes on from the bytes held, replaces them, or cannot be used.
bool HttpReceiver::Begin(const HttpHead& head) {
    began_ = true;
    errorPage_ = head.status >= 400;
    if (!resumable_ || errorPage_) {
        return true;
    }
    try {
        return resumable_->Begin(head.status, head.headers, head.contentLength);
    } catch (const std::exception& e) {
        writeError_ = e.what();
        return false;
    }
}

bool HttpReceiver::Body(const HttpHead& head, std::string_view bytes) {
    const auto request = request_.lock();
    // Stopping ends the transfer before more arrives: so it ends when nobody wants the answer
    // any more, or its request was aborted.
    if (!request || request->IsDone()) {
        return false;
    }
    if (!began_ && !Begin(head)) {
        return false;
    }
    request->AddReceived(bytes.size());
    if (errorPage_) {
        return Keep(bytes);
    }
    taken_ += static_cast<std::int64_t>(bytes.size());
    const auto& limit = options_.maxBytes;
    const std::int64_t held = resumable_ ? resumable_->offset() : 0;
    if (limit && held + taken_ > *limit) {
        writeError_ =
            "the answer was longer than the " + std::to_string(*limit) + " bytes expected";
        return false;
    }
    if (!file_ && !resumable_) {
        return Keep(bytes);
    }
    try {
        if (file_) {
            file_->Write(bytes);
        } else {
            resumable_->Write(bytes);
        }
    } catch (const std::exception& e) {
        writeError_ = e.what();
        return false;
    }
    return true;
}

bool HttpReceiver::Keep(std::string_view bytes) {
    if (piecesSize_ + bytes.size() > maxBody_) {
        writeError_ = "the answer was larger than the cap of " + std::to_string(maxBody_ / 1024) +
                      " KiB (content.max_body_kib)";
        return false;
    }
    pieces_.emplace_back(bytes);
    piecesSize_ += bytes.size();
    return true;
}

std::string HttpReceiver::TakeBody() {
    std::string body;
    body.reserve(piecesSize_);
    for (const std::string& piece : pieces_) {
        body += piece;
    }
    pieces_.clear();
    return body;
}

// A body is only kept when the server's answer arrived whole (a success or an error page); one
// that broke off leaves it empty.
bool HttpReceiver::Finish(HttpHead head, const std::string& brokeOff) {
    if (!began_ && brokeOff.empty()) {
        Begin(head);  // an answer without a body is as whole as one with it
    }
    if (resumable_ && resumable_->Restart(head.status)) {
        return true;
    }
    if (!writeError_.empty()) {
        Deliver(HttpResult::DataProcessingError, head.status, "", writeError_);
        return false;
    }
    if (!brokeOff.empty()) {
        Deliver(HttpResult::ConnectionError, head.status, "", brokeOff);
        return false;
    }
    if (head.status >= 400) {
        std::string error = head.statusLine.empty() ? "HTTP status " + std::to_string(head.status)
                                                    : std::move(head.statusLine);
        Deliver(HttpResult::ProtocolError, head.status, TakeBody(), std::move(error),
                std::move(head.headers));
        return false;
    }
    const auto request = request_.lock();
    if (file_) {
        // The file takes its target's name inside the completion: an abort that came first
        // leaves it unwritten, and a later one finds it in place.
        if (request) {
            request->Complete(HttpResult::Success, head.status, "", "", std::move(head.headers),
                              [this] { file_->Commit(); });
        }
        file_.reset();
        return false;
    }
    if (resumable_) {
        // Likewise the bytes count as whole only inside the completion; after an abort that
        // came first they stay resumable.
        if (request) {
            request->Complete(HttpResult::Success, head.status, "", "", std::move(head.headers),
                              [this] { resumable_->Commit(); });
        }
        resumable_->Abandon();
        return false;
    }
    Deliver(HttpResult::Success, head.status, TakeBody(), "", std::move(head.headers));
    return false;
}

void HttpReceiver::Fail(const std::string& error) {
    Deliver(HttpResult::ConnectionError, 0, "", error);
}

void HttpReceiver::Abandon() {
    file_.reset();
    if (resumable_) {
        resumable_->Abandon();
    }
}

// Completes the request once its download's file is let go of, so that whoever sees the request
// done finds the download folder as it will stay.
void HttpReceiver::Deliver(HttpResult result, long status, std::string body, std::string error,
                           HttpFields headers) {
    Abandon();
    if (const auto request = request_.lock()) {
        request->Complete(result, status, std::move(body), std::move(error), std::move(headers));
    }
}

}  // namespace tavelo::engine
