// The version of the library as built, which an engine compares with the headers' macros.
#include "tavelo/version.h"

#include <string_view>

namespace tavelo {
namespace {

// The text and the numbers of the header are written by hand: they must say the same.
constexpr int Number(std::string_view text) {
    int number = 0, part = 0;
    for (char c : text) {
        if (c == '.') {
            number = number * 100 + part;
            part = 0;
        } else {
            part = part * 10 + (c - '0');
        }
    }
    return number * 100 + part;
}
static_assert(Number(TAVELO_VERSION_STRING) == TAVELO_VERSION_NUMBER,
              "TAVELO_VERSION_STRING and the version's numbers differ");

}  // namespace

const char* Version() { return TAVELO_VERSION_STRING; }

}  // namespace tavelo
