#pragma once
// ComponentExtensions: showing and hiding a component's scene object in one call.
#include "engine/component.h"

namespace tavelo {

class ComponentExtensions {
public:
    static void SetActive(engine::Component& component, bool isActive);
};

}  // namespace tavelo
