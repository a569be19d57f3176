/*
 * Lays out small served trees in temporary folders and checks the steps that PlanPublish works out
 * by comparing such a tree with a docroot. Planning changes nothing; TakeStep carries out one step
 * at a time, and a second plan then shows what is still left to do. The order of the steps is the
 * heart of it: the record is replaced after all copies, so whoever reads it finds the release it
 * names, and old releases are removed after that.
 */
#include "tools/content/publish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"
#include "tavelo/files.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The served tree of a root (as WriteServedTree leaves it) and a docroot to publish it to.
class PublishTest : public ::testing::Test {
protected:
    // The docroot has to exist beforehand, since a missing folder is refused. The files are named
    // out of order, so the sorted plan cannot come from the order in which they were written.
    void SetUp() override {
        fs::create_directories(dest.path() + "/www");
        ServedRecord(R"([{"minor": "1.0.3"}])");
        Release("1.0.3", {"b.bundle", "a.bundle", "a.0A1B.patch", "assetinfo.bundle",
                          "assetinfo.bundle.sig", "patches.index", "patches.index.sig"});
        root.Write("public/domain/updateDomainFinal.text", "enciphered list");
    }

    void ServedRecord(const std::string& text) const { root.Write("public/v", text); }
    void Release(const std::string& version, const std::vector<std::string>& files) const {
        for (const std::string& file : files) {
            root.Write("public/release/" + version + "/android/" + file, version + "/" + file);
        }
    }
    // Turns the steps into lines such as "replace v", so that a test can compare the whole plan,
    // its order included.
    std::vector<std::string> Plan(int keep = 3) const {
        std::vector<std::string> lines;
        for (const tools::PublishStep& step : tools::PlanPublish(root.path(), www, keep)) {
            lines.push_back(tools::StepText(step));
        }
        return lines;
    }
    // Takes the steps in the order planned, as a real publish must.
    void TakeAll() const {
        for (const tools::PublishStep& step : tools::PlanPublish(root.path(), www, 3)) {
            tools::TakeStep(root.path(), www, step);
        }
    }

    TempDir root;
    TempDir dest;
    // Initialised from dest, so it has to be declared after it.
    const std::string www = dest.path() + "/www";
};

TEST_F(PublishTest, CopiesFilesThenManifestsThenIndexesThenListsAndTheRecordLast) {
    // Within a release the manifest follows the bundles and patches it stands for, and the patch
    // index follows the manifest. Each signature comes right after the file it signs.
    EXPECT_THAT(Plan(), ElementsAre("copy release/1.0.3/android/a.0A1B.patch",
                                    "copy release/1.0.3/android/a.bundle",
                                    "copy release/1.0.3/android/b.bundle",
                                    "copy release/1.0.3/android/assetinfo.bundle",
                                    "copy release/1.0.3/android/assetinfo.bundle.sig",
                                    "copy release/1.0.3/android/patches.index",
                                    "copy release/1.0.3/android/patches.index.sig",
                                    "copy domain/updateDomainFinal.text", "replace v"));
    TakeAll();
    EXPECT_EQ(engine::Files::ReadAll(www + "/release/1.0.3/android/a.bundle"), "1.0.3/a.bundle");
    EXPECT_EQ(engine::Files::ReadAll(www + "/v"), R"([{"minor": "1.0.3"}])");
    EXPECT_THAT(Plan(), IsEmpty());  // nothing new

    // Only what changed goes again: a new release and the record that offers it.
    Release("1.0.4", {"a.bundle", "assetinfo.bundle"});
    ServedRecord(R"([{"minor": "1.0.4"}])");
    EXPECT_THAT(Plan(), ElementsAre("copy release/1.0.4/android/a.bundle",
                                    "copy release/1.0.4/android/assetinfo.bundle", "replace v"));
}

TEST_F(PublishTest, KeepsTheHighestReleasesAndWhateverARecordNamesOldOrNew) {
    // Must run while the served record still names 1.0.3: it is this record, now in the docroot,
    // that later protects 1.0.3 though two higher releases fill the places of --keep 2.
    TakeAll();                                        // the docroot's record offers 1.0.3
    for (const char* version : {"1.0.1", "1.0.4"}) {  // left by earlier publishes
        dest.Write(std::string("www/release/") + version + "/android/a.bundle", version);
    }
    // The name does not read as a version, so the folder is neither counted among the releases nor
    // removed.
    dest.Write("www/release/not-a-version/x", "no release of ours");
    // Of these, 1.0.1 is too old and 1.0.4 is just the third highest, so neither is copied. 1.0.3
    // is kept but is already in the docroot unchanged, so it does not appear in the plan either.
    for (const char* version : {"1.0.1", "1.0.2", "1.0.4", "1.0.5", "1.0.6"}) {
        Release(version, {"a.bundle", "assetinfo.bundle"});
    }
    ServedRecord(R"([{"minor": "1.0.6", "rollout": {"percent": 10,
                      "previous": {"minor": "1.0.2", "manifest_sha256": "00"}}}])");
    // Kept with --keep 2: the two highest (1.0.6, 1.0.5), the rollout's previous (1.0.2), the
    // release of the record replaced (1.0.3), and what is no release of ours. Only those are
    // copied, and the docroot's others go once the record is replaced.
    EXPECT_THAT(Plan(2), ElementsAre("copy release/1.0.2/android/a.bundle",
                                     "copy release/1.0.5/android/a.bundle",
                                     "copy release/1.0.6/android/a.bundle",
                                     "copy release/1.0.2/android/assetinfo.bundle",
                                     "copy release/1.0.5/android/assetinfo.bundle",
                                     "copy release/1.0.6/android/assetinfo.bundle", "replace v",
                                     "remove release/1.0.1/", "remove release/1.0.4/"));
}

TEST_F(PublishTest, RefusesARootWithoutATreeAndADestinationThatIsNoFolder) {
    struct Case {
        std::string root;
        std::string dest;
        const char* says;
    };
    // Each refusal must come from planning, before a file is touched, and its message must tell
    // the user what to do or what is wrong. Publishing into the root's own public folder would
    // make source and destination the same tree.
    TempDir empty;
    for (const Case& c : {Case{empty.path(), www, "tavelo content build"},
                          Case{root.path(), dest.path() + "/missing", "is not a folder"},
                          Case{root.path(), root.path() + "/public", "own tree"}}) {
        try {
            tools::PlanPublish(c.root, c.dest, 3);
            ADD_FAILURE() << "published " << c.root << " to " << c.dest;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says));
        }
    }
}

}  // namespace
}  // namespace tavelo::testing
