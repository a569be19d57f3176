// The committed API reference and language server definitions are what the bindings generate,
// every binding describes itself, and the game developer's guide's example runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/game_api.h"
#include "embed/game_api_fixture.h"
#include "support/doc_block.h"
#include "tavelo/files.h"
#include "tavelo/lua_runtime.h"

namespace qx::sdk {
namespace {

using namespace tavelo;

// The guide's short game logic runs as it stands and does what its comments say.
TEST_F(GameApi, TheGuidesGameLogicRunsAndUsesEachSubsystem) {
    AddDomains();
    test.java().Answer("com.p.NativeTools", "getTextFromClipboard", std::string("Join my table"));
    Run(tavelo::testing::DocBlock("docs/game-developer.md", "game-logic"));
    Run("QX.Launch.Start()");
    const std::string domain = tavelo::DomainNameMgr::Instance()->GetDomainName();
    EXPECT_THAT(Logged(),
                ::testing::IsSupersetOf(std::vector<std::string>{
                    "feedback goes to http://gm." + domain + "/f", "clipboard: Join my table",
                    "digest 900150983CD24FB0D6963F7D28E17F72", "server time 1800000000"}));
    EXPECT_EQ(Envelopes().size(), 1u);
    EXPECT_EQ(test.settings().GetInt("XJ_NOTIFICATION_RUNING_ENABLED"), 1);
}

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
}  // namespace qx::sdk
