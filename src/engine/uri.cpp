#include "engine/uri.h"

#include <algorithm>
#include <cctype>

namespace tavelo::engine {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters that may stand in a URI as they are: the unreserved ones and the delimiters.
bool MayStand(unsigned char c) {
    // "%" is left out on purpose, so one that starts no escape is itself encoded as "%25".
    return IsUnreserved(c) || std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Zero is a valid digit, so callers test for a result of at least 0.
    return -1;
}

// Needs i to be inside the text. A "%" with fewer than two characters after it is no escape.
bool IsEscape(std::string_view text, std::size_t i) {
    return text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
           HexValue(text[i + 2]) >= 0;
}

// Percent-encodes every byte that may not stand; escapes already there keep their meaning and
// get upper-case digits.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Escapes are tested first; otherwise their "%" would be encoded a second time. "%2f"
        // becomes "%2F", while "%zz" becomes "%25zz".
        if (IsEscape(text, i)) {
            out += '%';
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else if (MayStand(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

bool IsScheme(std::string_view text) {
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
    });
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The host of "userinfo@host:port" in lower case; user information and port as they are.
std::string NormalizeAuthority(const std::string& authority) {
    const std::size_t at = authority.rfind('@');
    const std::size_t hostStart = at == std::string::npos ? 0 : at + 1;
    std::size_t hostEnd = authority.size();
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    // The last colon starts a port only when it comes after the user information and after any
    // "]". In "[::1]:80" the host ends before ":80"; in "[::1]" the last colon belongs to the
    // address, so the whole text is the host.
    if (colon != std::string::npos && colon >= hostStart &&
        (bracket == std::string::npos || colon > bracket)) {
        hostEnd = colon;
    }
    return authority.substr(0, hostStart) +
           Lower(authority.substr(hostStart, hostEnd - hostStart)) + authority.substr(hostEnd);
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
    // Each round moves one segment to the output or consumes a dot segment. For "/a/b/../c" the
    // output grows to "/a/b", "/.." takes "/b" off again, and "/c" gives "/a/c".
    std::string out;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // The slash after the dots is kept for the next segment, and a closing "/.." leaves
            // "/", so "/a/b/.." ends as "/a/".
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t last = out.rfind('/');
            // With nothing left to take off, the output stays empty, so "/../a" gives "/a" and
            // cannot climb above the root.
            out.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips the first character so that a leading slash travels with its
            // segment, and each round consumes at least one character.
            const std::size_t next = input.find('/', 1);
            const std::size_t n = next == std::string_view::npos ? input.size() : next;
            out += input.substr(0, n);
            input.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace

// RFC 3986, appendix B, with a scheme only where its grammar allows one.
Uri::Parts Uri::Split(std::string_view text) {
    Parts parts;
    // The colon must come before any other delimiter: "a/b:c" has no scheme and is all path.
    const std::size_t colon = text.find_first_of(":/?#");
    if (colon != std::string_view::npos && text[colon] == ':' && IsScheme(text.substr(0, colon))) {
        parts.scheme = Lower(std::string(text.substr(0, colon)));
        text.remove_prefix(colon + 1);
    }
    // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to
    // the fragment.
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = Escape(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
        parts.query = Escape(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        // Query and fragment are already gone, so only a slash can end the authority, even in
        // "//host?x".
        const std::size_t end = text.find('/', 2);
        const std::size_t n = end == std::string_view::npos ? text.size() : end;
        parts.authority = NormalizeAuthority(Escape(text.substr(2, n - 2)));
        text.remove_prefix(n);
    }
    parts.path = Escape(text);
    return parts;
}

// The scheme must be set, since it is read without a check; both callers make sure of that.
Uri::Uri(Parts parts)
    : scheme_(std::move(*parts.scheme)),
      authority_(std::move(parts.authority)),
      path_(RemoveDotSegments(parts.path)),
      query_(std::move(parts.query)),
      fragment_(std::move(parts.fragment)) {
    // This follows dot removal, so a path that was emptied by it also becomes "/".
    if (authority_ && path_.empty()) {
        path_ = "/";
    }
}

Uri::Uri(std::string_view text)
    : Uri([&] {
          Parts parts = Split(text);
          if (!parts.scheme) {
              throw UriFormatError("not an absolute address: " + std::string(text));
          }
          return parts;
      }()) {}

// RFC 3986, section 5.2.2.
Uri::Uri(const Uri& base, std::string_view reference)
    : Uri([&] {
          Parts r = Split(reference);
          if (r.scheme) {
              return r;
          }
          Parts t;
          t.scheme = base.scheme_;
          // The fragment comes from the reference alone; that of the base is never inherited.
          t.fragment = std::move(r.fragment);
          if (r.authority) {
              t.authority = std::move(r.authority);
              t.path = std::move(r.path);
              t.query = std::move(r.query);
              return t;
          }
          t.authority = base.authority_;
          // An empty path means the same resource: "?y" replaces the query of the base, while "#f"
          // keeps it.
          if (r.path.empty()) {
              t.path = base.path_;
              t.query = r.query ? std::move(r.query) : base.query_;
          } else {
              if (r.path.starts_with('/')) {
                  t.path = std::move(r.path);
              } else if (base.authority_ && base.path_.empty()) {
                  t.path = "/" + r.path;
              } else {
                  // The last segment of the base gives way to the reference: "/a/b" with "c" gives
                  // "/a/c", and so does "/a/" with "c". A base path without a slash is replaced
                  // entirely.
                  const std::size_t last = base.path_.rfind('/');
                  t.path =
                      (last == std::string::npos ? std::string() : base.path_.substr(0, last + 1)) +
                      r.path;
              }
              t.query = std::move(r.query);
          }
          return t;
      }()) {}

std::string Uri::AbsoluteUri() const {
    std::string text = scheme_ + ":";
    if (authority_) {
        text += "//" + *authority_;
    }
    text += path_;
    if (query_) {
        text += "?" + *query_;
    }
    if (fragment_) {
        text += "#" + *fragment_;
    }
    return text;
}

std::string Uri::ToString() const {
    const std::string escaped = AbsoluteUri();
    std::string text;
    text.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (IsEscape(escaped, i)) {
            const auto c = static_cast<unsigned char>(HexValue(escaped[i + 1]) * 16 +
                                                      HexValue(escaped[i + 2]));
            // "%41" becomes "A", but "%2F" stays because decoding it would add a delimiter.
            // Decoding is done once: "%2541" keeps its "%25" and does not turn into "A".
            if (IsUnreserved(c)) {
                text += static_cast<char>(c);
                i += 2;
                continue;
            }
        }
        text += escaped[i];
    }
    return text;
}

}  // namespace tavelo::engine
