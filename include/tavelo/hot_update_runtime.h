#pragma once
/// @file
/// The hot-update runtime that runs the game logic shipped inside the content.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tavelo/export.h"

namespace tavelo::engine {

/// A failure of the runtime or of the game logic it runs, with the runtime's message.
class TAVELO_API RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How a metadata image may change the state it runs in.
enum class MetadataMode {
    Consistent = 0,  ///< it may only add globals
    SuperSet = 1,    ///< it may add and replace globals
};

/// A static method of a loaded type.
class TAVELO_API RuntimeMethod {
public:
    virtual ~RuntimeMethod() = default;
    /// Invokes a static method without arguments. Throws RuntimeError when it fails.
    virtual void Invoke() = 0;
};

/// A type of a loaded assembly.
class TAVELO_API RuntimeType {
public:
    virtual ~RuntimeType() = default;
    /// A public static method by name, or nullptr.
    virtual RuntimeMethod* GetMethod(const std::string& name) = 0;
};

/// A loaded assembly image, whose types the launcher looks up.
class TAVELO_API RuntimeAssembly {
public:
    virtual ~RuntimeAssembly() = default;
    /// A type by full name ("QX.Launch"), or nullptr.
    virtual RuntimeType* GetType(const std::string& fullName) = 0;
};

/// The runtime service: loads the game logic's images. Main thread only.
class TAVELO_API HotUpdateRuntime {
public:
    virtual ~HotUpdateRuntime() = default;
    /// Adds a metadata image; returns an error code (0 on success). May throw RuntimeError.
    virtual int LoadMetadataForAOTAssembly(std::string_view image, MetadataMode mode) = 0;
    /// Loads an assembly image. Throws RuntimeError when it is not loadable.
    virtual std::shared_ptr<RuntimeAssembly> LoadAssembly(std::string_view image) = 0;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::HotUpdateRuntime;
using engine::MetadataMode;
using engine::RuntimeAssembly;
using engine::RuntimeError;
using engine::RuntimeMethod;
using engine::RuntimeType;
}  // namespace tavelo
