// Every subcommand over bad arguments, files and folders: none may end by a signal, and each ends
// with its documented status and one "tavelo: " line that says what went wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "support/process.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

// Runs the tavelo binary as a process of its own and judges it from outside, by its exit status
// and the exact text on its output streams. Commands that should end by themselves go through
// RunTavelo. A server that must stay up beside another process is held by a ChildProcess, whose
// destructor kills it if the test stops early. Each test builds its inputs in its own TempDir, so
// none relies on what another left behind. The counting here takes the prefix "tavelo: "
// literally: a notice such as "tavelo launch: no --config" is not counted as an error line.
int ErrorLines(const std::string& err) {
    std::istringstream lines(err);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.starts_with("tavelo: ") ? 1 : 0;
    }
    return count;
}

// Table-driven: each row is one command line with the status it must end with and, where the
// wording matters, the start of its message. The checks are EXPECTs, so a failing row does not
// hide those after it.
TEST(Commands, BadArgumentsEndWithTheirStatusAndOneLine) {
    if (!ReadOnly::Possible()) {
        GTEST_SKIP() << ReadOnly::kNotPossible;  // one row needs an unwritable folder
    }
    TempDir dir;
    const std::string d = dir.path();
    // A configuration that loads, so that the --trace rows using it can fail by the trace path
    // alone.
    const std::string good = dir.Write("good.toml", "[paths]\ndata_dir = \"data\"\n");
    const std::string garbage = dir.Write("garbage.toml", "[keys\nx = = 1\n");
    // 99999 is above 65535, the largest TCP port, so the address has the right form but cannot be
    // used.
    const std::string port =
        dir.Write("port.toml", "[resolve]\n\"gm.a.test\" = \"127.0.0.1:99999\"\n");
    // A host name with no port, where the resolve tables of these tests otherwise give a numeric
    // address and a port.
    const std::string named = dir.Write("named.toml", "[resolve]\n\"gm.a.test\" = \"localhost\"\n");
    // An IPv6 address under the v4 key; the next file does the reverse. Each is a valid address,
    // so a check for any address at all would let both pass.
    const std::string v4 = dir.Write("v4.toml", "[domains]\nswitch_answer_v4 = \"::1\"\n");
    const std::string v6 = dir.Write("v6.toml", "[domains]\nswitch_answer_v6 = \"1.2.3.4\"\n");
    // A string for a size: the TOML parses and the key is known, so the type of the value is what
    // has to be refused.
    const std::string type = dir.Write("type.toml", "[content]\nmax_body_kib = \"big\"\n");
    const std::string key = dir.Write("key.toml", "[keys]\nserver_values = \"short\"\n");
    const std::string unknown = dir.Write("unknown.toml", "[app]\nbundle = 1\n");
    const std::string oneOverseas =
        dir.Write("overseas.toml", "[domains]\noverseas = [\"sea.test\"]\n");
    // The file is written first because it creates the folder, and nothing could be written into
    // it once it is locked. The lock is declared after dir and is therefore destroyed before it.
    dir.Write("locked/keep", "");
    ReadOnly locked(d + "/locked");
    dir.Write("bundles/a.bundle", "a");
    dir.Write("text.txt", "not a key");
    // A key file with the public line alone. The rows that pass it to --sign-key expect status 2,
    // since signing needs the private half.
    const std::string publicOnly =
        dir.Write("public.key", "public key: " + std::string(43, 'A') + "=\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        // Empty by default, so a row may leave it out; the check below then asks for the bare
        // "tavelo: " prefix.
        std::string said = "";  // how the line begins after "tavelo: ", when it matters
    };
    // Not const, because the configuration rows are appended below. Status 2 stands for arguments
    // and inputs that are refused. The two rows with status 1, a build into the locked folder and
    // a keygen into a folder that does not exist, have acceptable arguments but cannot write their
    // result. The version "a/b" is refused because a version names a folder under release/, where
    // a slash would add a level.
    std::vector<Case> cases = {
        {{"no-such-command"}, 2, "no-such-command: no such command of tavelo ("},
        {{"lanch"}, 2, "lanch: no such command of tavelo; did you mean launch?"},
        {{"content", "biuld", d},
         2,
         "biuld: no such command of tavelo content; did you mean build?"},
        {{"settings", "gett", "K"},
         2,
         "gett: no such command of tavelo settings; did you mean get?"},
        {{"launch", "--dta-dir", d},
         2,
         "--dta-dir: no such option of tavelo launch; did you mean --data-dir?"},
        {{"launch", "--exit-after-handof"},
         2,
         "--exit-after-handof: no such option of tavelo launch; did you mean "
         "--exit-after-handoff?"},
        {{"settings", "get", "K", "L"}, 2, "L: tavelo settings get takes no such argument"},
        {{"content"}, 2, "tavelo content needs a command: build, resign, rollout or verify"},
        {{"help", "lanch"}, 2, "lanch: no such command of tavelo; did you mean launch?"},
        {{"launch", "--no-such-flag"}, 2},
        {{"launch", "--config"}, 2},
        {{"launch", "--config", d + "/missing.toml"}, 2},
        {{"launch", "--trace", d + "/no/such/folder/t.json", "--config", good}, 2},
        {{"launch", "--trace", d + "/locked/t.json", "--config", good}, 2},
        {{"settings", "get"}, 2},
        {{"settings", "get", "K", "--data-dir", d + "/missing"}, 2},
        {{"settings", "set", "K", "x", "--int", "--data-dir", d + "/s"}, 2},
        {{"settings", "set", "K", "x", "--data-dir", d + "/locked/s"}, 2},
        {{"settings", "set", "K", "x", "--data-dir", d + "/missing"}, 2},
        {{"serve"}, 2},
        {{"serve", "--root", d + "/missing"}, 2},
        {{"serve", "--root", d, "--port", "99999"}, 2},
        {{"serve", "--root", d, "--fault", "/v=slow:1"}, 2},
        {{"serve", "--root", d, "--page-token", "too-short"}, 2},
        {{"serve", "--root", d, "--page-token", "0123456789abcdef", "--no-page"}, 2},
        {{"content", "build", d + "/missing", "--out", d + "/out", "--version", "1.0.1"}, 2},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "a/b"}, 2},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--sign-key", d + "/missing.key"},
         2},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--sign-key", publicOnly},
         2},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--force-update-below", "80"},
         2,
         "--force-update-below needs --download-url"},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--download-url", "file:///etc/passwd"},
         2},
        {{"content", "build", d + "/bundles", "--out", d + "/locked/out", "--version", "1.0.1"}, 1},
        // A statement that holds for no time would stop every app at once.
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--expires", "0"},
         2,
         "--expires: 0 is not a whole number from 1 to 3650"},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--patch-level", "20"},
         2,
         "--patch-level: 20 is not a whole number from 1 to 19"},
        {{"content", "build", d + "/bundles", "--out", d + "/out", "--version", "1.0.1",
          "--patch-level", "max"},
         2,
         "--patch-level: max is not a whole number from 1 to 19"},
        {{"content", "resign", d + "/out", "--sign-key", publicOnly, "--expires", "-1"},
         2,
         "--expires: -1 is not a whole number from 1 to 3650"},
        {{"keygen", "--out", d + "/text.txt"}, 2},
        {{"keygen", "--out", d + "/no/such/folder/k.key"}, 1},
        {{"content", "verify", d, "--public-key", "not-a-key"}, 2},
        {{"cipher", "decrypt", "@@@"}, 2},
        {{"cipher", "server-decrypt", "AAAAAAAAAAA="}, 2},
        {{"digest", "sha1", d + "/missing"}, 2},
        {{"digest", "crc", d + "/text.txt"}, 2},
        {{"digest", "md5", d}, 2},
        {{"demo", "--source", d + "/missing"}, 2},
    };
    // Every kind of bad configuration, through every subcommand that reads one.
    for (const std::string& config :
         {garbage, port, named, v4, v6, type, key, unknown, oneOverseas}) {
        // Nine files through five subcommands add 45 rows. Their expected text stays empty, so the
        // same file may be reported in different words by different subcommands, but still with
        // status 2 and in a single error line.
        cases.push_back({{"launch", "--config", config}, 2});
        cases.push_back({{"serve", "--root", d, "--config", config}, 2});
        cases.push_back({{"content", "verify", d, "--config", config}, 2});
        cases.push_back({{"cipher", "encrypt", "x", "--config", config}, 2});
        cases.push_back({{"digest", "md5", d + "/text.txt", "--config", config}, 2});
    }

    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += arg + " ";
        }
        ProcessResult result = RunTavelo(c.args);
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
        // Exactly one: none would leave the user without a reason, and two would report the same
        // failure twice.
        EXPECT_EQ(ErrorLines(result.err), 1) << shown << "\n" << result.err;
        // Matched at the very start of stderr, so a warning or notice printed ahead of the error
        // fails the row too.
        EXPECT_TRUE(result.err.starts_with("tavelo: " + c.said)) << shown << "\n" << result.err;
    }
}

