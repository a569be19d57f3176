#include "launcher/file_digests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/utility.h"
#include "support/temp_dir.h"

namespace tavelo {
namespace {

TEST(FileDigestsTest, GivesWhatHashingOneFileAfterAnotherGives) {
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        // Sizes from empty to a few pieces of the hasher's buffer; every seventh file is missing.
        const std::string path = dir.path() + "/f" + std::to_string(i);
        if (i % 7 != 3) {
            dir.Write("f" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 9973,
                                                           static_cast<char>('a' + i % 26)));
        }
        paths.push_back(path);
    }
    std::vector<std::string> oneByOne;
    for (const auto& path : paths) {
        oneByOne.push_back(qx::Utility::SHA1File(path));
    }

    FileDigests digests(paths);
    while (!digests.IsDone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(digests.digests(), oneByOne);
    EXPECT_EQ(digests.digests()[3], "");
    EXPECT_EQ(digests.digests()[0], "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");  // empty file
}

TEST(FileDigestsTest, NoFilesIsDoneAtOnce) { EXPECT_TRUE(FileDigests({}).IsDone()); }

TEST(FileDigestsTest, ForEachCallsEveryPlaceOnceAndReturnsWhenAllAreDone) {
    // None, fewer than one run of calls, one run exactly, and many runs across the threads.
    for (const std::size_t count : {0, 1, 63, 64, 65, 10'000}) {
        std::vector<int> calls(count, 0);
        FileDigests::ForEach(count, [&](std::size_t i) { ++calls[i]; });
        EXPECT_EQ(calls, std::vector<int>(count, 1)) << count << " calls";
    }
}

}  // namespace
}  // namespace tavelo
