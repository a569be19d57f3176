#include "engine/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace tavelo::engine {
namespace {

using ::testing::HasSubstr;
using Value = SettingsStore::Value;

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<SettingsStore>(const std::string& folder)> open;
    friend void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }
};

class SettingsStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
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
    EXPECT_EQ(store->GetString("number", "default"), "default");
    EXPECT_EQ(store->GetString("digits"), "123");
    EXPECT_EQ(store->GetInt("digits", -1), -1);

    store->SetString("number", "now text");  // a write may change the kind
    EXPECT_EQ(store->GetInt("number", -1), -1);
    EXPECT_EQ(store->GetString("number"), "now text");

    store->DeleteKey("number");
    store->DeleteKey("never there");
    EXPECT_FALSE(store->HasKey("number"));
    EXPECT_EQ(store->All(), (std::map<std::string, Value>{{"digits", "123"}}));
}

TEST_P(SettingsStoreTest, ValuesComeBackExactly) {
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
            if (std::holds_alternative<int>(value)) {
                store->SetInt(key, std::get<int>(value));
            } else {
                store->SetString(key, std::get<std::string>(value));
            }
        }
        EXPECT_EQ(store->All(), values);
    }
    if (std::string(GetParam().name) == "Sqlite") {
        EXPECT_EQ(Open()->All(), values);  // and after closing and reopening the file
    }
}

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
        try {
            SqliteSettingsStore store(path);
            for (int i = 1;; ++i) {
                write(store, i);
                if (::write(fds[1], &i, sizeof i) != sizeof i) {
                    ::_exit(2);
                }
            }
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(fds[1]);
    int last = 0;
    while (last < reports && ::read(fds[0], &last, sizeof last) == sizeof last) {
    }
    ::kill(pid, SIGKILL);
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
        SqliteSettingsStore store(path);
        store.SetString("kept", "from before");
    }
    // Killed right after its first write returned.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SqliteSettingsStore store(path);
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
        store.SetInt("counter", i);
        store.SetString("text", std::to_string(i));
    });
    SqliteSettingsStore store(path);
    int counter = store.GetInt("counter");
    EXPECT_GE(counter, last);
    std::string text = store.GetString("text");
    EXPECT_TRUE(text == std::to_string(counter) || text == std::to_string(counter - 1)) << text;
    EXPECT_EQ(store.GetString("kept"), "from before");
}

TEST(SqliteSettingsStore, AFileThatIsNotAStoreIsAClearError) {
    testing::TempDir dir;
    std::string path = dir.Write("settings.sqlite3", std::string(4096, 'x'));
    try {
        SqliteSettingsStore store(path);
        FAIL() << "opened a file that is not a settings store";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(path));
        EXPECT_THAT(e.what(), HasSubstr("not a database"));
    }
    EXPECT_THROW(SqliteSettingsStore(dir.path() + "/missing/folder/settings.sqlite3"),
                 std::runtime_error);
}

}  // namespace
}  // namespace tavelo::engine
