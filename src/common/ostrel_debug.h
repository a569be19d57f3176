#pragma once
// OstrelDebug: the on-screen debug panel. Printed lines are appended to its text label.
#include <string>

#include "engine/component.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace tavelo {

class OstrelDebug : public engine::Component {
public:
    // The most recently created panel; nullptr before the first one and once it is destroyed.
    static OstrelDebug* Instance() { return instance_.get(); }
    static void Reset() { instance_ = {}; }  // test fixtures

    // The label that receives the lines, set when the scene is built.
    engine::ComponentRef<engine::UILabel> log;

    void Awake() override { instance_ = this; }
    // Appends a line feed and `msg`, and marks the line in the trace when one is recorded;
    // std::logic_error when the label is not set (or is gone).
    void Print(const std::string& msg);

private:
    static inline engine::ComponentRef<OstrelDebug> instance_;
};

}  // namespace tavelo
