#pragma once
// The README's fenced blocks, which tests run as a reader would follow them.
#include <string>

namespace tavelo::testing {

// The fenced block of README.md between "<!-- NAME -->" and "<!-- end NAME -->", without its
// fences; a test failure (and "") when there is none.
std::string ReadmeBlock(const std::string& name);

}  // namespace tavelo::testing
