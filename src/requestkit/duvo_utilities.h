#pragma once
// DuvoUtilities: the kit's small conversions: typed lookups in JSON objects, the structured
// text layout of its records, time conversions and the process's command-line switches.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/uri.h"
#include "requestkit/dictionaries.h"

namespace duvosdk::Plexa {

class DuvoUtilities {
public:
    template <typename T>
    using Callback = std::function<void(T)>;

    // True and the value when `key` holds a value of type T: bool, std::int64_t (an integral
    // number that fits), double (a number written with a fraction or an exponent),
    // std::string, JsonObject::object_t, JsonObject::array_t, or JsonObject for any value.
    // A null value never matches. Otherwise false and T's default.
    template <typename T>
    static bool TryGetValue(const JsonObject& dictionary, const std::string& key, T& value) {
        value = T();
        const auto it = dictionary.find(key);
        if (it == dictionary.end() || !Holds<T>(*it)) {
            return false;
        }
        if constexpr (std::is_same_v<T, JsonObject::object_t> ||
                      std::is_same_v<T, JsonObject::array_t>) {
            value = T(it->template get_ref<const T&>());  // copied whole: its entries are const
        } else {
            value = it->template get<T>();
        }
        return true;
    }

    // The value TryGetValue finds, else T's default. `logWaning` changes nothing.
    template <typename T>
    static T GetValueOrDefault(const JsonObject& dictionary, const std::string& key,
                               bool /*logWaning*/) {
        T value;
        TryGetValue(dictionary, key, value);
        return value;
    }

    // Every entry of `source`, in its order, into `dest`; keys already there are overwritten.
    template <typename Dest, typename Source>
    static void AddAllKVPFrom(Dest& dest, const Source& source) {
        for (const auto& [key, value] : source) {
            dest[key] = value;
        }
    }

    // The JSON writer's text. A string that is not valid UTF-8 is written with replacement
    // characters rather than refused.
    static std::string ToJson(const JsonObject& dictionary);

    // `baseString`, then a line feed, `className` and ":", then for each property a line
    // feed, a tab, its name, ": " and its value ("null" for none).
    static std::string FormatToString(std::string_view baseString, std::string_view className,
                                      const NullableStringDictionary& propertiesAndValues);

    // "null" for none, else the value's text (a bool as "True" or "False").
    template <typename T>
    static std::string ToStringNullOk(const std::optional<T>& obj) {
        if (!obj) {
            return "null";
        }
        if constexpr (std::is_same_v<T, bool>) {
            return *obj ? "True" : "False";
        } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(*obj);
        } else {
            return std::string(*obj);
        }
    }

    // The items joined by ","; a missing item adds nothing between its commas.
    static std::string ToCommaSeparateList(std::span<const std::optional<std::string>> list);

    // The empty text for no address, else its fully escaped text.
    static std::string AbsoluteUrlOrEmptyString(const std::optional<tavelo::engine::Uri>& uri);

    static std::string GetUserAgent(std::string_view productName, std::string_view productVersion);

    // Whole seconds from 1970-01-01 00:00:00 to `dateTimeTicks` (ticks of 100 ns since
    // 0001-01-01, read as UTC whatever zone they were taken in), truncated toward zero.
    static std::int64_t TotalSeconds(std::int64_t dateTimeTicks);

    // The process's switches: every argument that begins with "/" or "-", with the argument
    // after it (none for the last), in order. Built at the first read from the player's
    // command-line arguments and kept. A switch given twice throws std::invalid_argument and
    // keeps nothing, so the next read tries again.
    static const NullableStringDictionary& CommandLineArguments();

    // Forgets the switch table (test fixtures).
    static void Reset() { commandLineArguments.reset(); }

private:
    template <typename T>
    static bool Holds(const JsonObject& value) {
        if constexpr (std::is_same_v<T, bool>) {
            return value.is_boolean();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return value.is_number_integer() &&
                   (!value.is_number_unsigned() ||
                    value.get<std::uint64_t>() <=
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        } else if constexpr (std::is_same_v<T, double>) {
            return value.is_number_float();
        } else if constexpr (std::is_same_v<T, std::string>) {
            return value.is_string();
        } else if constexpr (std::is_same_v<T, JsonObject::object_t>) {
            return value.is_object();
        } else if constexpr (std::is_same_v<T, JsonObject::array_t>) {
            return value.is_array();
        } else {
            static_assert(std::is_same_v<T, JsonObject>, "the JSON reader yields no such type");
            return !value.is_null();
        }
    }

    static inline std::optional<NullableStringDictionary> commandLineArguments;
};

}  // namespace duvosdk::Plexa
