/*
 * Checks that settings keep their exact value and kind, and that trouble with the file behind them
 * costs neither the running program nor what was stored before. The tests common to both stores
 * run once in memory and once on SQLite, through a factory that opens a store on a temporary
 * folder. The rest is about the SQLite file: writers killed in a child process, damaged files set
 * aside for a fresh store, and places that cannot be written, where values go on in memory. Most
 * of these reopen the path afterwards, since a new store can show just what reached the disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/log.h"
#include "platform/desktop/sqlite_settings_store.h"
#include "support/read_only.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Value = SettingsStore::Value;

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<SettingsStore>(const std::string& folder)> open;
    // GoogleTest finds this by argument lookup and prints the name, where it would otherwise dump
    // the bytes of the struct.
    friend void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }
};

class SettingsStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    // Each call opens another store on the same folder. For SQLite that is the same file again;
    // the memory store ignores the folder and starts empty.
    std::unique_ptr<SettingsStore> Open() { return GetParam().open(dir.path()); }
    testing::TempDir dir;
};

TEST_P(SettingsStoreTest, ReadsGiveDefaultsUnlessTheKeyHoldsThatKind) {
    auto store = Open();
    EXPECT_FALSE(store->HasKey("JW_LastChooseLanguage"));
    EXPECT_EQ(store->GetInt("JW_LastChooseLanguage"), 0);
    EXPECT_EQ(store->GetInt("JW_LastChooseLanguage", 7), 7);
    EXPECT_EQ(store->GetString("QX_BOSS_URL"), "");
    EXPECT_EQ(store->GetString("QX_BOSS_URL", "none"), "none");

    store->SetInt("number", 42);
    store->SetString("digits", "123");  // text that looks like a number stays text
    EXPECT_TRUE(store->HasKey("number"));
    EXPECT_EQ(store->GetInt("number", -1), 42);
    // A value of the other kind counts as absent: 42 is not turned into "42", nor "123" into 123
    // below.
    EXPECT_EQ(store->GetString("number", "default"), "default");
    EXPECT_EQ(store->GetString("digits"), "123");
    EXPECT_EQ(store->GetInt("digits", -1), -1);

    store->SetString("number", "now text");  // a write may change the kind
    EXPECT_EQ(store->GetInt("number", -1), -1);
    EXPECT_EQ(store->GetString("number"), "now text");

    store->DeleteKey("number");
    // Deleting a key that does not exist is allowed and changes nothing.
    store->DeleteKey("never there");
    EXPECT_FALSE(store->HasKey("number"));
    EXPECT_EQ(store->All(), (std::map<std::string, Value>{{"digits", "123"}}));
}

TEST_P(SettingsStoreTest, ValuesComeBackExactly) {
    // Values at the edges of both kinds. The one with a NUL needs its length of 3 spelled out,
    // because a string built from the bare literal would end after "a".
    const std::map<std::string, Value> values = {
        {"min", INT_MIN},
        {"max", INT_MAX},
        {"zero", 0},
        {"empty", std::string()},
        {"utf8", std::string("无法连接服务器")},
        {"nul", std::string("a\0b", 3)},
        {"ticks", std::string("638400000000000000")},
        {"long", std::string(100'000, 'x')},
    };
    {
        auto store = Open();
        for (const auto& [key, value] : values) {
            // The setter follows the kind held, and the comparison with All() covers the kind too:
            // digits that came back as a number would fail it.
            if (std::holds_alternative<int>(value)) {
                store->SetInt(key, std::get<int>(value));
            } else {
                store->SetString(key, std::get<std::string>(value));
            }
        }
        EXPECT_EQ(store->All(), values);
    }
    // The block above has closed the first store, so these values come from the file. The memory
    // store has nothing to give after a reopen and is left out.
    if (std::string(GetParam().name) == "Sqlite") {
        EXPECT_EQ(Open()->All(), values);  // and after closing and reopening the file
    }
}

// The last argument turns each kind's name into the suffix of the test name, so these names must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, SettingsStoreTest,
    ::testing::Values(StoreKind{"Memory",
                                [](const std::string&) -> std::unique_ptr<SettingsStore> {
                                    return std::make_unique<MemorySettingsStore>();
                                }},
                      StoreKind{"Sqlite",
                                [](const std::string& folder) -> std::unique_ptr<SettingsStore> {
                                    return std::make_unique<SqliteSettingsStore>(
                                        folder + "/" + SqliteSettingsStore::kFileName);
                                }}),
    [](const auto& store) { return std::string(store.param.name); });

// Runs `writes` in a child process that reports each completed write on a pipe; the parent
// kills it with SIGKILL once `reports` writes have returned. Gives the last value reported.
int KillWhileWriting(const std::string& path, int reports,
                     const std::function<void(SqliteSettingsStore&, int)>& write) {
    // The child writes to fds[1] and the parent reads from fds[0]; each side closes the end it
    // does not use.
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The child must leave through _exit. An exception that got out of here, or a return,
        // would run the rest of the test a second time in the copied process, along with the
        // destructors of its folder.
        try {
            SqliteSettingsStore store(path);
            for (int i = 1;; ++i) {
                write(store, i);
                // Reported after the write has returned, so a number the parent reads stands for a
                // finished write. The child does not wait for the parent and may be several writes
                // ahead of it.
                if (::write(fds[1], &i, sizeof i) != sizeof i) {
                    ::_exit(2);
                }
            }
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(fds[1]);
    // With the parent's own write end closed, read gives 0 once the child is gone. Without that
    // close, a writer that failed early would leave the parent waiting forever.
    int last = 0;
    // An int is far below the size up to which pipe writes are atomic, so reports do not arrive in
    // pieces. With reports at 50 the loop reads 1 to 50 and stops.
    while (last < reports && ::read(fds[0], &last, sizeof last) == sizeof last) {
    }
    ::kill(pid, SIGKILL);
    // Until waitpid collects the child its pid cannot be reused, so the kill cannot hit another
    // process. A child that had already exited keeps its own status, and the check below tells the
    // two apart.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself";
    return last;
}

TEST(SqliteSettingsStore, AWriteThatReturnedSurvivesAKill) {
    testing::TempDir dir;
    std::string path = dir.path() + "/" + SqliteSettingsStore::kFileName;
    {
        // Closed again before the fork, because an open SQLite connection must not be carried into
        // a child process. The child and the parent each open their own.
        SqliteSettingsStore store(path);
        store.SetString("kept", "from before");
    }
    // Killed right after its first write returned.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SqliteSettingsStore store(path);
        // SIGKILL runs no destructors, so the value can be found later only if SetString itself
        // had stored it before returning.
        store.SetString("QX_LAST_CHECK_SECONDS", "638400000000000000");
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    {
        SqliteSettingsStore store(path);
        EXPECT_EQ(store.GetString("QX_LAST_CHECK_SECONDS"), "638400000000000000");
        EXPECT_EQ(store.GetString("kept"), "from before");
    }

    // Killed at any moment in a run of writes: nothing older than the last one that returned.
    int last = KillWhileWriting(path, 50, [](SqliteSettingsStore& store, int i) {
        // The counter goes first and the text second, as two separate writes; the check on the
        // text below relies on this order.
        store.SetInt("counter", i);
        store.SetString("text", std::to_string(i));
    });
    SqliteSettingsStore store(path);
    int counter = store.GetInt("counter");
    // Greater is fine, since the child may have written on after the last report that was read.
    EXPECT_GE(counter, last);
    std::string text = store.GetString("text");
    // A kill between the two writes of a round leaves the text one behind, for example counter 57
    // with text "56". A larger gap would mean that a finished write was lost.
    EXPECT_TRUE(text == std::to_string(counter) || text == std::to_string(counter - 1)) << text;
    EXPECT_EQ(store.GetString("kept"), "from before");
}

// What lies at a path, to tell that a file set aside is the very one that was there.
std::string Snapshot(const std::string& path) {
    // A folder is described by the names in it, which is enough to recognise the one that a test
    // puts in the store's place.
    if (std::filesystem::is_directory(path)) {
        std::string names = "folder:";
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            names += " " + entry.path().filename().string();
        }
        return names;
    }
    return Files::ReadAll(path).value_or("(missing)");
}

std::vector<std::string> SetAside(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.sqlite3.damaged-")) {
            found.push_back(entry.path().string());
        }
    }
    // A directory is listed in no particular order, so the paths are sorted to give the same
    // result each time.
    std::sort(found.begin(), found.end());
    return found;
}

void MakeStore(const std::string& path, int values, std::size_t size) {
    // Local, so the store is closed on return and the caller damages a file that no store has
    // open.
    SqliteSettingsStore store(path);
    for (int i = 0; i < values; ++i) {
        store.SetString("key" + std::to_string(i), std::string(size, 'v'));
    }
}

struct DamagedFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    friend void PrintTo(const DamagedFile& d, std::ostream* out) { *out << d.name; }
};

class DamagedStoreTest : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedStoreTest, IsKeptAsideAndAFreshStoreTakesItsPlace) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/" + SqliteSettingsStore::kFileName;
    GetParam().make(path);
    // Taken before the store opens, because opening moves the file away from this path.
    const std::string damaged = Snapshot(path);
    ScopedMemoryLog log;
    {
        SqliteSettingsStore store(path);
        EXPECT_FALSE(store.InMemoryOnly());
        EXPECT_TRUE(store.All().empty());
        store.SetString("QX_FAST_DOMAIN", "b.test");
    }
    // A second store on the same path shows that the fresh one is a real file and opens normally.
    // It shares the log, so the single error counted below also means that this reopen found no
    // damage.
    EXPECT_EQ(SqliteSettingsStore(path).GetString("QX_FAST_DOMAIN"), "b.test");

    const auto aside = SetAside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0], MatchesRegex(".*/settings\\.sqlite3\\.damaged-[0-9]{8}-[0-9]{6}Z"));
    // Same content under the new name: the file was moved as it was, with no attempt at repair.
    EXPECT_EQ(Snapshot(aside[0]), damaged);
    ASSERT_EQ(log->Count(LogLevel::Error), 1u);
    EXPECT_THAT(log->Lines()[0].text, HasSubstr(aside[0]));
    EXPECT_EQ(log->Count(LogLevel::Warning), 0u);
}

