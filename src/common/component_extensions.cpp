/*
 * Passes the flag on to the scene object that the component reports.
 */
#include "common/component_extensions.h"

#include "engine/scene_object.h"

namespace tavelo {

void ComponentExtensions::SetActive(engine::Component& component, bool isActive) {
    component.sceneObject().SetActive(isActive);
}

}  // namespace tavelo
