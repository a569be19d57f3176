#pragma once
/// @file
/// The engine's persistent key-value settings store: integer and text values with defaults.
/// A key holds one kind of value; reading it as the other kind gives the default.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tavelo/export.h"

namespace tavelo::engine {

/// The settings service. An implementation gives Fetch, Put, DeleteKey and All; main thread
/// only.
class TAVELO_API SettingsStore {
public:
    /// What a key holds.
    using Value = std::variant<int, std::string>;

    virtual ~SettingsStore() = default;

    /// The integer under `key`, or `defaultValue`.
    int GetInt(const std::string& key, int defaultValue = 0) const;
    /// The text under `key`, or `defaultValue`.
    std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
    /// Keeps `value` under `key`, in place of what it held.
    void SetInt(const std::string& key, int value) { Put(key, value); }
    /// Keeps `value` under `key`, in place of what it held.
    void SetString(const std::string& key, const std::string& value) { Put(key, value); }
    /// Whether `key` holds a value of either kind.
    bool HasKey(const std::string& key) const { return Fetch(key).has_value(); }
    /// Removes `key`; nothing when it is missing.
    virtual void DeleteKey(const std::string& key) = 0;
    /// Every key with its value.
    virtual std::map<std::string, Value> All() const = 0;

protected:
    /// The value under `key`, or nothing.
    virtual std::optional<Value> Fetch(const std::string& key) const = 0;
    /// Keeps `value` under `key`, durably.
    virtual void Put(const std::string& key, const Value& value) = 0;
};

/// A store held in memory, for tests and for an app without persistent settings.
class TAVELO_API MemorySettingsStore : public SettingsStore {
public:
    void DeleteKey(const std::string& key) override { values_.erase(key); }
    std::map<std::string, Value> All() const override { return values_; }
    /// Forgets every key.
    void Clear() { values_.clear(); }

protected:
    std::optional<Value> Fetch(const std::string& key) const override;
    void Put(const std::string& key, const Value& value) override;

private:
    std::map<std::string, Value> values_;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::MemorySettingsStore;
using engine::SettingsStore;
}  // namespace tavelo
