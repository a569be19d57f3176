#include "engine/settings_store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tavelo::engine {

int SettingsStore::GetInt(const std::string& key, int defaultValue) const {
    auto value = Fetch(key);
    if (value && std::holds_alternative<int>(*value)) {
        return std::get<int>(*value);
    }
    return defaultValue;
}

std::string SettingsStore::GetString(const std::string& key,
                                     const std::string& defaultValue) const {
    auto value = Fetch(key);
    if (value && std::holds_alternative<std::string>(*value)) {
        return std::get<std::string>(*value);
    }
    return defaultValue;
}

std::optional<SettingsStore::Value> MemorySettingsStore::Fetch(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void MemorySettingsStore::Put(const std::string& key, const Value& value) { values_[key] = value; }

namespace {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("settings store: ") + sqlite3_errmsg(db));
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
            throw std::runtime_error(std::string("settings store: ") + sqlite3_errmsg(db_));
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

}  // namespace

SqliteSettingsStore::SqliteSettingsStore(const std::string& path) : path_(path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open the settings store " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 2000);
    try {
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
        Exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value NOT NULL)");
    } catch (...) {
        // A file that is not a store: the destructor will not run, so close it here.
        sqlite3_close(db_);
        throw;
    }
}

SqliteSettingsStore::~SqliteSettingsStore() { sqlite3_close(db_); }

void SqliteSettingsStore::Exec(const char* sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("settings store " + path_ + ": " + message);
    }
}

std::optional<SettingsStore::Value> SqliteSettingsStore::Fetch(const std::string& key) const {
    Statement s(db_, "SELECT value FROM settings WHERE key = ?1");
    s.Bind(1, key);
    if (!s.Step()) {
        return std::nullopt;
    }
    return ReadValue(s, 0);
}

void SqliteSettingsStore::Put(const std::string& key, const Value& value) {
    Statement s(db_,
                "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.Bind(1, key);
    std::visit([&](const auto& v) { s.Bind(2, v); }, value);
    s.Step();
}

void SqliteSettingsStore::DeleteKey(const std::string& key) {
    Statement s(db_, "DELETE FROM settings WHERE key = ?1");
    s.Bind(1, key);
    s.Step();
}

std::map<std::string, SettingsStore::Value> SqliteSettingsStore::All() const {
    std::map<std::string, Value> all;
    Statement s(db_, "SELECT key, value FROM settings ORDER BY key");
    while (s.Step()) {
        all.emplace(s.Text(0), ReadValue(s, 1));
    }
    return all;
}

}  // namespace tavelo::engine
