#include "tavelo/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/read_only.h"
#include "support/temp_dir.h"

namespace tavelo::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, WriteAtomicReplacesTheWholeFileAndLeavesNothingBehind) {
    testing::TempDir dir;
    std::string target = dir.path() + "/assetinfo.bundle";
    Files::WriteAtomic(target, "old manifest, longer than the new one");
    const std::string bytes("new\0manifest", 12);
    Files::WriteAtomic(target, bytes);
    EXPECT_EQ(Files::ReadAll(target), bytes);
    EXPECT_THAT(Names(dir.path()), ElementsAre("assetinfo.bundle"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // readable like any other file the app writes
}

TEST(Files, AFailedWriteLeavesTheTargetAsItWas) {
    testing::TempDir dir;
    try {
        Files::WriteAtomic(dir.path() + "/no/such/folder/file", "x");
        FAIL() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(dir.path() + "/no/such/folder/file"));
    }
    // A folder in the way of the rename.
    fs::create_directory(dir.path() + "/taken");
    EXPECT_THROW(Files::WriteAtomic(dir.path() + "/taken", "x"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir.path() + "/taken"));
    EXPECT_THAT(Names(dir.path()), ElementsAre("taken"));
    // A folder that cannot be written, even by root.
    const std::string target = dir.Write("locked/settings", "old");
    {
        testing::ReadOnly locked(dir.path() + "/locked");
        EXPECT_THROW(Files::WriteAtomic(target, "new"), std::runtime_error);
    }
    EXPECT_EQ(Files::ReadAll(target), "old");
    EXPECT_THAT(Names(dir.path() + "/locked"), ElementsAre("settings"));
}

TEST(Files, AnAtomicFileAppearsOnlyWhenCommitted) {
    testing::TempDir dir;
    std::string target = dir.Write("hybridscripts.bundle", "old");
    {
        AtomicFile file(target);
        file.Write("part one, ");
        file.Write("part two");
        EXPECT_EQ(Files::ReadAll(target), "old");
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
        EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), fs::path(dir.path()));
    }  // dropped without a commit
    EXPECT_EQ(Files::ReadAll(target), "old");
    EXPECT_THAT(Names(dir.path()), ElementsAre("hybridscripts.bundle"));

    AtomicFile file(target);
    file.Write("part one, ");
    file.Write("part two");
    file.Commit();
    EXPECT_EQ(Files::ReadAll(target), "part one, part two");
    EXPECT_THROW(file.Write("more"), std::logic_error);
    EXPECT_THAT(Names(dir.path()), ElementsAre("hybridscripts.bundle"));
}

TEST(Files, ReadAllAndTextAssetsReadOnlyRegularFiles) {
    testing::TempDir dir;
    Files files(dir.path() + "/data", dir.path() + "/package", dir.path() + "/assets");
    dir.Write("assets/Config/LocalizeText4.txt", "20000020\t提示\n");
    fs::create_directories(dir.path() + "/assets/Config/Folder.txt");
    EXPECT_EQ(files.LoadTextAsset("Config/LocalizeText4"), "20000020\t提示\n");
    EXPECT_EQ(files.LoadTextAsset("Config/LocalizeText9"), std::nullopt);
    EXPECT_EQ(files.LoadTextAsset("Config/Folder"), std::nullopt);
    EXPECT_EQ(Files::ReadAll(dir.path() + "/missing"), std::nullopt);
    EXPECT_EQ(Files::ReadAll(dir.path() + "/assets"), std::nullopt);
    EXPECT_EQ(Files::ReadAll(dir.Write("empty", "")), "");
    EXPECT_TRUE(Files::IsRegularFile(dir.path() + "/empty"));
    EXPECT_FALSE(Files::IsRegularFile(dir.path() + "/assets"));
}

}  // namespace
}  // namespace tavelo::engine
