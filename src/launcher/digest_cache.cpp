/*
 * Remembers bundle digests together with each file's device, inode, size and times, so that a
 * later launch hashes only what changed or is in doubt. Load fills the entries as Stored. Stale
 * then looks at the files, settles the missing and the unchanged as Checked and returns the rest
 * as Pending; the caller hashes those and hands each digest to Record, and Save writes the cache
 * back. The index maps a name to its position in the entries, so the two have to change together.
 * A cache that isn't persistent goes the same way but neither reads nor writes its file.
 */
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

#include "common/text.h"
#include "common/utility.h"
#include "engine/log.h"
#include "launcher/asset_bundle_info.h"
#include "launcher/content_folder.h"
#include "launcher/file_digests.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

// Load discards a file with any other first line, so a change of the line format that also changes
// this header has old caches rebuilt instead of misread.
constexpr std::string_view kHeader = "tavelo digest cache 1\n";
constexpr std::string_view kEnd = "end ";
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The cache's bytes read as a stream without a copy, for the digest of its lines.
struct ViewBuffer : std::streambuf {
    // setg takes non-const pointers, but only a get area is set, so nothing is written through
    // them. The bytes must outlive the buffer.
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

// Upper case only: a digest recorded in lower case would be saved as it is and make the next Load
// discard the whole cache.
bool IsDigest(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// The next field of `line` up to a space, as a decimal number.
template <typename Int>
bool TakeNumber(std::string_view& line, Int& value) {
    // An overflow, a sign on an unsigned field or a missing space fails and leaves `line` as it
    // was. "2049 77 " gives 2049 and leaves "77 ".
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
        return false;
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

// `value` in decimal and a space after it, at the end of `text`.
template <typename Int>
void AppendNumber(std::string& text, Int value) {
    // Room enough for 64 bits: the longest values, such as -9223372036854775808, take 20
    // characters.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
    text += ' ';
}

}  // namespace

// The folder is opened once, so it has to exist by now: with a descriptor of -1 every look at a
// bundle fails and it counts as missing.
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

// Stale calls this from several threads at once; it only reads members.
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
    // Rounded down to the whole second, which widens the doubt: for a cache written at 100.7 s, a
    // bundle changed at 99.9 s can be trusted, one changed at 100.2 s is hashed again.
    trustedBefore_ = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNsPerSecond;
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    auto discard = [&](const std::string& why) {
        engine::Log::Warning("content: the digest cache " + path + " does not parse (" + why +
                             "); it is discarded and every bundle is hashed");
        entries_.clear();
        index_ = launcher::NameIndex<std::size_t>();
        changed_ = true;  // so that a sound one replaces it
    };
    if (!text) {
        return discard("it cannot be read");
    }
    const std::string_view bytes(*text);
    // The last match is the end line, since the hexadecimal checksum after it cannot contain "end
    // ", while a bundle name before it might.
    const std::size_t endAt = bytes.rfind(kEnd);
    if (!bytes.starts_with(kHeader) || endAt == std::string_view::npos ||
        (endAt > 0 && bytes[endAt - 1] != '\n')) {
        return discard("no header or no end line");
    }
    if (bytes.substr(endAt + kEnd.size()) != Sha1Of(bytes.substr(0, endAt)) + "\n") {
        return discard("its checksum does not match");
    }
    std::string_view lines = bytes.substr(kHeader.size(), endAt - kHeader.size());
    index_ = launcher::NameIndex<std::size_t>(CountOf(lines, '\n'));
    while (!lines.empty()) {
        const std::size_t newline = lines.find('\n');
        std::string_view line = lines.substr(0, newline);
        lines.remove_prefix(newline + 1);
        Identity id;
        // 42 is the least that can follow the numbers: 40 digits, a space and one character of
        // name.
        if (!TakeNumber(line, id.device) || !TakeNumber(line, id.inode) ||
            !TakeNumber(line, id.size) || !TakeNumber(line, id.mtimeNs) ||
            !TakeNumber(line, id.ctimeNs) || line.size() < 42 || !IsDigest(line.substr(0, 40)) ||
            line[40] != ' ') {
            return discard("a line is not an entry");
        }
        const std::string_view name = line.substr(41);
        // The name becomes part of a path, so it is checked even though the checksum matched.
        if (!qx::IsPlainFileName(name)) {
            return discard("a bundle name is not one");
        }
        const Entry& entry = entries_.emplace_back(
            Entry{std::string(name), id, std::string(line.substr(0, 40)), State::Stored});
        // Takes the entry's own name, because `name` points into text that is gone once Load
        // returns.
        if (!index_.TryAdd(entry.name, entries_.size() - 1).second) {
            return discard("a bundle name is listed twice");
        }
    }
}

bool DigestCache::Trusted(const Entry& entry) const {
    return std::max(entry.identity.mtimeNs, entry.identity.ctimeNs) < trustedBefore_;
}

const DigestCache::Entry* DigestCache::Find(const std::string& name) const {
    const std::size_t* at = index_.Find(name);
    return at == nullptr ? nullptr : &entries_[*at];
}

const std::string* DigestCache::Checked(const std::string& name) const {
    const Entry* entry = Find(name);
    return entry == nullptr || entry->state != State::Checked ? nullptr : &entry->digest;
}

std::vector<std::string> DigestCache::Stale(const std::vector<std::string>& names) {
    // These pointers are held while later names append to entries_, so its container must not move
    // elements when it grows.
    std::vector<Entry*> looked;  // the entries of the names not checked yet, in order
    looked.reserve(names.size());
    for (const std::string& name : names) {
        const std::size_t* at = index_.Find(name);
        Entry* entry = at != nullptr ? &entries_[*at] : nullptr;
        if (entry == nullptr) {  // a new one is Stored, with no digest
            entry = &entries_.emplace_back(Entry{name, {}, "", State::Stored});
            index_.TryAdd(entry->name, entries_.size() - 1);
        }
        if (entry->state != State::Checked) {
            looked.push_back(entry);
        }
    }
    // The files are looked at on the workers, one stat each, and then taken in order as if each
    // had been looked at in turn.
    std::vector<std::optional<Identity>> identities(looked.size());
    // Each call writes only its own slot, so no lock is needed; entries change only after all the
    // looks are done.
    FileDigests::ForEach(looked.size(),
                         [&](std::size_t i) { identities[i] = IdentityOf(looked[i]->name); });
    std::vector<std::string> stale;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        Entry& entry = *looked[i];
        const std::optional<Identity>& identity = identities[i];
        if (!identity) {
            // A missing file is Checked with an empty digest and size 0. Only one that had a
            // digest changes what Save would write.
            changed_ = changed_ || !entry.digest.empty();
            entry.identity = {};
            entry.digest.clear();
            entry.state = State::Checked;
        } else if (entry.state == State::Stored && !entry.digest.empty() &&
                   entry.identity == *identity && Trusted(entry)) {
            entry.state = State::Checked;
        } else {
            // The identity is taken before the hashing, so a file altered meanwhile no longer
            // matches it at the next launch. changed_ waits for Record.
            entry.identity = *identity;
            entry.digest.clear();
            entry.state = State::Pending;
            stale.push_back(entry.name);
        }
    }
    return stale;
}

