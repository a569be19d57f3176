// The committed API reference and language server definitions are what the bindings generate,
// every binding describes itself, and the game developer's guide's example runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <regex>
#include <string>
#include <utility>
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

// The language server reads every parameter, a callback's too, by its name and type; one class
// stands for the date-time table; and the file, Lua that compiles, gives the module back as
// `require "tavelo"` does.
TEST(GameApiDocs, TheDefinitionsNameEveryParameterAndReturnTheModule) {
    engine::LuaRuntime runtime;
    BindGameApi(runtime);
    const std::string definitions = runtime.api().Definitions();
    EXPECT_THAT(definitions, ::testing::Not(::testing::ContainsRegex("arg[0-9]")));
    EXPECT_THAT(definitions, ::testing::HasSubstr("---@param callback fun(code: integer, message: "
                                                  "string)\nfunction tavelo.NUVA.Install("));
    EXPECT_THAT(definitions, ::testing::HasSubstr("---@field OnSetSecurityCompleted fun(status: "
                                                  "integer, body: string) "));
    EXPECT_THAT(definitions, ::testing::HasSubstr("\n---@class tavelo.DateTime\n"));
    EXPECT_THAT(definitions, ::testing::HasSubstr("---@param dTime tavelo.DateTime\n"));
    EXPECT_THAT(definitions, ::testing::HasSubstr("---@param name string\n---@return string\n"
                                                  "function tavelo.value(name) end\n"));
    EXPECT_TRUE(definitions.ends_with("\nreturn tavelo\n"));
    std::unique_ptr<lua_State, decltype(&lua_close)> L(luaL_newstate(), lua_close);
    EXPECT_EQ(luaL_loadbuffer(L.get(), definitions.data(), definitions.size(), "=tavelo.lua"),
              LUA_OK)
        << lua_tostring(L.get(), -1);
}

// The reference gives every status code's number beside its name, as the game compares them.
TEST(GameApiDocs, TheReferenceGivesEveryStatusCodesNumber) {
    engine::LuaRuntime runtime;
    BindGameApi(runtime);
    const std::string reference = runtime.api().Markdown();
    for (const auto& [name, value] : {std::pair{"z_succ", SDKConstValue::z_succ},
                                      {"z_login_info_faild", SDKConstValue::z_login_info_faild},
                                      {"z_weihu", SDKConstValue::z_weihu}}) {
        EXPECT_THAT(reference, ::testing::HasSubstr(std::string("- `") + name +
                                                    ": string` (read-only): \"" + value + "\""));
    }
}

// The guide's table of status codes holds every code of tavelo.SDKConstValue, each with the
// number that the game logic reads there.
TEST_F(GameApi, TheGuidesStatusCodesAreTheOnesTheGameLogicReads) {
    const std::string table = tavelo::testing::DocBlock("docs/game-developer.md", "status-codes");
    const std::regex row(R"re(\| `(z_\w+)` \| "(-?\d+)" \| )re");
    std::string chunk;
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it) {
        chunk += "tavelo.log('" + (*it)[1].str() + " ' .. tavelo.SDKConstValue." + (*it)[1].str() +
                 ")\n";
        rows.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    Run(chunk);
    EXPECT_EQ(Logged(), rows);
    std::vector<std::string> codes;
    for (const auto& doc : runtime.api().classes()) {
        for (const auto& member : doc.members) {
            if (doc.fullName == "tavelo.SDKConstValue" && member.name.starts_with("z_") &&
                member.name != "z_rs") {
                codes.push_back(member.name);
            }
        }
    }
    EXPECT_EQ(rows.size(), codes.size());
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
