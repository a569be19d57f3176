/*
 * Runs the settings subcommands as whole processes and checks their exit status, standard output
 * and error text. Each test has its own temporary directory and passes it with --data-dir on every
 * call, so what one process writes has to reach the store on disk for the next to read it.
 */
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavelo::testing