// Common mistakes, each answered with what was meant or what to do.
TEST(Commands, CommonMistakesAreAnsweredWithTheirFix) {
    TempDir dir;
    const std::string d = dir.path();
    // The table is right and the key misspelled; in the next file the table name itself is wrong.
    // The two need different suggestions, app.bundle_version and [domains].
    const std::string keyTypo = dir.Write("key.toml", "[app]\nbundle_versoin = \"1.14.222\"\n");
    const std::string tableTypo = dir.Write("table.toml", "[domain]\nprotocol = \"http\"\n");
    dir.Write("bundles/a.bundle", "a");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // a part of stderr, or of stdout for status 0
    };
    // Not every row is a failure. The launch without --config gets as far as the network error
    // box, hence 3, and the build of 1.14.200 succeeds with a warning because 200 is below the
    // packaged 222.
    const std::vector<Case> cases = {
        {{"launch", "--config", keyTypo}, 2, "; did you mean app.bundle_version?"},
        {{"launch", "--config", tableTypo}, 2, "; did you mean [domains]?"},
        {{"launch", "--java-classpath", d + "/nope.jar", "--java-host", "a.B"},
         2,
         "--java-classpath: " + d + "/nope.jar does not exist"},
        {{"launch", "--data-dir", d + "/data"},
         3,
         "tavelo launch: no --config: the built-in placeholder configuration is used"},
        {{"-V"}, 0, "tavelo "},
        {{"serve", "--root", d, "--port", "abc"},
         2,
         "tavelo: --port: abc is not a whole number from 0 to 65535"},
        {{"content", "build", d + "/bundles", "--out", d + "/old", "--version", "1.14.200"},
         0,
         "warning: 1.14.200 is not newer than the app's packaged content 1.14.222"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += arg + " ";
        }
        const ProcessResult result = RunTavelo(c.args);
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
        // Status 0 alone does not decide the stream: -V answers on stdout, while the build that
        // succeeds with a warning has its text on stderr.
        const std::string& said = c.status == 0 && c.args[0] == "-V" ? result.out : result.err;
        // Searched for anywhere in the stream, unlike the table above, because these hints stand
        // at the end of a line or among other output.
        EXPECT_NE(said.find(c.said), std::string::npos) << shown << "\n" << result.err;
    }
    // The completion script completes commands and options from the command definitions.
    const std::string script = RunTavelo({"completions", "bash"}).out;
    // Plays the part of bash's completion: it loads the script, sets COMP_WORDS and COMP_CWORD by
    // hand and calls _tavelo. The index counts from 0, so in "tavelo content build --si" the word
    // being completed is number 3. All candidates are joined on one line, so a surplus one breaks
    // the comparison. The cd comes before the last case because "bun" has to match the bundles
    // folder made above.
    const ProcessResult completed = testing::Run(
        "/bin/bash", {"-c", script +
                                "\nCOMP_WORDS=(tavelo content build --si); COMP_CWORD=3; "
                                "_tavelo; echo \"${COMPREPLY[*]}\"\n"
                                "COMP_WORDS=(tavelo comp); COMP_CWORD=1; _tavelo; "
                                "echo \"${COMPREPLY[*]}\"\n"
                                "COMP_WORDS=(tavelo run --wa); COMP_CWORD=2; _tavelo; "
                                "echo \"${COMPREPLY[*]}\"\n"
                                "cd " +
                                d +
                                "; COMP_WORDS=(tavelo run bun); COMP_CWORD=2; "
                                "_tavelo; echo \"${COMPREPLY[*]}\""});
    // A command's argument that names a folder completes file names, an option's name does not.
    EXPECT_EQ(completed.out, "--sign-key\ncompletions\n--watch\nbundles\n") << completed.err;

    // keygen run again on its own key file keeps the key, so a walk-through can be followed
    // twice; the releases it signed stay valid.
    const ProcessResult made = RunTavelo({"keygen", "--out", d + "/release.key"});
    // The same path on purpose. Stdout must be equal in both runs, while the notice that the pair
    // was kept goes to stderr, so whatever reads stdout sees no difference.
    const ProcessResult again = RunTavelo({"keygen", "--out", d + "/release.key"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, made.out);
    EXPECT_NE(again.err.find("holds a key pair already and is kept"), std::string::npos)
        << again.err;

    // --force builds a low version on purpose, without the warning.
    const ProcessResult forced = RunTavelo({"content", "build", d + "/bundles", "--out",
                                            d + "/forced", "--version", "1.14.200", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err.find("warning"), std::string::npos) << forced.err;
}

// The usage of every command, from `tavelo help COMMAND` as from `COMMAND --help`: each option
// and argument described, and an example to start from.
TEST(Commands, EveryCommandHasItsUsageWithAnExample) {
    // The empty entry is the program itself: "tavelo help" against "tavelo --help".
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"launch"},
        {"settings"},
        {"settings", "get"},
        {"settings", "set"},
        {"settings", "list"},
        {"serve"},
        {"content"},
        {"content", "build"},
        {"content", "verify"},
        {"keygen"},
        {"cipher"},
        {"cipher", "encrypt"},
        {"cipher", "decrypt"},
        {"cipher", "server-encrypt"},
        {"cipher", "server-decrypt"},
        {"digest"},
        {"demo"},
        {"run"},
        {"test"},
        {"completions"},
        {"help"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> help = {"help"};
        // For content build this gives "help content build" here and "content build --help" below;
        // both must print the same text.
        help.insert(help.end(), command.begin(), command.end());
        std::vector<std::string> flag = command;
        flag.push_back("--help");
        const ProcessResult result = RunTavelo(help);
        SCOPED_TRACE(result.out);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, RunTavelo(flag).out);
        std::string usage = "Usage: tavelo";
        for (const std::string& word : command) {
            usage += " " + word;
        }
        // The space after the last word makes it match as a whole word, not as the beginning of a
        // longer one.
        EXPECT_NE(result.out.find(usage + " "), std::string::npos);
        EXPECT_NE(result.out.find("\n  tavelo "), std::string::npos) << "no example";
        // An option's line ends in its description; one that ends at its name has none.
        std::istringstream lines(result.out);
        // True while the lines belong to a section whose entries need descriptions. Any other
        // unindented heading, such as "Exit statuses:", turns it off again.
        bool listing = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with(":") && !line.starts_with(" ")) {
                listing = line == "Options:" || line == "Positionals:" || line == "Subcommands:";
                continue;
            }
            // Exactly two spaces of indent mark an entry; deeper lines continue a description and
            // are passed over.
            if (listing && line.starts_with("  ") && !line.starts_with("   ")) {
                // Trailing padding has to go first, or the next step would take it for the gap
                // before a description.
                line.erase(line.find_last_not_of(' ') + 1);
                // The search starts behind the indent. In "  --int    Text" it finds the gap at
                // index 7, so the description is on the same line. Without a gap, it must be on
                // the next line.
                const bool wrapped = line.find("  ", 2) == std::string::npos;
                std::string next;
                if (wrapped) {
                    // Taken from the same stream, so the outer loop does not see this line again.
                    // At the end of the text it stays empty, and the entry counts as undescribed.
                    std::getline(lines, next);
                }
                EXPECT_TRUE(!wrapped || next.starts_with("      ")) << "undescribed: " << line;
            }
        }
    }
    const ProcessResult launch = RunTavelo({"help", "launch"});
    EXPECT_NE(launch.out.find("Exit statuses:\n  0 "), std::string::npos);
    EXPECT_NE(launch.out.find("  6    the launcher ended without a hand-off"), std::string::npos);
}