// The kinds of damage range from a file that is no database at all to a sound one with other
// contents, and each has to end the same way.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStoreTest,
    ::testing::Values(DamagedFile{"Garbage",
                                  [](const std::string& path) {
                                      Files::WriteAtomic(path, std::string(4096, 'x'));
                                  }},
                      DamagedFile{"TruncatedStore",
                                  [](const std::string& path) {
                                      // 200 values of 1000 bytes make a file of many pages, so the
                                      // half that is left still begins with a whole header but has
                                      // lost data.
                                      MakeStore(path, 200, 1000);
                                      std::filesystem::resize_file(
                                          path, std::filesystem::file_size(path) / 2);
                                  }},
                      DamagedFile{"TruncatedHeader",
                                  [](const std::string& path) {
                                      MakeStore(path, 1, 10);
                                      // An SQLite database begins with a header of 100 bytes, so
                                      // 60 bytes cut into the header itself.
                                      std::filesystem::resize_file(path, 60);
                                  }},
                      DamagedFile{"AnotherDatabase",
                                  [](const std::string& path) {
                                      // A valid database that SQLite opens without complaint. Its
                                      // settings table has the columns name and size, so the store
                                      // has to look at the table and not just at whether the file
                                      // opens.
                                      sqlite3* db = nullptr;
                                      sqlite3_open(path.c_str(), &db);
                                      sqlite3_exec(db, "CREATE TABLE settings (name, size)",
                                                   nullptr, nullptr, nullptr);
                                      sqlite3_close(db);
                                  }},
                      DamagedFile{"AFolder",
                                  [](const std::string& path) {
                                      std::filesystem::create_directory(path);
                                      Files::WriteAtomic(path + "/inside", "x");
                                  }}),
    [](const auto& d) { return std::string(d.param.name); });

