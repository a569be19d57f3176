#include "launcher/digest_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utility.h"
#include "engine/log.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo {
namespace {

using Digests = std::map<std::string, std::string>;

// The outcome of one check: the digest of each name asked for, and the names that had to be
// hashed, in the order the cache gave them.
struct Check {
    Digests digests;
    std::vector<std::string> hashed;
};

// One local check as the launcher makes it: what the cache cannot vouch for is hashed.
Check RunCheck(const std::string& folder, const std::vector<std::string>& names,
               bool persistent = true) {
    DigestCache cache(folder, persistent);
    Check check;
    // The order of calls matters: Stale() says what needs hashing, Record() fills those gaps, and
    // only then can Checked() answer for all names, since its result is dereferenced without a
    // test.
    check.hashed = cache.Stale(names);
    for (const std::string& name : check.hashed) {
        cache.Record(name, qx::Utility::SHA1File(cache.PathOf(name)));
    }
    for (const std::string& name : names) {
        check.digests[name] = *cache.Checked(name);
    }
    // Saving comes last so that the file holds the digests recorded above; the next check starts
    // from it.
    cache.Save();
    return check;
}

Digests FullHash(const std::string& folder, const std::vector<std::string>& names) {
    Digests digests;
    for (const std::string& name : names) {
        // Hashes the file directly and builds the path itself, so the expected values owe nothing
        // to DigestCache.
        digests[name] = qx::Utility::SHA1File(folder + "/" + name + ".bundle");
    }
    return digests;
}

// Waits into the next second of the wall clock, so that what is written from now on lies in a
// later second than what was written before.
void WaitForTheNextSecond() {
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the file clock's coarse tick
}

timespec ModificationTime(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim;
}

void SetModificationTime(const std::string& path, const timespec& time) {
    // The first element is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. The call itself moves the file's change time to now, and that cannot be
    // set back this way.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Overwrites the start of the file in place: same inode, same size unless `bytes` is longer.
void OverwriteInPlace(const std::string& path, const std::string& bytes) {
    // Without O_TRUNC the bytes past the written ones stay: "the bytes of b1" becomes "THE bytes
    // of b1".
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string Sha1Of(const std::string& bytes) {
    std::istringstream in(bytes);
    return qx::Utility::ByteArrayToHexString(qx::Utility::HashData(in, "sha1"));
}

class DigestCacheTest : public ::testing::Test {
protected:
    std::string Bundle(const std::string& name) { return dir.path() + "/" + name + ".bundle"; }
    std::string CacheFile() { return dir.path() + "/digests.cache"; }
    void WriteBundles(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            // Tests overwrite the leading "the" with "THE", so the contents must keep starting
            // with those three letters for an edit to change the digest but not the size.
            dir.Write(name + ".bundle", "the bytes of " + name);
        }
    }
    std::size_t CacheWarnings() {
        std::size_t count = 0;
        for (const auto& line : log->Lines()) {
            // The comparison adds 1 for a line that mentions the digest cache and 0 for another,
            // whatever the line's level.
            count += line.text.find("digest cache") != std::string::npos;
        }
        return count;
    }

    engine::ScopedMemoryLog log;
    testing::TempDir dir;
};

TEST_F(DigestCacheTest, GivesWhatFullHashingGivesAndHashesOnlyWhatChanged) {
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
        bool hashedAgain;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, false},
        {"edited in place, same size",
         [](const std::string& path) { OverwriteInPlace(path, "THE"); }, true},
        {"edited in place, same size, modification time put back",
         [](const std::string& path) {
             const timespec before = ModificationTime(path);
             OverwriteInPlace(path, "THE");
             SetModificationTime(path, before);  // only the change time tells
         },
         true},
        {"replaced by another file of the same size and time",
         [](const std::string& path) {
             const timespec before = ModificationTime(path);
             // Only the length of the old bytes is used; the new file is all 'x', so its digest
             // differs while size and modification time agree.
             const std::string bytes = *engine::Files::ReadAll(path);
             engine::Files::WriteAtomic(path, std::string(bytes.size(), 'x'));
             SetModificationTime(path, before);
         },
         true},
        {"truncated", [](const std::string& path) { std::filesystem::resize_file(path, 4); }, true},
        {"grown",
         [](const std::string& path) {
             const std::string bytes = *engine::Files::ReadAll(path);
             engine::Files::WriteAtomic(path, bytes + " and more");
         },
         true},
        {"touched",
         [](const std::string& path) {
             // The bytes stay as they were, yet a new hash is expected: the cache judges by what
             // the file system says of a file, not by its contents.
             timespec now{};
             ::clock_gettime(CLOCK_REALTIME, &now);
             SetModificationTime(path, now);
         },
         true},
        {"removed", [](const std::string& path) { std::filesystem::remove(path); }, false},
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Case i works on bundle "b" + i, so "unchanged" gets b0 and "removed" gets b7.
        names.push_back("b" + std::to_string(i));
    }
    WriteBundles(names);
    // Without this wait the bundles and the cache could share a second, and the unchanged bundle
    // would be hashed again too.
    WaitForTheNextSecond();
    const Check first = RunCheck(dir.path(), names);
    EXPECT_EQ(first.hashed, names);
    EXPECT_EQ(first.digests, FullHash(dir.path(), names));

