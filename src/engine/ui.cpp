/*
 * A depth-first walk over the scene tree grows one running rectangle around the widgets, with
 * positions taken relative to the same starting object throughout. Debug lines are separate from
 * this and live in one process-wide list.
 */
#include "engine/ui.h"

#include <algorithm>
#include <limits>

namespace tavelo::engine {
namespace {

std::vector<DebugLine>& Lines() {
    static std::vector<DebugLine> lines;
    return lines;
}

void Collect(const SceneObject& root, const SceneObject& object, bool& any, float& minX,
             float& minY, float& maxX, float& maxY) {
    Vector3 offset = object.PositionRelativeTo(&root);
    for (const auto& c : object.components()) {
        if (const auto* w = dynamic_cast<const UIWidget*>(c.get())) {
            any = true;
            float x0 = offset.x + w->rect.x;
            float y0 = offset.y + w->rect.y;
            minX = std::min(minX, x0);
            minY = std::min(minY, y0);
            maxX = std::max(maxX, x0 + w->rect.width);
            maxY = std::max(maxY, y0 + w->rect.height);
        }
    }
    for (const SceneObject* child : object.children()) {
        Collect(root, *child, any, minX, minY, maxX, maxY);
    }
}

}  // namespace

Rect RelativeWidgetBounds(const SceneObject& root) {
    bool any = false;
    float minX = std::numeric_limits<float>::max(), minY = minX;
    // lowest() is needed here: min() is the smallest positive normal float and would spoil bounds
    // that lie wholly below zero.
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    Collect(root, root, any, minX, minY, maxX, maxY);
    if (!any) {
        return {};
    }
    // Two widgets 0,0,10,10 and 20,5,10,10 without offsets give 0,0,30,15.
    return {minX, minY, maxX - minX, maxY - minY};
}

void DrawDebugLine(Vector3 from, Vector3 to) { Lines().push_back({from, to}); }

// The reference is to the live list, so later draws and clears show through it.
const std::vector<DebugLine>& DebugLines() { return Lines(); }

void ClearDebugLines() { Lines().clear(); }

}  // namespace tavelo::engine