TEST(SqliteSettingsStore, EveryDamagedFileIsKept) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/" + SqliteSettingsStore::kFileName;
    ScopedMemoryLog log;
    for (const char* text : {"first damage", "second damage"}) {
        // In the second round this overwrites the fresh store left by the first, which was closed
        // at the end of its round.
        Files::WriteAtomic(path, std::string(1024, text[0]) + text);
        SqliteSettingsStore store(path);
    }
    const auto aside = SetAside(dir.path());
    ASSERT_EQ(aside.size(), 2u);
    // The names carry the time to the second and both files may be set aside within one, so the
    // check joins the two contents and does not depend on which comes first.
    EXPECT_THAT(Snapshot(aside[0]) + Snapshot(aside[1]), HasSubstr("first damage"));
    EXPECT_THAT(Snapshot(aside[0]) + Snapshot(aside[1]), HasSubstr("second damage"));
}

// A store that cannot be written goes on with its values in memory, with one warning.
struct UnwritableStore {
    const char* name;
    const char* file;  // under the folder that holds a store with JW_LastChooseLanguage = 2
    // The guard that keeps the folder or the store unwritable while it lives.
    std::function<std::unique_ptr<testing::ReadOnly>(const std::string& folder)> make;
    // Whether the stored 2 can still be read although nothing can be written. Otherwise the store
    // starts empty and the key gives its default of 0.
    bool readsTheStore;
    friend void PrintTo(const UnwritableStore& u, std::ostream* out) { *out << u.name; }
};

