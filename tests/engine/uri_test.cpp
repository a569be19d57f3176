/*
 * Checks address parsing, normalisation and reference resolution through tables of inputs and
 * expected texts. Each absolute address is compared in its escaped and its display form, then
 * malformed ones must throw, and last a base is combined with references.
 */
#include "engine/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::engine {
namespace {

TEST(Uri, AnAbsoluteAddressHasAnEscapedAndADisplayText) {
    struct Case {
        std::string text, absolute, display;
    };
    // Scheme and host become lower case, while user and path keep theirs. The display text decodes
    // %7E to ~ and %41 to A, but leaves %2F, which would otherwise turn into a path separator. In
    // %zz no hex digits follow, so the percent sign itself becomes %25.
    const std::vector<Case> cases = {
        {"http://a.test/q?x=1", "http://a.test/q?x=1", "http://a.test/q?x=1"},
        {"HTTP://A.Test", "http://a.test/", "http://a.test/"},
        {"http://User@A.Test:8080/P", "http://User@a.test:8080/P", "http://User@a.test:8080/P"},
        {"http://[::1]:80/", "http://[::1]:80/", "http://[::1]:80/"},
        // Bytes that may not stand are escaped; escapes there already keep their meaning.
        {"http://a.test/a b/\xC3\xA9?q=\"x\"#f g", "http://a.test/a%20b/%C3%A9?q=%22x%22#f%20g",
         "http://a.test/a%20b/%C3%A9?q=%22x%22#f%20g"},
        {"http://a.test/%7euser/%2f?%41=%zz", "http://a.test/%7Euser/%2F?%41=%25zz",
         "http://a.test/~user/%2F?A=%25zz"},
        {"http://a.test/a/./b/../c", "http://a.test/a/c", "http://a.test/a/c"},
        {"http://a.test/\r\n", "http://a.test/%0D%0A", "http://a.test/%0D%0A"},
        {"mailto:x@a.test", "mailto:x@a.test", "mailto:x@a.test"},
    };
    for (const auto& c : cases) {
        const Uri uri(c.text);
        EXPECT_EQ(uri.AbsoluteUri(), c.absolute) << c.text;
        EXPECT_EQ(uri.ToString(), c.display) << c.text;
    }
}

TEST(Uri, ATextWithoutASchemeIsNoAbsoluteAddress) {
    // A scheme must be present, not empty, and begin with a letter.
    for (const char* text : {"", "a.test/x", "/x", "1http://a", "://a", "?x"}) {
        EXPECT_THROW(Uri{text}, UriFormatError) << text;
    }
}

TEST(Uri, ReferencesResolveAgainstABase) {
    const Uri base("http://a.test/b/c/d;p?q");
    struct Case {
        std::string reference, resolved;
    };
    // RFC 3986, section 5.4, and the kit's own forms.
    const std::vector<Case> cases = {
        {"g", "http://a.test/b/c/g"},
        {"./g", "http://a.test/b/c/g"},
        {"g/", "http://a.test/b/c/g/"},
        {"/g", "http://a.test/g"},
        {"//g.test", "http://g.test/"},
        {"?y", "http://a.test/b/c/d;p?y"},
        {"g?y#s", "http://a.test/b/c/g?y#s"},
        {"", "http://a.test/b/c/d;p?q"},
        {"..", "http://a.test/b/"},
        {"../../../g", "http://a.test/g"},
        {"g;x=1/../y", "http://a.test/b/c/y"},
        {"https://other.test/x", "https://other.test/x"},
        {"push/save", "http://a.test/b/c/push/save"},
        {"a b", "http://a.test/b/c/a%20b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uri(base, c.reference).AbsoluteUri(), c.resolved) << c.reference;
    }
    // A base without a path still needs a slash between host and reference, and the host's final
    // dot stays.
    EXPECT_EQ(Uri(Uri("http://nuva-card./"), "push/save").AbsoluteUri(),
              "http://nuva-card./push/save");
}

}  // namespace
}  // namespace tavelo::engine
