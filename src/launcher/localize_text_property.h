#pragma once
// LocalizeTextProperty: one line of a localisation table, an id and its text.
#include <cstdint>
#include <string>

#include "launcher/base_property.h"

namespace tavelo {

class LocalizeTextProperty : public BaseProperty {
public:
    LocalizeTextProperty() = default;
    LocalizeTextProperty(std::int32_t _key, std::string _text)
        : m_KeyId(_key), m_Text(std::move(_text)) {}

    // A line is a comment (it holds "/// "), an id and a text separated by a tab, or an id and
    // a text separated by a space. A comment or an empty line leaves the record as it is; a
    // line whose id does not read leaves the id at 0 and the text as it was.
    void SetProperties(const std::string& TextLine) override;

    std::int32_t m_KeyId = 0;
    std::string m_Text;  // still with its escapes; the table's loader turns "\n" into line breaks
};

}  // namespace tavelo
