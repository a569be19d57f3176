#pragma once
// The engine's persistent key-value settings store: integer and text values with defaults.
// A key holds one kind of value; reading it as the other kind gives the default.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct sqlite3;

namespace tavelo::engine {

class SettingsStore {
public:
    using Value = std::variant<int, std::string>;

    virtual ~SettingsStore() = default;

    int GetInt(const std::string& key, int defaultValue = 0) const;
    std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
    void SetInt(const std::string& key, int value) { Put(key, value); }
    void SetString(const std::string& key, const std::string& value) { Put(key, value); }
    bool HasKey(const std::string& key) const { return Fetch(key).has_value(); }
    virtual void DeleteKey(const std::string& key) = 0;
    virtual std::map<std::string, Value> All() const = 0;

protected:
    virtual std::optional<Value> Fetch(const std::string& key) const = 0;
    virtual void Put(const std::string& key, const Value& value) = 0;
};

class MemorySettingsStore : public SettingsStore {
public:
    void DeleteKey(const std::string& key) override { values_.erase(key); }
    std::map<std::string, Value> All() const override { return values_; }
    void Clear() { values_.clear(); }

protected:
    std::optional<Value> Fetch(const std::string& key) const override;
    void Put(const std::string& key, const Value& value) override;

private:
    std::map<std::string, Value> values_;
};

// "settings.sqlite3" in the persistent data folder, with every value also held in memory. Every
// write is committed durably before the call returns, so a crash right after a write never
// loses it. A damaged store never stops a launch:
// - a file that cannot be read as a store (not a database, truncated, another database, a
//   folder) is kept beside it as "settings.sqlite3.damaged-<UTC time>" and a fresh store takes
//   its place, with one error line;
// - a store that cannot be opened or written (read-only, a full disk, no folder) leaves the
//   values in memory for the rest of the run, with one warning line; reads see every write.
class SqliteSettingsStore : public MemorySettingsStore {
public:
    static constexpr const char* kFileName = "settings.sqlite3";

    explicit SqliteSettingsStore(const std::string& path);
    ~SqliteSettingsStore() override;
    SqliteSettingsStore(const SqliteSettingsStore&) = delete;
    SqliteSettingsStore& operator=(const SqliteSettingsStore&) = delete;

    // True once writes stay in memory: the file could not be opened or written.
    bool InMemoryOnly() const { return db_ == nullptr; }

    void DeleteKey(const std::string& key) override;

protected:
    void Put(const std::string& key, const Value& value) override;

private:
    void Open();
    void SetAside(const std::string& why);
    void KeepInMemory(const std::string& why);
    template <typename Write>
    void Persist(const Write& write);

    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace tavelo::engine
