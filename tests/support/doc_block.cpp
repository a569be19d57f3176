// The fenced blocks of the project's pages, read from the source tree.
#include "support/doc_block.h"

#include <gtest/gtest.h>

#include "tavelo/files.h"

namespace tavelo::testing {

std::string DocBlock(const std::string& page, const std::string& name) {
    const std::string text =
        engine::Files::ReadAll(std::string(TAVELO_SOURCE_DIR) + "/" + page).value_or("");
    const std::string begin = "<!-- " + name + " -->\n";
    const std::size_t start = text.find(begin);
    const std::size_t end = text.find("<!-- end " + name + " -->");
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << page << " has no block " << name;
        return "";
    }
    std::string block = text.substr(start + begin.size(), end - start - begin.size());
    block = block.substr(block.find('\n') + 1);  // the opening fence
    return block.substr(0, block.rfind("```"));  // the closing one
}

}  // namespace tavelo::testing
