#pragma once
/// @file
/// The hot-update runtime on Lua 5.4: one Lua state for the app, into which every metadata image
/// and assembly image (Lua source text) is run.
///
/// A type is the table at a dotted path of the globals ("QX.Launch" is QX.Launch), a method is a
/// function field of it. The standard libraries are open, and the game logic reaches the system
/// through the module `tavelo` (a global, and `require "tavelo"`).
///
/// While Lua code runs, a stop request (engine/stop_request.h) ends it with the Lua error "the
/// app is stopping" within a few milliseconds, however it loops, and a frame that runs past the
/// player's bound is warned about once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavelo/export.h"
#include "tavelo/hot_update_runtime.h"
#include "tavelo/lua_api_doc.h"

struct lua_State;

namespace tavelo::engine {

class LuaClassTable;
class LuaRecord;

/// The runtime service on Lua 5.4. Main thread only.
class TAVELO_API LuaRuntime : public HotUpdateRuntime {
public:
    /// LoadMetadataForAOTAssembly's result when a consistent-mode image would replace a global.
    static constexpr int kReplacesGlobal = 1;

    LuaRuntime();  ///< throws RuntimeError when no Lua state can be made

    /// Runs the image in the globals. A superset-mode image may add and replace globals. A
    /// consistent-mode image may only add: when it replaced one, the globals are put back as
    /// they were before it ran and kReplacesGlobal is returned. Throws RuntimeError when the
    /// image is not Lua source text or fails while it runs.
    int LoadMetadataForAOTAssembly(std::string_view image, MetadataMode mode) override;
    /// Runs the image in the globals; its types are looked up afterwards. Throws RuntimeError
    /// when the image is not Lua source text or fails while it runs.
    std::shared_ptr<RuntimeAssembly> LoadAssembly(std::string_view image) override;

    /// A binding of the module `tavelo` that lives above the engine: `tavelo.<name>(text)` calls
    /// `body` with its text argument and returns its text. A missing argument, one that is no
    /// text, and an exception of `body` are Lua errors "tavelo.<name>: ...". `description` is
    /// its line of the API, `argument` the name the API gives its argument.
    using TextBinding = std::function<std::string(const std::string& arg)>;
    /// Adds the binding `tavelo.<name>` described above.
    void AddBinding(const std::string& name, const std::string& description, TextBinding body,
                    const std::string& argument = "text");

    /// What the game logic can reach in this state, as declared: the module's own functions and
    /// every class table (engine/lua_binding.h).
    const LuaApiDoc& api() const { return api_; }

private:
    friend class LuaClassTable;  ///< declares the class tables of `tavelo` (engine/lua_binding.h)
    friend class LuaRecord;      ///< and the tables that operations take and give

    /// Shared with the assemblies, types and methods handed out, so that they stay usable
    /// whichever is destroyed first.
    std::shared_ptr<lua_State> state_;
    LuaApiDoc api_;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::LuaRuntime;
}  // namespace tavelo