    std::vector<std::string> changed;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        cases[i].change(Bundle(names[i]));
        if (cases[i].hashedAgain) {
            changed.push_back(names[i]);
        }
    }
    const std::vector<std::string> withNew = [&] {
        auto all = names;
        all.push_back("new");
        return all;
    }();
    WriteBundles({"new"});
    // The vectors are compared in order, so "new" goes last here just as it does in withNew.
    changed.push_back("new");
    const Check second = RunCheck(dir.path(), withNew);
    EXPECT_EQ(second.hashed, changed);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // This holds for the removed bundle as well: the cache must give whatever SHA1File gives
        // for a file that does not exist.
        EXPECT_EQ(second.digests.at(names[i]), FullHash(dir.path(), {names[i]}).at(names[i]));
    }
    // The removed file's entry is gone from the cache; the others are there.
    const std::string text = *engine::Files::ReadAll(CacheFile());
    // Index 7 is the place of "removed" in cases and must move with it. The space and the newline
    // bound the name at the end of its entry line.
    EXPECT_EQ(text.find(" " + names[7] + "\n"), std::string::npos);
    EXPECT_NE(text.find(" " + names[0] + "\n"), std::string::npos);
    EXPECT_EQ(CacheWarnings(), 0u);
}

TEST_F(DigestCacheTest, AFileChangedInTheSecondTheCacheWasWrittenIsHashedAgain) {
    // The file and the cache written in one second: the entry is in doubt.
    bool sameSecond = false;
    // The bundle and the cache may still fall on two sides of a second's boundary, so the setup
    // gets up to three tries, each starting early in a fresh second.
    for (int attempt = 0; attempt < 3 && !sameSecond; ++attempt) {
        WaitForTheNextSecond();
        WriteBundles({"ui"});
        EXPECT_EQ(RunCheck(dir.path(), {"ui"}).hashed, std::vector<std::string>{"ui"});
        sameSecond = ModificationTime(Bundle("ui")).tv_sec == ModificationTime(CacheFile()).tv_sec;
    }
    ASSERT_TRUE(sameSecond) << "the machine is too slow to write two files in one second";

    // Nothing has touched the bundle since it was hashed; sharing its second with the cache file
    // is enough to hash it again.
    EXPECT_EQ(RunCheck(dir.path(), {"ui"}).hashed, std::vector<std::string>{"ui"});
    WaitForTheNextSecond();
    // Hashed once more, now with the cache written in a later second; from then on it counts.
    EXPECT_EQ(RunCheck(dir.path(), {"ui"}).hashed, std::vector<std::string>{"ui"});
    EXPECT_EQ(RunCheck(dir.path(), {"ui"}).hashed, std::vector<std::string>{});
}

