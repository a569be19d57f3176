#include "tavelo/settings_store.h"

namespace tavelo::engine {

int SettingsStore::GetInt(const std::string& key, int defaultValue) const {
    auto value = Fetch(key);
    // No conversion takes place: a key holding the string "7" yields the default here.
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

// Replaces any earlier value, even one of another type.
void MemorySettingsStore::Put(const std::string& key, const Value& value) { values_[key] = value; }

}  // namespace tavelo::engine
