#pragma once
// BaseProperty: the common base of the records that configuration tables are made of. A table
// is a text with one record per line; its reader builds a record per line and hands the line to
// SetProperties, which parses it in place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

class BaseProperty {
public:
    virtual ~BaseProperty() = default;

    std::uint16_t BaseId() const { return m_wBaseId; }
    void SetBaseId(std::uint16_t value) { m_wBaseId = value; }
    const std::optional<std::string>& Resources() const { return m_Resources; }
    void SetResources(std::optional<std::string> value) { m_Resources = std::move(value); }

    // Parses one table line into the record. The base record reads nothing.
    virtual void SetProperties(const std::string& /*TextLine*/) {}

protected:
    // Reads a decimal integer in [min, max] as ParseDecimal does (surrounding white space and one
    // sign allowed, nothing else). Throws std::invalid_argument or std::out_of_range with a
    // message that names the text.
    static std::int64_t ParseInteger(std::string_view text, std::int64_t min, std::int64_t max);

    std::uint16_t m_wBaseId = 0;
    std::optional<std::string> m_Resources;
};

}  // namespace tavelo
