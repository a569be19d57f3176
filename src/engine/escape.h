#pragma once
// Text from outside (servers, manifests, stored files) on its way to a terminal, standard output
// or a log: control characters would move the cursor, recolour the screen or forge log lines.
#include <string>
#include <string_view>

namespace tavelo::engine {

// `text` with every control character written as an escape: "\n", "\r", "\t" and "\xHH" for the
// other C0 bytes and DEL, "\u0080" to "\u009f" for the C1 characters in UTF-8. Every other byte,
// UTF-8 text included, stays as it is.
std::string EscapeControl(std::string_view text);

}  // namespace tavelo::engine
