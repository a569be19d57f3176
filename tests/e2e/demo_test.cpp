// `tavelo demo` as a new user runs it: the first run copies the packaged bundles, downloads the
// game logic, which registers the demo account, the second finds everything up to date and logs
// in, each time touring the subsystems, and an edited bundle is the only download of the run
// after the edit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/utility.h"
#include "e2e/launch_world.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kGreeting = "Welcome to the Tavelo demo table!";

// The bundles that the last launch of the demo in `work` fetched ("download NAME") or copied from
// the package ("copy NAME"), from its trace, sorted.
std::vector<std::string> Fetched(const std::string& work, const std::string& how) {
    nlohmann::json trace =
        nlohmann::json::parse(engine::Files::ReadAll(work + "/launch-trace.json").value_or("{}"));
    std::vector<std::string> names;
    for (const auto& event : trace.value("traceEvents", nlohmann::json::array())) {
        std::string name = event.value("name", "");
        if (name.starts_with(how + " ")) {
            names.push_back(name.substr(how.size() + 1));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The uid that the demo's game logic logged after a login of that kind, or "".
std::string LoggedInUid(const std::string& log, const std::string& kind) {
    const std::string marker = "demo: logged in (" + kind + ") as uid ";
    const std::size_t at = log.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + marker.size();
    return log.substr(start, log.find('\n', start) - start);
}

TEST(Demo, FirstRunInstallsSecondIsUpToDateAndAnEditIsTheOnlyDownload) {
    TempDir dir;
    const std::string source = dir.path() + "/demo";
    fs::copy(std::string(TAVELO_SOURCE_DIR) + "/demo", source, fs::copy_options::recursive);
    const std::string work = dir.path() + "/work";
    const std::vector<std::string> demo = {"demo", "--source", source, "--work", work};
    const std::string bundles = work + "/data/Bundles";
    auto release = [&](const std::string& version) {
        return work + "/server/release/" + version + "/android";
    };

    ProcessResult first = RunTavelo(demo);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // The asset bundles come from the app's package, the game logic from the server.
    EXPECT_THAT(Fetched(work, "copy"), ElementsAre("cards", "sounds", "ui_lobby", "ui_table"));
    EXPECT_THAT(Fetched(work, "download"),
                ElementsAre("aot_format", "aot_text", "hybrid", "hybridscripts"));
    // Without a terminal the view prints the tip line with the percentage as they change. The
    // demo's downloads run eight at once and end within a frame, so the tip line that names
    // one may never be drawn; the percentage is, from its first value to its last.
    EXPECT_THAT(first.out, HasSubstr(" 1\n"));
    EXPECT_THAT(first.out, HasSubstr(" 100\n"));
    EXPECT_THAT(first.err, HasSubstr(kGreeting));
    EXPECT_THAT(first.out,
                HasSubstr("tavelo launch: ended with status 0 (the game logic ran and quit); "
                          "downloaded 4 bundles ("));
    EXPECT_THAT(first.out, HasSubstr(": aot_format, aot_text, hybrid, hybridscripts) and "
                                     "copied 4 bundles ("));
    // The demo's player chose English: the tip line and the boxes speak one language.
    EXPECT_THAT(first.out, HasSubstr("Loading... 100\n"));
    // The game logic registers its account on the first run, and logs in on the next ones.
    const std::string registered = LoggedInUid(first.err, "register");
    EXPECT_FALSE(registered.empty()) << first.err;
    // After its login the game logic tours the subsystems and logs what each gave it.
    for (const std::string& line : std::vector<std::string>{
             "demo: tour: the feedback address is http://gm.",
             "demo: tour: the server clock reads ",
             "demo: tour: the clipboard gave back \"Join my table: uid " + registered + "\"",
             "demo: tour: the digest of the uid is " + qx::Utility::MD5Str(registered),
             "demo: tour: the display is 0 x 0 pixels at density 0",  // a desktop
             "demo: tour: the settings store keeps uid " + registered}) {
        EXPECT_THAT(first.err, HasSubstr(line));
    }
    EXPECT_THAT(ContentProblems(bundles, release("1.14.223"), true), IsEmpty());

    ProcessResult second = RunTavelo(demo);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_THAT(Fetched(work, "copy"), IsEmpty());
    EXPECT_THAT(Fetched(work, "download"), IsEmpty());
    EXPECT_THAT(second.out, Not(HasSubstr("Downloading")));
    EXPECT_THAT(second.out, HasSubstr("nothing was downloaded or copied"));
    EXPECT_THAT(second.out, HasSubstr("tavelo demo: everything was up to date"));
    EXPECT_THAT(second.err, HasSubstr(kGreeting));
    EXPECT_EQ(LoggedInUid(second.err, "login"), registered) << second.err;

    {
        std::ofstream edit(source + "/bundles/cards.bundle", std::ios::app);
        edit << "\n";
    }
    ProcessResult edited = RunTavelo(demo);
    ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
    EXPECT_THAT(edited.out, HasSubstr("release 1.14.224"));
    EXPECT_THAT(Fetched(work, "download"), ElementsAre("cards"));
    EXPECT_THAT(ContentProblems(bundles, release("1.14.224"), true), IsEmpty());
}

TEST(Demo, MissingSourcesAreAUsageErrorThatSaysWhatToDo) {
    TempDir dir;
    ProcessResult result =
        RunTavelo({"demo", "--source", dir.path() + "/nothing", "--work", dir.path() + "/work"});
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("--source"));
}

}  // namespace
}  // namespace tavelo::testing
