/*
 * Adds each message to the label's existing text, so the text grows with every call.
 */
#include "common/ostrel_debug.h"

#include <stdexcept>

namespace tavelo {

void OstrelDebug::Print(const std::string& msg) {
    engine::UILabel* label = log.get();
    if (label == nullptr) {
        throw std::logic_error("OstrelDebug: the panel has no log label");
    }
    label->text += "\n" + msg;
}

}  // namespace tavelo
