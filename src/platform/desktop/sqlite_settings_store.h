#pragma once
// The settings store of a desktop: an SQLite file.
#include <string>

#include "tavelo/settings_store.h"

struct sqlite3;

namespace tavelo::engine {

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
