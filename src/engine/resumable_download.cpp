#include "engine/resumable_download.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <utility>

namespace tavelo::engine {
namespace {

// A body of at least this size gets its validators on disk as soon as it begins, so that a
// download cut off by the end of the process (killed, not quit) resumes as well. A smaller one
// gets them only when its transfer breaks off, which spares a file for every small download.
constexpr std::int64_t kEarlyValidatorsBytes = 1 << 20;

// The most that the validators of a partial download may take. They go back to the server in
// every request for the rest, so a server's huge entity tag kept there would have each of them
// refused for its headers' size. Longer ones are none: their bytes start again from zero.
constexpr std::size_t kMaxValidatorsBytes = 1024;

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Where the body of a "bytes START-END/TOTAL" Content-Range begins; -1 when there is none.
std::int64_t RangeStart(const HttpFields& headers) {
    for (const auto& [name, value] : headers) {
        if (!SameName(name, "Content-Range") || !value.starts_with("bytes ")) {
            continue;
        }
        std::int64_t start = -1;
        const char* first = value.data() + 6;
        const auto [end, error] = std::from_chars(first, value.data() + value.size(), start);
        return error == std::errc() && end != first && *end == '-' ? start : -1;
    }
    return -1;
}

void RemoveFile(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

}  // namespace

std::string ResumableDownload::Validators::Text() const {
    return (etag.empty() ? "" : "ETag: " + etag + "\n") +
           (lastModified.empty() ? "" : "Last-Modified: " + lastModified + "\n");
}

ResumableDownload::Validators ResumableDownload::Validators::Of(const HttpFields& headers) {
    Validators v;
    for (const auto& [name, value] : headers) {
        if (std::any_of(value.begin(), value.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
            continue;
        }
        if (SameName(name, "ETag") && value.starts_with('"')) {
            v.etag = value;
        } else if (SameName(name, "Last-Modified")) {
            v.lastModified = value;
        }
    }
    return v.Text().size() <= kMaxValidatorsBytes ? v : Validators{};
}

// The validators file as Text() wrote it; one that does not read as such gives none.
ResumableDownload::Validators ResumableDownload::Validators::Read(const std::string& path) {
    HttpFields lines;
    const std::string text = Files::ReadAll(path).value_or("");
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (const auto colon = line.find(": "); colon != std::string_view::npos) {
            lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        start = end + 1;
    }
    return Of(lines);
}

ResumableDownload::ResumableDownload(std::string path, std::optional<std::int64_t> maxBytes)
    : path_(std::move(path)), file_(std::in_place, path_) {
    const std::int64_t held = file_->Size();
    if (held == 0) {
        return;
    }
    if (!maxBytes || held < *maxBytes) {
        validators_ = Validators::Read(ValidatorsPath(path_));
    }
    if (!validators_.empty()) {
        offset_ = held;
        validatorsStored_ = true;
        return;
    }
    file_->Truncate();
    RemoveFile(ValidatorsPath(path_));
}

ResumableDownload::~ResumableDownload() { Abandon(); }

HttpFields ResumableDownload::RequestHeaders() const {
    if (offset_ == 0) {
        return {};
    }
    return {{"Range", "bytes=" + std::to_string(offset_) + "-"},
            {"If-Range", validators_.IfRange()}};
}

bool ResumableDownload::Begin(long status, const HttpFields& headers, std::int64_t contentLength) {
    if (offset_ > 0 && status == 206) {
        restart_ = RangeStart(headers) != offset_;
        return !restart_;
    }
    // The whole body, from its first byte.
    if (offset_ > 0) {
        file_->Truncate();
        offset_ = 0;
        RemoveFile(ValidatorsPath(path_));
    }
    validators_ = Validators::Of(headers);
    validatorsStored_ = false;
    if (!validators_.empty() && contentLength >= kEarlyValidatorsBytes) {
        StoreValidators();
    }
    return true;
}

void ResumableDownload::Write(std::string_view bytes) {
    // Counted first: a write that failed half-way may still have left bytes to go on from.
    taken_ += static_cast<std::int64_t>(bytes.size());
    file_->Write(bytes);
}

bool ResumableDownload::Restart(long status) {
    if (!restart_ && !(offset_ > 0 && status >= 400 && status < 500)) {
        return false;
    }
    file_.reset();
    Remove();
    return true;
}

void ResumableDownload::Commit() {
    file_->Sync();
    file_.reset();
    if (validatorsStored_) {
        RemoveFile(ValidatorsPath(path_));
    }
}

void ResumableDownload::Abandon() {
    if (!file_) {
        return;
    }
    file_.reset();
    const bool resumable =
        offset_ + taken_ > 0 && !validators_.empty() && (validatorsStored_ || StoreValidators());
    if (!resumable) {
        Remove();
    }
}

bool ResumableDownload::StoreValidators() {
    try {
        Files::WriteAtomic(ValidatorsPath(path_), validators_.Text());
        validatorsStored_ = true;
    } catch (const std::exception&) {
        // Without them the bytes cannot be resumed, which costs a download again, no more.
    }
    return validatorsStored_;
}

// The bytes and their validators, which no request can go on from any more.
void ResumableDownload::Remove() {
    RemoveFile(path_);
    RemoveFile(ValidatorsPath(path_));
}

}  // namespace tavelo::engine