class UnwritableStoreTest : public ::testing::TestWithParam<UnwritableStore> {};

TEST_P(UnwritableStoreTest, KeepsTheValuesInMemoryWithOneWarning) {
    testing::TempDir dir;
    const std::string stored = dir.path() + "/" + SqliteSettingsStore::kFileName;
    // A temporary, closed at the end of the statement, so the value is in the file before the
    // guard takes the write permission away.
    SqliteSettingsStore(stored).SetInt("JW_LastChooseLanguage", 2);
    const std::string path = dir.path() + "/" + GetParam().file;
    ScopedMemoryLog log;
    {
        // Declared before the store and so destroyed after it: closing the store also happens
        // while the place is still unwritable.
        const auto guard = GetParam().make(dir.path());
        SqliteSettingsStore store(path);
        EXPECT_TRUE(store.InMemoryOnly());
        EXPECT_EQ(store.GetInt("JW_LastChooseLanguage"), GetParam().readsTheStore ? 2 : 0);
        store.SetString("QX_FAST_DOMAIN", "b.test");
        store.SetInt("JW_LastChooseLanguage", 3);
        store.SetInt("QX_LAST_CHECK_SECONDS", 1);
        store.DeleteKey("QX_LAST_CHECK_SECONDS");
        EXPECT_EQ(store.All(), (std::map<std::string, Value>{{"JW_LastChooseLanguage", 3},
                                                             {"QX_FAST_DOMAIN", "b.test"}}));
        // Three sets and a delete have gone by, so the warning is given once per store and not
        // once per write.
        EXPECT_EQ(log->Count(LogLevel::Warning), 1u);
        EXPECT_EQ(log->Count(LogLevel::Error), 0u);
    }
    // Nothing was set aside, and the store still holds what it held.
    EXPECT_TRUE(SetAside(dir.path()).empty());
    // Opened after the guard is gone. The 3 set above stayed in memory and the file still has its
    // 2, also in the cases where the store was opened on another path.
    EXPECT_EQ(SqliteSettingsStore(stored).All(),
              (std::map<std::string, Value>{{"JW_LastChooseLanguage", 2}}));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UnwritableStoreTest,
    ::testing::Values(
        UnwritableStore{"ReadOnlyFile", SqliteSettingsStore::kFileName,
                        [](const std::string& folder) {
                            return std::make_unique<testing::ReadOnly>(
                                folder + "/" + SqliteSettingsStore::kFileName);
                        },
                        true},
        UnwritableStore{
            "ReadOnlyFolder", SqliteSettingsStore::kFileName,
            [](const std::string& folder) { return std::make_unique<testing::ReadOnly>(folder); },
            // SQLite reads a store only with its shared-memory file
            // beside it, which a read-only folder cannot take.
            false},
        UnwritableStore{"NoStoreInAReadOnlyFolder", "sub/settings.sqlite3",
                        [](const std::string& folder) {
                            // The folder has to be created before the guard makes it read-only.
                            // The case after this one needs no guard, since its folder does not
                            // exist.
                            std::filesystem::create_directory(folder + "/sub");
                            return std::make_unique<testing::ReadOnly>(folder + "/sub");
                        },
                        false},
        UnwritableStore{"MissingFolder", "missing/settings.sqlite3",
                        [](const std::string&) { return std::unique_ptr<testing::ReadOnly>(); },
                        false}),
    [](const auto& u) { return std::string(u.param.name); });

