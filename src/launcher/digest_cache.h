#pragma once
// DigestCache: the SHA-1 digests of the persistent bundle files, kept between launches in
// "Bundles/digests.cache" so that a launch hashes only the files that changed since one was
// hashed. A file is known by its identity (device, inode, size, modification and change times
// in nanoseconds); a digest is reused only for a file whose identity is the one recorded with
// it, and only when the recorded times lie before the second in which the cache was written.
// A file changed within that second could have changed again in the same clock tick without a
// new identity, so it is hashed again (the rule git uses for its index). "That second" is the
// whole second, as the file system tells it, of the cache file's own modification time: the
// same clock that stamps the bundles, in the coarsest unit that the file systems a phone may
// keep the data on all record.
//
// The file is text: the line "tavelo digest cache 1", one line per file
//     <device> <inode> <size> <mtime ns> <ctime ns> <SHA-1> <bundle name>
// (the name last, as it may hold spaces), and "end " with the SHA-1 of every byte before it. A
// cache that does not read as exactly that is discarded with one warning line. The launcher's
// local check is its one writer and replaces it whole (temporary file and rename). The name
// ends in ".cache", so no bundle, whose file is its name followed by ".bundle", can take it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "launcher/name_index.h"

namespace tavelo {

class DigestCache {
public:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    static constexpr const char* kFileName = "digests.cache";

    // The bundles of `folder` ("<persistent data>/Bundles"). With `persistent`, the cache file
    // in it is read now and written by Save; without, nothing is read or written and every file
    // is hashed once per cache object (full verification).
    DigestCache(std::string folder, bool persistent);
    ~DigestCache();
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // The file of bundle `name`.
    std::string PathOf(const std::string& name) const;
    // The digest found in this launch for bundle `name`'s file ("" for a missing or unreadable
    // file), or nothing when it has not been looked at yet.
    const std::string* Checked(const std::string& name) const;
    // Looks at the files of `names` (each name once) not checked yet: a missing file is checked as
    // "", one whose identity matches a trusted entry takes that entry's digest. Gives those left to
    // hash, in the order of `names`; each is checked once Record gives its digest.
    std::vector<std::string> Stale(const std::vector<std::string>& names);
    // The size in bytes that Stale saw of a file that it gave.
    std::int64_t SizeOf(const std::string& name) const;
    // The digest of a file that Stale gave, hashed after Stale looked at it.
    void Record(const std::string& name, std::string digest);
    // Writes the cache when this launch changed it: the entries checked with a digest, and of
    // the others those whose file still has the recorded identity and is not in doubt. A cache
    // that cannot be written is only logged: the next launch hashes again.
    void Save();

private:
    enum class State { Stored, Pending, Checked };
    struct Entry {
        std::string name;
        Identity identity;
        std::string digest;  // "" while pending, or for a missing or unreadable file
        State state = State::Stored;
    };

    void Load();
    bool Trusted(const Entry& entry) const;
    const Entry* Find(const std::string& name) const;
    // The identity of bundle `name`'s regular file, or nothing when there is none.
    std::optional<Identity> IdentityOf(const std::string& name) const;

    std::string folder_;
    int folderFd_ = -1;  // files are looked at relative to it, without walking the whole path
    bool persistent_;
    std::deque<Entry> entries_;  // which does not move them, so index_ may view their names
    launcher::NameIndex<std::size_t> index_;  // the place of each name's entry
    // Entries with a time at or after this (ns since the epoch) are hashed again.
    std::int64_t trustedBefore_ = 0;
    bool changed_ = false;
};

}  // namespace tavelo