// A second server on a port in use is refused, never let in to share it.
TEST(Commands, ServeRefusesAPortInUse) {
    TempDir dir;
    ChildProcess first(TAVELO_BINARY, {"serve", "--root", dir.path()}, dir.path(), "first");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server's first line is its port. Waiting for the newline keeps a half-written number
    // from being read.
    while (first.Out().find('\n') == std::string::npos) {
        // Poll returns an optional that is tested for having a value, so a server that ended with
        // status 0 also stops the wait.
        ASSERT_FALSE(first.Poll() || std::chrono::steady_clock::now() > deadline) << first.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string port = first.Out().substr(0, first.Out().find('\n'));
    // One that shared the port would serve until stopped.
    ChildProcess second(TAVELO_BINARY, {"serve", "--root", dir.path(), "--port", port}, dir.path(),
                        "second");
    // Wait kills a process that is still running after 5 seconds and returns 128 + 9 = 137, so a
    // second server that had started to serve fails here and does not hang the test.
    EXPECT_EQ(second.Wait(5), 2);
    EXPECT_EQ(second.Err(), "tavelo: port " + port +
                                " of 127.0.0.1 is in use by another program: stop it, or pick "
                                "another with --port (0 picks a free one)\n");
    first.Signal(SIGTERM);
    // A clean end on SIGTERM is 0; a server that did not handle the signal would give 128 + 15 =
    // 143.
    EXPECT_EQ(first.Wait(10), 0) << first.Err();
}

// A log file that cannot be opened costs that file only: the launch goes on to its own end, here
// the network error box (status 3), since no host of the built-in configuration resolves.
TEST(Commands, ALaunchLosesOnlyALogThatCannotBeWrittenAndRefusesATraceOrDataFolderAtOnce) {
    if (!ReadOnly::Possible()) {
        GTEST_SKIP() << ReadOnly::kNotPossible;
    }
    TempDir dir;
    // The data folder is relative, and the test counts on it being the one beside app.toml, where
    // the log is locked below.
    const std::string config = dir.Write("app.toml", "[paths]\ndata_dir = \"data\"\n");
    dir.Write("data/launcher.log", "");
    // Just the file is locked, after it was created; its folder stays writable, so the launch can
    // still keep its data there.
    ReadOnly log(dir.path() + "/data/launcher.log");
    ProcessResult result = RunTavelo({"launch", "--config", config});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("tavelo launch: cannot open log file"), std::string::npos)
        << result.err;

    // A trace whose name is a folder is refused before the launch starts, not lost at its end.
    dir.Write("trace.json/keep", "");
    ProcessResult trace =
        RunTavelo({"launch", "--config", config, "--trace", dir.path() + "/trace.json"});
    EXPECT_EQ(trace.status, 2) << trace.err;
    // The log is still locked from the first part. With this refusal at the very start of stderr,
    // no complaint about the log can have come before it.
    EXPECT_TRUE(trace.err.starts_with("tavelo: --trace " + dir.path() +
                                      "/trace.json is a folder: give the file to write"))
        << trace.err;

    // A data folder that cannot be made (or read, or written) cannot keep the launch's content
    // either: the launch ends before any request with the line that says so, and tries no log
    // file there.
    dir.Write("locked/keep", "");
    // The folder above is locked, so locked/data cannot be created in it. The --data-dir option
    // takes the place of the configuration's data folder.
    ReadOnly locked(dir.path() + "/locked");
    ProcessResult unwritable =
        RunTavelo({"launch", "--config", config, "--data-dir", dir.path() + "/locked/data"});
    EXPECT_EQ(unwritable.status, 8) << unwritable.err;
    // The leading newline requires the message to begin a line that is not the first. The text
    // stops at the colon, leaving the reason that follows unchecked.
    EXPECT_NE(unwritable.err.find("\ntavelo: the app's storage cannot be used: the data folder " +
                                  dir.path() + "/locked/data cannot be created: "),
              std::string::npos)
        << unwritable.err;
    EXPECT_EQ(unwritable.err.find("cannot open log file"), std::string::npos) << unwritable.err;
}

}  // namespace
}  // namespace tavelo::testing
