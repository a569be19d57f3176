#include "common/ostrel_debug.h"

#include <chrono>
#include <stdexcept>

#include "engine/trace.h"

namespace tavelo {

void OstrelDebug::Print(const std::string& msg) {
    engine::UILabel* label = log.get();
    if (label == nullptr) {
        throw std::logic_error("OstrelDebug: the panel has no log label");
    }
    label->text += "\n" + msg;
    // A launch that records its trace shows each line at its moment among the phases.
    if (engine::TraceRecorder* trace = engine::TraceRecorder::Current()) {
        const auto now = std::chrono::steady_clock::now();
        trace->Add("print: " + msg, now, now);
    }
}

}  // namespace tavelo