// Gives 0 for an unknown or missing bundle; for an entry still Stored, the size is the recorded
// one, not looked at again.
std::int64_t DigestCache::SizeOf(const std::string& name) const {
    const Entry* entry = Find(name);
    return entry == nullptr ? 0 : entry->identity.size;
}

void DigestCache::Record(const std::string& name, std::string digest) {
    const std::size_t* at = index_.Find(name);
    if (at == nullptr || entries_[*at].state != State::Pending) {
        throw std::logic_error("DigestCache::Record of " + name + ", which Stale did not give");
    }
    entries_[*at].digest = std::move(digest);
    entries_[*at].state = State::Checked;
    changed_ = true;
}

void DigestCache::Save() {
    if (!persistent_ || !changed_) {
        return;
    }
    std::string text(kHeader);
    text.reserve(entries_.size() * 128);
    for (const Entry& entry : entries_) {
        if (entry.digest.empty()) {  // pending, missing or unreadable
            continue;
        }
        // An entry not looked at in this launch stays only while its file is as recorded; one
        // that was in doubt would not be after this write, so it goes too.
        if (entry.state == State::Stored &&
            (!Trusted(entry) || IdentityOf(entry.name) != entry.identity)) {
            continue;
        }
        const Identity& id = entry.identity;
        AppendNumber(text, id.device);
        AppendNumber(text, id.inode);
        AppendNumber(text, id.size);
        AppendNumber(text, id.mtimeNs);
        AppendNumber(text, id.ctimeNs);
        text += entry.digest;
        text += ' ';
        text += entry.name;
        text += '\n';
    }
    // Covers the header and all entry lines but not "end ", the same range that Load hashes.
    const std::string checksum = Sha1Of(text);
    text += kEnd;
    text += checksum;
    text += '\n';
    try {
        // Comes before the write because a settled folder is not searched for leftovers, and a
        // temporary file cut off here would stay. On failure changed_ remains true, so another
        // Save tries again.
        ContentFolder(folder_).Unsettle();
        engine::Files::WriteAtomic(folder_ + "/" + kFileName, text);
        changed_ = false;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("content: cannot write the digest cache: ") + e.what());
    }
}

}  // namespace tavelo
