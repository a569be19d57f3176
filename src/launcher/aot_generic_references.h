#pragma once
// AOTGenericReferences: the scene component that names the ahead-of-time compiled assemblies
// the game logic was patched against. Nothing here reads the list: what the hot-update runtime
// loads is decided by the content's "hybrid.bundle" alone.
#include <array>
#include <string_view>

#include "engine/component.h"

namespace tavelo {

class AOTGenericReferences : public engine::Component {
public:
    // In ordinal order.
    static constexpr std::array<std::string_view, 12> PatchedAOTAssemblyList = {
        "Engine.ContentBundleModule.dll",
        "Engine.CoreModule.dll",
        "Engine.JavaBridgeModule.dll",
        "Engine.JsonSerializeModule.dll",
        "ProtoSerializer.dll",
        "SkeletonRuntime.dll",
        "System.Core.dll",
        "System.dll",
        "Tween.dll",
        "Utility.dll",
        "Widgets.dll",
        "mscorlib.dll",
    };

    // Keeps generic instantiations referenced for the ahead-of-time compiler; nothing to run.
    void RefMethods() {}
};

}  // namespace tavelo
