#pragma once
// An absolute URI: parsed once into its parts, and written back in two forms.
//
// AbsoluteUri() is the fully escaped text: every byte that may not stand in a URI (a space,
// a control character, a byte outside ASCII, a "%" that starts no escape) is percent-encoded,
// so the text can go on the wire as it is. ToString() is the display text: the same, with the
// escapes of characters that never need one (letters, digits, "-", ".", "_", "~") decoded.
// Scheme and host are lower-case, and an address with a host and no path has the path "/".
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavelo::engine {

// Raised for a text that is not an absolute URI.
class UriFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Uri {
public:
    // Throws UriFormatError when `text` has no scheme.
    explicit Uri(std::string_view text);
    // `reference` resolved against `base` as a relative reference (an absolute one stands for
    // itself), as RFC 3986 resolves references, dot segments removed.
    Uri(const Uri& base, std::string_view reference);

    const std::string& scheme() const { return scheme_; }
    std::string AbsoluteUri() const;
    std::string ToString() const;

    friend bool operator==(const Uri&, const Uri&) = default;

private:
    struct Parts {
        std::optional<std::string> scheme, authority;
        std::string path;
        std::optional<std::string> query, fragment;
    };
    static Parts Split(std::string_view text);
    explicit Uri(Parts parts);

    std::string scheme_;
    std::optional<std::string> authority_;
    std::string path_;
    std::optional<std::string> query_, fragment_;
};

}  // namespace tavelo::engine
