#include "launcher/localize_text_property.h"

#include <limits>
#include <stdexcept>

namespace tavelo {
namespace {

// `text` with every occurrence of `part` removed.
std::string RemoveAll(std::string text, const std::string& part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

}  // namespace

void LocalizeTextProperty::SetProperties(const std::string& TextLine) {
    if (TextLine.empty() || TextLine.find("/// ") != std::string::npos) {
        return;
    }
    // The id is what stands before the first tab, or else before the first space; the text is
    // the line without every "<id><separator>" in it.
    for (char separator : {'\t', ' '}) {
        std::size_t at = TextLine.find(separator);
        if (at == std::string::npos) {
            continue;
        }
        const std::string first = TextLine.substr(0, at);
        try {
            m_KeyId = static_cast<std::int32_t>(
                ParseInteger(first, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()));
        } catch (const std::exception&) {
            m_KeyId = 0;
            continue;
        }
        m_Text = RemoveAll(TextLine, first + separator);
        return;
    }
}

}  // namespace tavelo
