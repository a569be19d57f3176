#pragma once
// The fenced blocks of the project's pages (README.md, docs/*.md), which tests run as a reader
// would follow them.
#include <string>

namespace tavelo::testing {

// The fenced block between "<!-- NAME -->" and "<!-- end NAME -->" of the page `page` (a path
// from the source tree's root), without its fences; a test failure (and "") when there is none.
std::string DocBlock(const std::string& page, const std::string& name);

}  // namespace tavelo::testing