TEST_F(DigestCacheTest, ACacheThatDoesNotParseIsDiscardedWithOneWarning) {
    const std::vector<std::string> names = {"ui", "audio with spaces", "maps"};
    WriteBundles(names);
    WaitForTheNextSecond();
    RunCheck(dir.path(), names);
    const std::string sound = *engine::Files::ReadAll(CacheFile());
    // The lines before the end line, and a cache of them with a checksum that matches.
    const std::string lines = sound.substr(0, sound.rfind("end "));
    auto sealed = [](const std::string& body) { return body + "end " + Sha1Of(body) + "\n"; };
    // The first line is the format header, so entries start after its newline. With newlines at 21
    // and 80, the first entry is substr(22, 59), its own newline included.
    const std::size_t entryStart = lines.find('\n') + 1;
    const std::string firstEntry =
        lines.substr(entryStart, lines.find('\n', entryStart) + 1 - entryStart);

    struct Case {
        const char* name;
        std::string text;
    };
    std::string digitChanged = sound;
    // Flipping the lowest bit turns a digit into its neighbour, '4' into '5' or '9' into '8', so
    // the entry still reads well and only the checksum gives it away.
    digitChanged[sound.find('\n') + 1] ^= 1;
    // The sealed cases carry a matching checksum, so the parser has to refuse them for their
    // content. A well-formed entry is five numbers, a digest of 40 upper-case hex digits and the
    // name. The last case passes its length because it starts with a NUL.
    const Case cases[] = {
        {"empty", ""},
        {"cut short", sound.substr(0, sound.size() / 2)},
        {"without its end line", lines},
        {"a digit changed", digitChanged},
        {"another format", sealed("tavelo digest cache 2" + lines.substr(lines.find('\n')))},
        {"a field missing", sealed(lines + "1 2 3 4 " + std::string(40, 'A') + " extra\n")},
        {"a digest in lower case", sealed(lines + "1 2 3 4 5 " + std::string(40, 'a') + " x\n")},
        {"a name that is no bundle name",
         sealed(lines + "1 2 3 4 5 " + std::string(40, 'A') + " ../escape\n")},
        {"a name listed twice", sealed(lines + firstEntry)},
        {"not text", std::string("\0\xff\x01tavelo", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->Clear();
        engine::Files::WriteAtomic(CacheFile(), c.text);
        const Check check = RunCheck(dir.path(), names);
        // One bad line costs the whole cache: the entries that are still good are not used either.
        EXPECT_EQ(check.hashed, names);
        EXPECT_EQ(check.digests, FullHash(dir.path(), names));
        EXPECT_EQ(CacheWarnings(), 1u);
        // The sound cache written in its place serves the next check.
        log->Clear();
        EXPECT_EQ(RunCheck(dir.path(), names).hashed, std::vector<std::string>{});
        EXPECT_EQ(CacheWarnings(), 0u);
    }
}

TEST_F(DigestCacheTest, FullVerificationHashesEveryFileAndLeavesTheCacheAlone) {
    const std::vector<std::string> names = {"ui", "maps"};
    WriteBundles(names);
    Check full = RunCheck(dir.path(), names, false);
    EXPECT_EQ(full.hashed, names);
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));

    WaitForTheNextSecond();
    RunCheck(dir.path(), names);
    const std::string kept = *engine::Files::ReadAll(CacheFile());
    const timespec written = ModificationTime(CacheFile());
    // The edit gives "ui" a digest the kept cache does not have, so a full check that saved its
    // results would show in the comparison below.
    OverwriteInPlace(Bundle("ui"), "THE");
    full = RunCheck(dir.path(), names, false);
    EXPECT_EQ(full.hashed, names);
    EXPECT_EQ(full.digests, FullHash(dir.path(), names));
    EXPECT_EQ(engine::Files::ReadAll(CacheFile()), kept);
    // Equal bytes alone would not reveal a rewrite with the same contents; the modification time
    // does.
    EXPECT_EQ(ModificationTime(CacheFile()).tv_nsec, written.tv_nsec);
}

}  // namespace
}  // namespace tavelo
