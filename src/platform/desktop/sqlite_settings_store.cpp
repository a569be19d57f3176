#include "platform/desktop/sqlite_settings_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "engine/log.h"

namespace tavelo::engine {
namespace {

namespace fs = std::filesystem;

// A failure of the store's file. `damaged` when the file cannot be read as a store at all (it is
// no database, a damaged one, or one whose "settings" table is not ours), as opposed to a file
// that cannot be reached or written just now.
struct StoreError : std::runtime_error {
    StoreError(const std::string& message, bool isDamaged)
        : std::runtime_error(message), damaged(isDamaged) {}
    bool damaged;
};

[[noreturn]] void Fail(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    throw StoreError(
        db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
        primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR);
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); rc != SQLITE_OK) {
            Fail(db, rc);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void Bind(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    // True while a row is available.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            Fail(db_, rc);
        }
        return false;
    }
    std::string Text(int column) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p != nullptr
                   ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                   : std::string();
    }
    int Int(int column) const { return sqlite3_column_int(stmt_, column); }
    bool IsInteger(int column) const {
        return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

SettingsStore::Value ReadValue(const Statement& s, int column) {
    if (s.IsInteger(column)) {
        return s.Int(column);
    }
    return s.Text(column);
}

void Exec(sqlite3* db, const char* sql) {
    Statement s(db, sql);
    while (s.Step()) {
    }
}

// The files SQLite keeps beside a store, which belong with it.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool AnyExists(const std::string& path) {
    return Exists(path) || std::any_of(std::begin(kCompanions), std::end(kCompanions),
                                       [&](const char* suffix) { return Exists(path + suffix); });
}

// "<path>.damaged-<UTC time>", numbered when a store was set aside in the same second already:
// a damaged store is never overwritten.
std::string AsideName(const std::string& path) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &utc);
    const std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    for (int n = 2; AnyExists(name); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

}  // namespace

SqliteSettingsStore::SqliteSettingsStore(const std::string& path) : path_(path) {
    try {
        Open();
    } catch (const StoreError& e) {
        if (e.damaged) {
            SetAside(e.what());
        } else {
            KeepInMemory(std::string("cannot be used: ") + e.what());
        }
    }
}

SqliteSettingsStore::~SqliteSettingsStore() { sqlite3_close(db_); }

// Reads every value, then readies the file for durable writes.
void SqliteSettingsStore::Open() {
    std::error_code ec;
    const auto status = fs::status(path_, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw StoreError("it is no file", true);
    }
    if (int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        rc != SQLITE_OK) {
        Fail(db_, rc);
    }
    sqlite3_busy_timeout(db_, 2000);
    {
        Statement check(db_, "PRAGMA quick_check");
        if (check.Step() && check.Text(0) != "ok") {
            throw StoreError(check.Text(0), true);
        }
    }
    {
        Statement table(db_,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
        if (table.Step()) {
            Statement s(db_, "SELECT key, value FROM settings");
            while (s.Step()) {
                MemorySettingsStore::Put(s.Text(0), ReadValue(s, 1));
            }
        }
    }
    if (sqlite3_db_readonly(db_, "main") == 1) {
        throw StoreError("it is read-only", false);
    }
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=FULL");
    Exec(db_, "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value NOT NULL)");
}

// Moves the damaged store, with the files SQLite keeps beside it, out of the way under a name
// of its own, and starts a fresh store in its place.
void SqliteSettingsStore::SetAside(const std::string& why) {
    sqlite3_close(db_);
    db_ = nullptr;
    Clear();
    const std::string aside = AsideName(path_);
    std::error_code ec;
    fs::rename(path_, aside, ec);
    for (const char* suffix : kCompanions) {
        if (!ec && Exists(path_ + suffix)) {
            fs::rename(path_ + suffix, aside + suffix, ec);
        }
    }
    if (ec) {
        Log::Error("settings store " + path_ + " cannot be read (" + why + ") nor moved aside (" +
                   ec.message() + "); the settings are kept in memory for this run");
        return;
    }
    Log::Error("settings store " + path_ + " cannot be read (" + why + "); kept it as " + aside +
               " and started a fresh store");
    try {
        Open();
    } catch (const StoreError& e) {
        KeepInMemory(std::string("cannot be used: ") + e.what());
    }
}

void SqliteSettingsStore::KeepInMemory(const std::string& why) {
    sqlite3_close(db_);
    db_ = nullptr;
    Log::Warning("settings store " + path_ + " " + why +
                 "; the settings are kept in memory for this run (to keep them, give the data "
                 "folder write access and free space)");
}

// Writes to the file while it takes writes; the first write that fails leaves every later one
// in memory, so the store never holds a mix of some later writes and not others.
template <typename Write>
void SqliteSettingsStore::Persist(const Write& write) {
    if (db_ == nullptr) {
        return;
    }
    try {
        write();
    } catch (const StoreError& e) {
        KeepInMemory(std::string("cannot be written: ") + e.what());
    }
}

void SqliteSettingsStore::Put(const std::string& key, const Value& value) {
    MemorySettingsStore::Put(key, value);
    Persist([&] {
        Statement s(db_,
                    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        s.Bind(1, key);
        std::visit([&](const auto& v) { s.Bind(2, v); }, value);
        s.Step();
    });
}

void SqliteSettingsStore::DeleteKey(const std::string& key) {
    MemorySettingsStore::DeleteKey(key);
    Persist([&] {
        Statement s(db_, "DELETE FROM settings WHERE key = ?1");
        s.Bind(1, key);
        s.Step();
    });
}

}  // namespace tavelo::engine
