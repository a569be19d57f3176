// Replays every committed input of every fuzz target, the seeds and each input that ever made a
// target fail, through the targets' own bodies, in the normal build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "tavelo/files.h"

namespace tavelo::fuzz {
namespace {

namespace fs = std::filesystem;

// Collects the files in a target's two folders, reads each one whole and passes its bytes to the
// target's body. kFuzzTargets drives both tests: the first runs once per table entry, the second
// compares the folder names with the table. A broken property aborts the process, so it ends the
// whole test program and not just one case.
const fs::path kFuzzDir = TAVELO_FUZZ_DIR;

// A folder that cannot be opened gives an empty list through ec, so a target may have no
// regressions folder. Iteration order is unspecified, hence the sort for a repeatable replay.
std::vector<fs::path> Inputs(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Found by argument-dependent lookup, so it must stay in FuzzTarget's own namespace, outside the
// unnamed one.
void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

namespace {

class FuzzRegressionTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, EverySeedAndEveryInputThatFailedOnceRunsClean) {
    const FuzzTarget& target = GetParam();
    const std::vector<fs::path> seeds = Inputs(kFuzzDir / "corpus" / target.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/" << target.name;
    std::vector<fs::path> inputs = Inputs(kFuzzDir / "regressions" / target.name);
    inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    for (const fs::path& file : inputs) {
        SCOPED_TRACE(file.string());
        const std::optional<std::string> input = engine::Files::ReadAll(file.string());
        ASSERT_TRUE(input.has_value());
        target.body(*input);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, ::testing::ValuesIn(kFuzzTargets),
                         [](const auto& c) { return std::string(c.param.name); });

// Inputs in a mistyped folder would silently go unreplayed, because the test above opens only
// folders named after targets.
TEST(FuzzInputFolders, EachNamesATarget) {
    std::set<std::string> names;
    for (const FuzzTarget& target : kFuzzTargets) {
        names.insert(std::string(target.name));
    }
    for (const char* kind : {"corpus", "regressions"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(kFuzzDir / kind, ec)) {
            EXPECT_TRUE(names.contains(entry.path().filename().string()))
                << "fuzz/" << kind << "/" << entry.path().filename().string()
                << " belongs to no target";
        }
    }
}

}  // namespace
}  // namespace tavelo::fuzz