// Fills `folder`'s file system with one file until it is full.
void FillDisk(const std::string& folder) {
    std::FILE* file = std::fopen((folder + "/filler").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string chunk(4096, 'f');
    // fwrite may just fill the buffer of the stream and report success, so each chunk is flushed
    // to make a full disk show up here.
    while (std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size() &&
           std::fflush(file) == 0) {
    }
    std::fclose(file);
}

TEST(SqliteSettingsStore, AFullDiskKeepsTheValuesInMemory) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/" + SqliteSettingsStore::kFileName;
    // The disk is a small tmpfs in a mount namespace of a child process's own, so that it fills
    // for this test only. The child reports its checks through its exit status.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: first a mount namespace of its own, then every mount in it made
        // private so that nothing spreads back to the parent, then the tmpfs. A failure of any of
        // them, as without root, exits with 77, which the parent turns into a skip.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
            ::_exit(77);
        }
        ScopedMemoryLog log;
        {
            SqliteSettingsStore store(path);
            // Returns while there is still room, so this is the one value expected in the file at
            // the end.
            store.SetString("QX_FAST_DOMAIN", "b.test");
            FillDisk(dir.path());
            // 64 KiB cannot fit into what is left, so this write fails on disk and moves the store
            // to memory. The small write after it goes there too, without a second warning.
            store.SetString("QX_BOSS_URL", std::string(64 * 1024, 'u'));
            store.SetInt("JW_LastChooseLanguage", 3);
            EXPECT_TRUE(store.InMemoryOnly());
            EXPECT_EQ(store.GetString("QX_BOSS_URL").size(), 64u * 1024);
            EXPECT_EQ(store.GetInt("JW_LastChooseLanguage"), 3);
            EXPECT_EQ(log->Count(LogLevel::Warning), 1u);
        }
        {
            // A launch on the full disk goes on too.
            SqliteSettingsStore store(path);
            store.SetInt("JW_LastChooseLanguage", 4);
            EXPECT_EQ(store.GetInt("JW_LastChooseLanguage"), 4);
        }
        // With room again, the store holds every write that returned before the disk filled.
        std::filesystem::remove(dir.path() + "/filler");
        SqliteSettingsStore store(path);
        EXPECT_FALSE(store.InMemoryOnly());
        // Neither the values set after the disk filled nor the 4 from the second store appear:
        // what was kept in memory is not written to the file later.
        EXPECT_EQ(store.All(), (std::map<std::string, Value>{{"QX_FAST_DOMAIN", "b.test"}}));
        EXPECT_TRUE(SetAside(dir.path()).empty());
        EXPECT_EQ(log->Count(LogLevel::Error), 0u);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // A failed check in the child is recorded in the child's process alone, so it has to travel as
    // exit status 1. Leaving through _exit also keeps the child from destroying its copy of dir,
    // whose folder belongs to the parent.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount namespaces)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the checks of the child above";
}

}  // namespace
}  // namespace tavelo::engine
