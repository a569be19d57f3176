#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/other_user.h"
#include "support/process.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

TEST(SettingsCommands, SetGetAndListKeepTheKindOfEachValue) {
    TempDir dir;
    ASSERT_EQ(RunTavelo({"settings", "set", "JW_LastChooseLanguage", "2", "--int", "--data-dir",
                         dir.path()})
                  .status,
              0);
    ASSERT_EQ(
        RunTavelo({"settings", "set", "QX_FAST_DOMAIN", "b.test", "--data-dir", dir.path()}).status,
        0);
    // The stored text is say "hi", one backslash and a line break, the characters that the listing
    // below must escape.
    ASSERT_EQ(
        RunTavelo({"settings", "set", "a note", "say \"hi\"\\\n", "--data-dir", dir.path()}).status,
        0);

    ProcessResult get = RunTavelo({"settings", "get", "QX_FAST_DOMAIN", "--data-dir", dir.path()});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "b.test\n");

    ProcessResult list = RunTavelo({"settings", "list", "--data-dir", dir.path()});
    EXPECT_EQ(list.status, 0);
    // Read as TOML: texts and keys that need it quoted, with their quotes, backslashes and
    // line breaks escaped.
    EXPECT_EQ(list.out,
              "JW_LastChooseLanguage = 2\nQX_FAST_DOMAIN = \"b.test\"\n"
              "\"a note\" = \"say \\\"hi\\\"\\\\\\n\"\n");
}

TEST(SettingsCommands, AbsentKeyAndBadIntegerFailClearly) {
    TempDir dir;
    ProcessResult absent = RunTavelo({"settings", "get", "nothing", "--data-dir", dir.path()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "");

    ProcessResult bad =
        RunTavelo({"settings", "set", "k", "twelve", "--int", "--data-dir", dir.path()});
    // Status 2 marks a refused call, while the absent key above gives 1, so a caller can tell the
    // two apart.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--int needs a 32-bit integer"), std::string::npos);
}

TEST(SettingsCommands, SetFailsWhenTheStoreCannotBeWritten) {
    TempDir dir;
    ASSERT_EQ(RunTavelo({"settings", "set", "k", "old", "--data-dir", dir.path()}).status, 0);
    {
        // The guard lives only in this block, so it is gone before the value is read back.
        ReadOnly guard(dir.path() + "/settings.sqlite3");
        ProcessResult set = RunTavelo({"settings", "set", "k", "new", "--data-dir", dir.path()});
        EXPECT_EQ(set.status, 2);
        EXPECT_NE(set.err.find("cannot write the settings store"), std::string::npos) << set.err;
    }
    // A failed write must leave the earlier value in place.
    EXPECT_EQ(RunTavelo({"settings", "get", "k", "--data-dir", dir.path()}).out, "old\n");
}

// The data folder of another user: a store that cannot be opened would read as one without
// settings, so every command refuses the folder, saying what is wrong with it.
TEST(SettingsCommands, ADataFolderThisUserCannotReadOrWriteIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        std::vector<std::string> command;
        fs::perms mode;
        const char* says;
    };
    const Case cases[] = {
        {{"settings", "list"},
         fs::perms::owner_write | fs::perms::owner_exec,
         "cannot be read: Permission denied"},
        {{"settings", "get", "QX_FAST_DOMAIN"},
         fs::perms::owner_write | fs::perms::owner_exec,
         "cannot be read: Permission denied"},
        {{"settings", "set", "QX_FAST_DOMAIN", "b.test"},
         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
             fs::perms::others_exec,
         "cannot be written: Permission denied"},
    };
    {
        TempDir dir;  // a folder that is not there is a mistyped --data-dir
        const ProcessResult absent =
            RunTavelo({"settings", "list", "--data-dir", dir.path() + "/x"});
        EXPECT_EQ(absent.status, 2);
        EXPECT_THAT(absent.err, ::testing::HasSubstr("no data folder " + dir.path() + "/x"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        TempDir dir;
        const std::string data = dir.path() + "/data";
        fs::create_directory(data);
        ASSERT_EQ(
            RunTavelo({"settings", "set", "QX_FAST_DOMAIN", "a.test", "--data-dir", data}).status,
            0);
        fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::permissions(data, c.mode);
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"--data-dir", data});
        const std::optional<ProcessResult> result = RunAsAnotherUser(TAVELO_BINARY, args);
        fs::permissions(data, fs::perms::owner_all);
        if (!result) {
            GTEST_SKIP() << kNoOtherUser;
        }
        EXPECT_EQ(result->status, 8) << result->err;
        EXPECT_EQ(result->out, "");
        EXPECT_EQ(result->err, "tavelo: the data folder " + data + " " + c.says +
                                   ": run the command as the user whose data it is\n");
        EXPECT_EQ(RunTavelo({"settings", "get", "QX_FAST_DOMAIN", "--data-dir", data}).out,
                  "a.test\n");
    }
}

}  // namespace
}  // namespace tavelo::testing
