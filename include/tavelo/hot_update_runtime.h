#pragma once
// The hot-update runtime that runs the game logic shipped inside the content.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavelo::engine {

class RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class MetadataMode { Consistent = 0, SuperSet = 1 };

class RuntimeMethod {
public:
    virtual ~RuntimeMethod() = default;
    // Invokes a static method without arguments. Throws RuntimeError when it fails.
    virtual void Invoke() = 0;
};

class RuntimeType {
public:
    virtual ~RuntimeType() = default;
    // A public static method by name, or nullptr.
    virtual RuntimeMethod* GetMethod(const std::string& name) = 0;
};

class RuntimeAssembly {
public:
    virtual ~RuntimeAssembly() = default;
    // A type by full name ("QX.Launch"), or nullptr.
    virtual RuntimeType* GetType(const std::string& fullName) = 0;
};

class HotUpdateRuntime {
public:
    virtual ~HotUpdateRuntime() = default;
    // Adds a metadata image; returns an error code (0 on success). May throw RuntimeError.
    virtual int LoadMetadataForAOTAssembly(std::string_view image, MetadataMode mode) = 0;
    // Loads an assembly image. Throws RuntimeError when it is not loadable.
    virtual std::shared_ptr<RuntimeAssembly> LoadAssembly(std::string_view image) = 0;
};

}  // namespace tavelo::engine

// The same names in the front door's one namespace.
namespace tavelo {
using engine::HotUpdateRuntime;
using engine::MetadataMode;
using engine::RuntimeAssembly;
using engine::RuntimeError;
using engine::RuntimeMethod;
using engine::RuntimeType;
}  // namespace tavelo
