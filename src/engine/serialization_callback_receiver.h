#pragma once
// The engine's save and load hooks for a component with saved data: called before its data is
// saved with the scene and after that data has been loaded back.

namespace tavelo::engine {

class SerializationCallbackReceiver {
public:
    virtual ~SerializationCallbackReceiver() = default;
    virtual void OnBeforeSerialize() = 0;
    virtual void OnAfterDeserialize() = 0;
};

}  // namespace tavelo::engine
