#pragma once
// The UI widget model: widgets are components with a rectangle local to their scene object.
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/scene_object.h"

namespace tavelo::engine {

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
};

class UIWidget : public Component {
public:
    Rect rect;  // local to the widget's scene object
};

class UILabel : public UIWidget {
public:
    std::string text;
};

class UISlider : public UIWidget {
public:
    float value = 0;  // 0 to 1
};

class UITexture : public UIWidget {
public:
    float alpha = 1;
};

// Bounds of every widget in the subtree of `root` (itself included), relative to `root`.
// Empty when there is no widget.
Rect RelativeWidgetBounds(const SceneObject& root);

// The engine's debug line primitive; lines are kept until cleared so they can be drawn or read.
struct DebugLine {
    Vector3 from, to;
};
void DrawDebugLine(Vector3 from, Vector3 to);
const std::vector<DebugLine>& DebugLines();
void ClearDebugLines();

}  // namespace tavelo::engine
