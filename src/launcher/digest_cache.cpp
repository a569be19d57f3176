#include "launcher/digest_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string_view>
#include <utility>

#include "common/utility.h"
#include "engine/files.h"
#include "engine/log.h"
#include "launcher/asset_bundle_info.h"

namespace tavelo {
namespace {

constexpr std::string_view kHeader = "tavelo digest cache 1\n";
constexpr std::string_view kEnd = "end ";
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The cache's bytes read as a stream without a copy, for the digest of its lines.
struct ViewBuffer : std::streambuf {
    explicit ViewBuffer(std::string_view bytes) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

std::string Sha1Of(std::string_view bytes) {
    ViewBuffer buffer(bytes);
    std::istream in(&buffer);
    return qx::Utility::ByteArrayToHexString(qx::Utility::HashData(in, "sha1"));
}

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNsPerSecond + time.tv_nsec;
}

bool IsDigest(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// The next field of `line` up to a space, as a decimal number.
template <typename Int>
bool TakeNumber(std::string_view& line, Int& value) {
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
        return false;
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

}  // namespace

DigestCache::DigestCache(std::string folder, bool persistent)
    : folder_(std::move(folder)),
      folderFd_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      persistent_(persistent) {
    if (persistent_) {
        Load();
    }
}

DigestCache::~DigestCache() {
    if (folderFd_ >= 0) {
        ::close(folderFd_);
    }
}

std::optional<DigestCache::Identity> DigestCache::IdentityOf(const std::string& name) const {
    struct stat info {};
    const std::string file = name + ".bundle";
    if (::fstatat(folderFd_, file.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return Identity{static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::int64_t>(info.st_size), Nanoseconds(info.st_mtim),
                    Nanoseconds(info.st_ctim)};
}

std::string DigestCache::PathOf(const std::string& name) const {
    return folder_ + "/" + name + ".bundle";
}

void DigestCache::Load() {
    const std::string path = folder_ + "/" + kFileName;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return;  // none yet
    }
    trustedBefore_ = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNsPerSecond;
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    auto discard = [&](const std::string& why) {
        engine::Log::Warning("content: the digest cache " + path + " does not parse (" + why +
                             "); it is discarded and every bundle is hashed");
        entries_.clear();
        changed_ = true;  // so that a sound one replaces it
    };
    if (!text) {
        return discard("it cannot be read");
    }
    const std::string_view bytes(*text);
    const std::size_t endAt = bytes.rfind(kEnd);
    if (!bytes.starts_with(kHeader) || endAt == std::string_view::npos ||
        (endAt > 0 && bytes[endAt - 1] != '\n')) {
        return discard("no header or no end line");
    }
    if (bytes.substr(endAt + kEnd.size()) != Sha1Of(bytes.substr(0, endAt)) + "\n") {
        return discard("its checksum does not match");
    }
    std::string_view lines = bytes.substr(kHeader.size(), endAt - kHeader.size());
    entries_.reserve(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
    while (!lines.empty()) {
        const std::size_t newline = lines.find('\n');
        std::string_view line = lines.substr(0, newline);
        lines.remove_prefix(newline + 1);
        Entry entry;
        Identity& id = entry.identity;
        if (!TakeNumber(line, id.device) || !TakeNumber(line, id.inode) ||
            !TakeNumber(line, id.size) || !TakeNumber(line, id.mtimeNs) ||
            !TakeNumber(line, id.ctimeNs) || line.size() < 42 || !IsDigest(line.substr(0, 40)) ||
            line[40] != ' ') {
            return discard("a line is not an entry");
        }
        entry.digest = std::string(line.substr(0, 40));
        const std::string_view name = line.substr(41);
        if (!qx::IsPlainFileName(name) ||
            !entries_.emplace(std::string(name), std::move(entry)).second) {
            return discard("a bundle name is not one or is listed twice");
        }
    }
}

bool DigestCache::Trusted(const Entry& entry) const {
    return std::max(entry.identity.mtimeNs, entry.identity.ctimeNs) < trustedBefore_;
}

const std::string* DigestCache::Checked(const std::string& name) const {
    const auto entry = entries_.find(name);
    if (entry == entries_.end() || entry->second.state != State::Checked) {
        return nullptr;
    }
    return &entry->second.digest;
}

std::vector<std::string> DigestCache::Stale(const std::vector<std::string>& names) {
    std::vector<std::string> stale;
    for (const std::string& name : names) {
        Entry& entry = entries_[name];  // a new one is Stored, with no digest
        if (entry.state == State::Checked) {
            continue;
        }
        const std::optional<Identity> identity = IdentityOf(name);
        if (!identity) {
            changed_ = changed_ || !entry.digest.empty();
            entry = {{}, "", State::Checked};
        } else if (entry.state == State::Stored && !entry.digest.empty() &&
                   entry.identity == *identity && Trusted(entry)) {
            entry.state = State::Checked;
        } else {
            entry = {*identity, "", State::Pending};
            stale.push_back(name);
        }
    }
    return stale;
}

std::int64_t DigestCache::SizeOf(const std::string& name) const {
    const auto entry = entries_.find(name);
    return entry == entries_.end() ? 0 : entry->second.identity.size;
}

void DigestCache::Record(const std::string& name, std::string digest) {
    const auto entry = entries_.find(name);
    if (entry == entries_.end() || entry->second.state != State::Pending) {
        throw std::logic_error("DigestCache::Record of " + name + ", which Stale did not give");
    }
    entry->second.digest = std::move(digest);
    entry->second.state = State::Checked;
    changed_ = true;
}

void DigestCache::Save() {
    if (!persistent_ || !changed_) {
        return;
    }
    std::string text(kHeader);
    text.reserve(entries_.size() * 128);
    for (const auto& [name, entry] : entries_) {
        if (entry.digest.empty()) {  // pending, missing or unreadable
            continue;
        }
        // An entry not looked at in this launch stays only while its file is as recorded; one
        // that was in doubt would not be after this write, so it goes too.
        if (entry.state == State::Stored &&
            (!Trusted(entry) || IdentityOf(name) != entry.identity)) {
            continue;
        }
        const Identity& id = entry.identity;
        text += std::to_string(id.device) + ' ' + std::to_string(id.inode) + ' ' +
                std::to_string(id.size) + ' ' + std::to_string(id.mtimeNs) + ' ' +
                std::to_string(id.ctimeNs) + ' ';
        text += entry.digest;
        text += ' ';
        text += name;
        text += '\n';
    }
    const std::string checksum = Sha1Of(text);
    text += kEnd;
    text += checksum;
    text += '\n';
    try {
        engine::Files::WriteAtomic(folder_ + "/" + kFileName, text);
        changed_ = false;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("content: cannot write the digest cache: ") + e.what());
    }
}

}  // namespace tavelo
