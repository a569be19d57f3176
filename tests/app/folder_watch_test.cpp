#include "app/folder_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/temp_dir.h"

namespace tavelo::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// Every way a file of a watched folder changes is one change of that file, seen once; a folder
// that appears later is watched from then on, and a file outside the folders is not.
TEST(FolderWatch, SeesEachAddedChangedAndRemovedFileOnce) {
    TempDir dir;
    const std::string kept = dir.Write("bundles/kept.bundle", "kept");
    const std::string edited = dir.Write("bundles/logic.bundle", "one");
    const std::string removed = dir.Write("bundles/old.bundle", "old");
    FolderWatch watch({dir.path() + "/bundles", dir.path() + "/assets"});
    EXPECT_THAT(watch.Changes(), IsEmpty());

    // Saved with the same size: only its time tells. Set one apart from the file system's clock
    // ticks, which two quick writes may share.
    dir.Write("bundles/logic.bundle", "two");
    fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(1));
    fs::remove(removed);
    const std::string added = dir.Write("bundles/new/deep.bundle", "new");
    const std::string asset = dir.Write("assets/Config/LocalizeText4.txt", "text");
    dir.Write("elsewhere.txt", "not watched");
    EXPECT_THAT(watch.Changes(), ElementsAre(asset, edited, added, removed));
    EXPECT_THAT(watch.Changes(), IsEmpty());

    dir.Write("bundles/kept.bundle", "kept, and longer");
    EXPECT_THAT(watch.Changes(), ElementsAre(kept));
}

}  // namespace
}  // namespace tavelo::app
