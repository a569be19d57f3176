// The README's fenced blocks, taken from the source tree's README.md.
#include "support/readme.h"

#include <gtest/gtest.h>

#include "engine/files.h"

namespace tavelo::testing {

std::string ReadmeBlock(const std::string& name) {
    const std::string readme =
        engine::Files::ReadAll(std::string(TAVELO_SOURCE_DIR) + "/README.md").value_or("");
    const std::string begin = "<!-- " + name + " -->\n";
    const std::size_t start = readme.find(begin);
    const std::size_t end = readme.find("<!-- end " + name + " -->");
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "README.md has no block " << name;
        return "";
    }
    std::string block = readme.substr(start + begin.size(), end - start - begin.size());
    block = block.substr(block.find('\n') + 1);  // the opening fence
    return block.substr(0, block.rfind("```"));  // the closing one
}

}  // namespace tavelo::testing
