#include "tools/content/served_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/utility.h"
#include "support/temp_dir.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tools/content/release_statement.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kKey = engine::Config{}.keys.server_values;

std::string Decipher(const Json& text) {
    return qx::Utility::Decrypt(text.get<std::string>(), kKey);
}

std::string Read(const std::string& path) {
    return engine::Files::ReadAll(path).value_or("<missing>");
}

class ServedTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.Write("version.json", R"({"major": 77, "minor": "1.14.223",
            "domains": {"icon": "http://icon.test", "chargeUrlCfg": [{"url": "http://pay.test"}]},
            "updateDomainSwitch": "1", "updateTime": 1700000000})");
        root.Write("domain/updateDomainFinal.text", "new1.test;new2.test\n");
        root.Write("release/1.14.223/android/a.bundle", "bundle a");
        root.Write("release/1.14.223/android/assetinfo.bundle", "manifest");
    }

    std::string Served(const std::string& path) const { return tree + "/" + path; }

    TempDir root;
    const std::string tree = root.path() + "/public";
};

TEST_F(ServedTreeTest, HoldsTheRecordTheListsAndTheFilesAsTheAppReadsThem) {
    tools::WriteServedTree(root.path(), kKey);

    const Json served = Json::parse(Read(Served("v")));
    ASSERT_TRUE(served.is_array());
    ASSERT_EQ(served.size(), 1u);
    const Json& record = served[0];
    EXPECT_EQ(record["minor"], "1.14.223");  // in the clear
    EXPECT_EQ(record["major"], 77);
    EXPECT_EQ(Decipher(record["domains"]["icon"]), "http://icon.test");
    EXPECT_EQ(Decipher(record["domains"]["chargeUrlCfg"]), R"([{"url":"http://pay.test"}])");
    EXPECT_EQ(Decipher(record["updateDomainSwitch"]), "1");
    EXPECT_EQ(Decipher(record["updateTime"]), "1700000000");

    EXPECT_EQ(qx::Utility::Decrypt(Read(Served("domain/updateDomainFinal.text")), kKey),
              "new1.test;new2.test");  // the editor's final newline dropped
    EXPECT_FALSE(fs::exists(Served("domain/updateDomains.text")));  // no source

    // The release files are the sources themselves, linked: no room taken twice.
    struct stat source {};
    struct stat copy {};
    ASSERT_EQ(::stat((root.path() + "/release/1.14.223/android/a.bundle").c_str(), &source), 0);
    ASSERT_EQ(::stat(Served("release/1.14.223/android/a.bundle").c_str(), &copy), 0);
    EXPECT_EQ(source.st_ino, copy.st_ino);
}

TEST_F(ServedTreeTest, FollowsItsSourcesAndDropsWhatNoSourceIsLeftFor) {
    tools::WriteServedTree(root.path(), kKey);
    root.Write("version.json", R"({"minor": "1.14.224"})");
    root.Write("release/1.14.224/android/a.bundle", "bundle a, new");
    // Written beside and renamed over, as a build writes: the link must follow.
    engine::Files::WriteAtomic(root.path() + "/release/1.14.223/android/assetinfo.bundle", "v2");
    fs::remove(root.path() + "/domain/updateDomainFinal.text");
    tools::WriteServedTree(root.path(), kKey);

    EXPECT_EQ(Json::parse(Read(Served("v")))[0]["minor"], "1.14.224");
    EXPECT_EQ(Read(Served("release/1.14.224/android/a.bundle")), "bundle a, new");
    EXPECT_EQ(Read(Served("release/1.14.223/android/assetinfo.bundle")), "v2");
    EXPECT_FALSE(fs::exists(Served("domain/updateDomainFinal.text")));

    fs::remove_all(root.path() + "/release/1.14.223");
    tools::WriteServedTree(root.path(), kKey);
    EXPECT_FALSE(fs::exists(Served("release/1.14.223")));
    EXPECT_TRUE(fs::exists(Served("release/1.14.224/android/a.bundle")));
}

TEST_F(ServedTreeTest, AnswersOnlyTheTreesOwnPathsAndSaysWhatToMend) {
    root.Write("secret.txt", "outside the tree");
    struct Case {
        const char* path;
        bool served;
    };
    for (const Case& c : {Case{"/v", true}, Case{"/domain/updateDomainFinal.text", true},
                          Case{"/release/1.14.223/android/a.bundle", true},
                          Case{"/domain/updateDomains.text", false},
                          Case{"/release/1.14.223/android/missing.bundle", false},
                          Case{"/release/../secret.txt", false}, Case{"/secret.txt", false},
                          Case{"/version.json", false}, Case{"/release/.hidden", false}}) {
        const std::optional<std::string> file = tools::RefreshServedFile(root.path(), c.path, kKey);
        EXPECT_EQ(file.has_value(), c.served) << c.path;
        if (file) {
            EXPECT_TRUE(file->starts_with(tree + "/")) << *file;
        }
    }
    root.Write("version.json", "[not json");
    try {
        tools::RefreshServedFile(root.path(), "/v", kKey);
        ADD_FAILURE() << "a record that is not JSON was served";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("version.json is not JSON"), std::string::npos)
            << e.what();
    }
}

// A command given another configuration than the app's would leave every app a record that it
// cannot decipher: refused before anything is written, until the operator removes the record.
TEST_F(ServedTreeTest, RefusesToEncipherTheRecordUnderAnotherKey) {
    tools::WriteServedTree(root.path(), kKey);
    const std::string other = "Other123";
    const std::string plain = Read(root.path() + "/version.json");
    EXPECT_THROW(tools::WriteRecord(root.path(), other, Json{{"minor", "1.14.224"}}),
                 std::invalid_argument);
    EXPECT_EQ(Read(root.path() + "/version.json"), plain);
    EXPECT_THROW(tools::RefreshServedFile(root.path(), "/v", other), std::invalid_argument);

    // The right key, with the switch changed by hand, is no other key.
    const Json byHand = {{"minor", "1.14.224"}, {"updateDomainSwitch", "0"}};
    tools::WriteRecord(root.path(), kKey, byHand);
    fs::remove(Served("v"));
    tools::WriteRecord(root.path(), other, byHand);
    EXPECT_EQ(
        qx::Utility::Decrypt(
            Json::parse(Read(Served("v")))[0]["updateDomainSwitch"].get<std::string>(), other),
        "0");
}

}  // namespace
}  // namespace tavelo::testing
