// The committed API reference and language server definitions are what the bindings generate,
// and every binding describes itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "embed/game_api.h"
#include "engine/files.h"
#include "engine/lua_runtime.h"

namespace tavelo {
namespace {

TEST(GameApiDocs, EveryClassOperationAndFieldHasADescription) {
    engine::LuaRuntime runtime;
    BindGameApi(runtime);
    EXPECT_THAT(runtime.api().Undescribed(), ::testing::IsEmpty());
}

TEST(GameApiDocs, TheCommittedReferenceAndDefinitionsAreWhatTheBindingsGenerate) {
    engine::LuaRuntime runtime;
    BindGameApi(runtime);
    const std::string docs = std::string(TAVELO_SOURCE_DIR) + "/docs/";
    for (const auto& [file, generated] :
         {std::pair{"lua-api.md", runtime.api().Markdown()},
          std::pair{"lua/tavelo.lua", runtime.api().Definitions()}}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(engine::Files::ReadAll(docs + file).value_or("(missing)"), generated)
            << "run `tavelo api` to write docs/" << file << " again";
    }
}

}  // namespace
}  // namespace tavelo
