#pragma once
// The engine's persistent key-value settings store: integer and text values with defaults.
// A key holds one kind of value; reading it as the other kind gives the default.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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

}  // namespace tavelo::engine

// The same names in the front door's one namespace.
namespace tavelo {
using engine::MemorySettingsStore;
using engine::SettingsStore;
}  // namespace tavelo
