#include "tools/serve/form_fields.h"

#include <cctype>

#include "common/text.h"

namespace tavelo::tools {
namespace {

// The digit's value, or -1. An int, not a char: char is unsigned on ARM, where -1 would read 255.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::string FormDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<FormField> FormFields(std::string_view body) {
    std::vector<FormField> fields;
    for (std::string_view piece : SplitText(body, '&')) {
        if (piece.empty()) {
            continue;
        }
        std::size_t eq = piece.find('=');
        fields.emplace_back(FormDecoded(piece.substr(0, eq)),
                            eq == std::string_view::npos ? "" : FormDecoded(piece.substr(eq + 1)));
    }
    return fields;
}

const std::string* FindField(const std::vector<FormField>& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace tavelo::tools
