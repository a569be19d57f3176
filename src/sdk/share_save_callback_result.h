#pragma once
// ShareSaveCallbackResult: the outcome of a gallery save, system share or install as the game
// logic's callback receives it.
#include <string>

namespace qx::sdk {

struct ShareSaveCallbackResult {
    int code = 0;  // 1 when the call failed on this side; otherwise the native class's code
    std::string message;
};

}  // namespace qx::sdk
