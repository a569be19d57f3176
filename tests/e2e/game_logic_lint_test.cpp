// The game developer's lint and editor setup (docs/game-developer.md), followed as the page says:
// its shell blocks run in a game logic's folder with this build's tavelo on the path, luacheck
// checks the page's own sample, and the sample .luarc.json finds the definitions it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <lua.hpp>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/doc_block.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a fixture of its own, so the file with mistakes that one test adds is not seen by
// another.
class GameLogicLint : public ::testing::Test {
protected:
    GameLogicLint() {
        fs::create_directories(bin());
        // The page's blocks call plain `tavelo`; Shell puts this folder first on the path, so they
        // run this build and not an installed one.
        fs::create_symlink(TAVELO_BINARY, bin() + "/tavelo");
        fs::create_directories(root.path() + "/mygame");
        engine::Files::WriteAtomic(root.path() + "/mygame/launch.lua",
                                   DocBlock("docs/game-developer.md", "game-logic"));
    }

    std::string bin() const { return root.path() + "/bin"; }
    // Runs a shell block of the page in `folder`; its output without luacheck's colours.
    ProcessResult Shell(const std::string& block, const std::string& folder) {
        // `set -e` ends the block at its first failing command, so an early failure is not hidden
        // by a later success. The old path stays behind bin(), where luacheck is found. Run is
        // qualified because ::testing::Test has a private member of that name, which would be
        // found first.
        ProcessResult result = testing::Run(
            "/bin/sh",
            {"-c", "set -e\ncd '" + folder + "'\nPATH='" + bin() + "':\"$PATH\"\n" + block});
        // Removes sequences such as ESC[0m or ESC[31;1m, which could otherwise split the phrases
        // that the tests look for.
        result.out = std::regex_replace(result.out, std::regex("\x1b\\[[0-9;]*m"), "");
        return result;
    }

    TempDir root;
};

TEST_F(GameLogicLint, LuacheckPassesTheSampleAndNamesAMisspeltMemberAndAReadOnlyField) {
    if (testing::Run("/bin/sh", {"-c", "command -v luacheck"}).status != 0) {
        GTEST_SKIP() << "luacheck is not installed: apt-get install lua-check (./dev test does)";
    }
    const std::string lint = DocBlock("docs/game-developer.md", "lint");
    const ProcessResult clean = Shell(lint, root.path());
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_THAT(clean.out, HasSubstr("0 warnings / 0 errors in 1 file"));

    // The first two lines each hold one mistake. The other two, which set a callback and use known
    // members, must draw no warning.
    engine::Files::WriteAtomic(
        root.path() + "/mygame/typos.lua",
        "tavelo.NUVA.NUVAStartLogn(\"\")\n"
        "tavelo.NUVA.bInited = true\n"
        "tavelo.NUVA.OnLogin = function(answer) tavelo.log(answer) end\n"
        "tavelo.log(tavelo.DomainNameMgr.GetDomainName .. tavelo.Values.BundleVersion:upper())\n");
    const ProcessResult faulty = Shell(lint, root.path());
    // luacheck exits with 1 when it has warnings but no errors.
    EXPECT_EQ(faulty.status, 1) << faulty.out << faulty.err;
    EXPECT_THAT(faulty.out, HasSubstr("accessing undefined field NUVA.NUVAStartLogn"));
    EXPECT_THAT(faulty.out, HasSubstr("setting read-only field NUVA.bInited"));
    // The exact total also shows that the callback and the known members were accepted; the two
    // files are launch.lua and typos.lua.
    EXPECT_THAT(faulty.out, HasSubstr("2 warnings / 0 errors in 2 files"));
}

TEST_F(GameLogicLint, TheSampleLuarcNamesTheDefinitionsThatTaveloApiWrites) {
    const std::string game = root.path() + "/mygame";
    // The block runs inside the game's folder, since the library paths read below are relative to
    // it.
    const ProcessResult written = Shell(DocBlock("docs/game-developer.md", "editor"), game);
    ASSERT_EQ(written.status, 0) << written.err;
    const auto luarc = nlohmann::json::parse(DocBlock("docs/game-developer.md", "luarc"));
    // LUA_VERSION is text of the form "Lua 5.x", from the Lua headers that this test is built
    // with, so the sample must name that same version.
    EXPECT_EQ(luarc.at("runtime.version"), LUA_VERSION);
    for (const auto& library : luarc.at("workspace.library")) {
        const auto definitions =
            engine::Files::ReadAll(game + "/" + library.get<std::string>() + "/tavelo.lua");
        ASSERT_TRUE(definitions.has_value()) << library;
        // This first line marks a file of definitions for the Lua language server.
        EXPECT_TRUE(definitions->starts_with("---@meta\n"));
    }
    // The whole array is compared, so a further global in the sample fails here as well as a
    // missing QX.
    EXPECT_EQ(luarc.at("diagnostics.globals"), nlohmann::json::array({"QX"}));
}

}  // namespace
}  // namespace tavelo::testing
