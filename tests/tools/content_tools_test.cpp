/*
 * Checks the release tools end to end: a folder of source files is built into a release folder
 * with a manifest and an optional signature, then verified from disk, over HTTP and through the
 * command line. The fixture gives each test its own source folder, output folder and key pair, so
 * a test can damage its release freely. Damage to a release is expected back as a list of problem
 * texts, while unusable input such as a bad version, folder or key is expected as
 * std::invalid_argument. Version records and key files are tested beside this, on text and small
 * files of their own.
 */
#include "tools/content/content_tools.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "common/utility.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tavelo/files.h"
#include "tools/serve/dev_server.h"

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

// 33,554,432 bytes, far above what these tests build, so the cap plays no part unless a test
// passes a smaller one.
constexpr std::uint64_t kCap = 32 * 1024 * 1024;

// An unreadable file becomes a marker text, so a comparison with real content fails with a
// readable message instead of stopping the test.
std::string Read(const std::string& path) {
    return engine::Files::ReadAll(path).value_or("<missing>");
}

// SetUp fills the source folder and works out the release path, but builds nothing: a test must
// call BuildRelease before it reads or verifies the release.
class ContentToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One name carries the .bundle suffix and the other does not, which covers both ways a
        // bundle gets its name. The 5000 bytes of the logo come back in the size messages expected
        // further down.
        source.Write("src/hybridscripts.bundle", "return {}");
        source.Write("src/logo.png", std::string(5000, 'p'));
        // The path ends in a slash, so file names are appended to it directly.
        release = tools::ReleaseFolder(out.path(), "1.14.223");
    }

    // With no argument the public key is empty, which asks for a check without a signature.
    std::vector<std::string> Problems(const std::string& publicKey = "") {
        return tools::VerifyRelease(release, publicKey, kCap).problems;
    }

    TempDir source;
    TempDir out;
    std::string release;
    // GoogleTest constructs the fixture anew for each test, so no two tests share a key pair.
    ContentSignature::KeyPair keys = ContentSignature::GenerateKeyPair();
};

TEST_F(ContentToolsTest, BuildWritesAManifestTheLauncherReads) {
    std::vector<std::string> heard;
    auto built =
        tools::BuildRelease(source.path() + "/src", out.path(), "1.14.223", keys.privateKey,
                            [&](const qx::AssetBundleInfo& b) { heard.push_back(b.name); });

    EXPECT_EQ(release, out.path() + "/release/1.14.223/android/");
    const std::string manifest = Read(release + "assetinfo.bundle");
    EXPECT_EQ(manifest.substr(0, manifest.find('\n')), "JWGame Version = 1.14.223|android|2");

    std::vector<qx::AssetBundleInfo> read = qx::ParseManifestText(manifest);
    // Has to be fatal: the loop below indexes the two expected entries by the number of bundles
    // read.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(heard, (std::vector<std::string>{"hybridscripts", "logo.png"}));
    const std::pair<std::string, std::string> expected[] = {
        {"hybridscripts", source.path() + "/src/hybridscripts.bundle"},
        {"logo.png", source.path() + "/src/logo.png"}};
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto& [name, file] = expected[i];
        EXPECT_EQ(read[i].name, name);
        // The bundle version is the last part of the release version: 1.14.223 gives 223.
        EXPECT_EQ(read[i].version, 223);
        // The field is called md5 but holds the SHA-1 of the source file.
        EXPECT_EQ(read[i].md5, qx::Utility::SHA1File(file));
        EXPECT_EQ(read[i].size, static_cast<int>(fs::file_size(file)));
        // A released file is the bundle name plus .bundle, so logo.png becomes logo.png.bundle
        // while hybridscripts.bundle keeps its single suffix.
        EXPECT_EQ(Read(release + name + ".bundle"), Read(file));
        EXPECT_EQ(built[i].md5, read[i].md5);
    }
    EXPECT_TRUE(
        ContentSignature::Verify(manifest, Read(release + "assetinfo.bundle.sig"), keys.publicKey));

    // An unsigned rebuild takes away the signature of the earlier manifest.
    tools::BuildRelease(source.path() + "/src", out.path(), "1.14.223", "");
    EXPECT_FALSE(fs::exists(release + "assetinfo.bundle.sig"));
}

TEST_F(ContentToolsTest, BuildRefusesWhatCannotMakeARelease) {
    const std::string good = source.path() + "/src";
    // Makes a folder holding one file and returns its path, so the file name is the one thing that
    // can be refused.
    auto folderWith = [&](const std::string& name, const std::string& file) {
        source.Write(name + "/" + file, "x");
        return source.path() + "/" + name;
    };
    // The valid bundle at the top level means the folder is not empty; the subfolder is what must
    // cause the refusal.
    source.Write("nested/a.bundle", "x");
    source.Write("nested/sub/b.bundle", "x");
    // Both files reduce to the bundle name a and would be written to the same a.bundle.
    source.Write("twice/a", "x");
    source.Write("twice/a.bundle", "x");
    fs::create_directories(source.path() + "/empty");
    const std::pair<std::string, std::string> cases[] = {
        {good, "1.14.x"},       // the last part is not a number
        {good, "../1.14.223"},  // not one path piece
        {folderWith("hidden", ".a.bundle"), "1.0.1"},
        {folderWith("colon", "a:b.bundle"), "1.0.1"},  // ":" separates the manifest's fields
        {folderWith("space", "a b.bundle"), "1.0.1"},  // would need escaping in its address
        {folderWith("manifest", "assetinfo.bundle"), "1.0.1"},
        {folderWith("long", std::string(129, 'n') + ".bundle"),
         "1.0.1"},  // the launcher refuses it
        {source.path() + "/nested", "1.0.1"},
        {source.path() + "/twice", "1.0.1"},
        {source.path() + "/empty", "1.0.1"},
        {source.path() + "/absent", "1.0.1"},
    };
    // The signing key is empty here, so no refusal can come from the key.
    for (const auto& [folder, version] : cases) {
        EXPECT_THROW(tools::BuildRelease(folder, out.path(), version, ""), std::invalid_argument)
            << folder << " " << version;
    }
    // Folder and version are both good in this call, which leaves the key as the cause.
    EXPECT_THROW(tools::BuildRelease(good, out.path(), "1.0.1", "not a key"),
                 std::invalid_argument);
}

TEST_F(ContentToolsTest, VerifyFindsEveryKindOfDamage) {
    tools::BuildRelease(source.path() + "/src", out.path(), "1.14.223", keys.privateKey);
    // An undamaged release must report nothing, or the problems found below would prove little.
    EXPECT_EQ(Problems(keys.publicKey), std::vector<std::string>{});
    const std::string manifest = Read(release + "assetinfo.bundle");
    const std::string logo = Read(release + "logo.png.bundle");
    const std::string sig = Read(release + "assetinfo.bundle.sig");

    // One way to spoil a finished release, and a piece of the text that the first reported problem
    // must contain.
    struct Damage {
        std::function<void()> apply;
        std::string problem;
    };
    const Damage damages[] = {
        {[&] { fs::remove(release + "logo.png.bundle"); }, "logo.png.bundle: missing"},
        {[&] { out.Write("release/1.14.223/android/logo.png.bundle", logo + "!"); },
         "logo.png.bundle: 5001 bytes, the manifest says 5000"},
        {[&] { out.Write("release/1.14.223/android/logo.png.bundle", std::string(5000, 'q')); },
         "logo.png.bundle: SHA-1 "},
        {[&] {
             out.Write("release/1.14.223/android/assetinfo.bundle.sig",
                       ContentSignature::Sign("x", keys.privateKey));
         },
         "assetinfo.bundle.sig: does not sign"},
        {[&] { fs::remove(release + "assetinfo.bundle.sig"); }, "assetinfo.bundle.sig: missing"},
        {[&] { out.Write("release/1.14.223/android/assetinfo.bundle", "JWGame 1.14.223|a|b\n"); },
         "the first line is not a manifest header"},
        {[&] {
             out.Write("release/1.14.223/android/assetinfo.bundle", "JWGame Version = 1|a|b\n");
         },
         "lists no bundles"},
        {[&] {
             std::string broken = manifest;
             broken.insert(broken.find('\n') + 1, "x:y:1:2\n\n");
             out.Write("release/1.14.223/android/assetinfo.bundle", broken);
         },
         "assetinfo.bundle line 2: not a bundle line"},
        {[&] {
             std::string broken = manifest;
             broken.insert(broken.find('\n') + 1, "\n");
             out.Write("release/1.14.223/android/assetinfo.bundle", broken);
         },
         "line 3: never read, the empty line 2 ends the bundle list"},
        {[&] { fs::remove(release + "assetinfo.bundle"); }, "assetinfo.bundle: missing"},
    };
    for (const Damage& damage : damages) {
        // Rebuilding restores whatever the previous round removed or changed, so each round sees
        // one kind of damage.
        tools::BuildRelease(source.path() + "/src", out.path(), "1.14.223", keys.privateKey);
        damage.apply();
        std::vector<std::string> problems = Problems(keys.publicKey);
        // Calling front() on an empty vector is undefined, so the test has to stop here.
        ASSERT_FALSE(problems.empty()) << damage.problem;
        // Looks at the first problem alone, since one change can cause several: an edited manifest
        // no longer matches its signature either.
        EXPECT_NE(problems.front().find(damage.problem), std::string::npos)
            << damage.problem << " / " << problems.front();
    }
    // The last round left the release without a manifest, yet a malformed key still throws instead
    // of being listed as a problem.
    EXPECT_THROW(tools::VerifyRelease(release, "not a key", kCap), std::invalid_argument);
}

TEST_F(ContentToolsTest, VerifyReadsAReleaseFromAServer) {
    tools::BuildRelease(source.path() + "/src", out.path(), "1.14.223", keys.privateKey);
    tools::DevServer server(out.path(), engine::Config{});
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.Start()) + "/release/1.14.223/android";
    // The same function takes a folder or an address, and the address here has no trailing slash.
    tools::ReleaseCheck good = tools::VerifyRelease(url, keys.publicKey, kCap);
    EXPECT_EQ(good.problems, std::vector<std::string>{});
    EXPECT_EQ(good.bundles.size(), 2u);

    // The server reads from the output folder, so the next request for this file gets a 404.
    fs::remove(release + "logo.png.bundle");
    tools::ReleaseCheck damaged = tools::VerifyRelease(url, keys.publicKey, kCap);
    ASSERT_EQ(damaged.problems.size(), 1u);
    EXPECT_NE(damaged.problems[0].find("logo.png.bundle: missing (404"), std::string::npos);

    // With the server stopped the manifest cannot be fetched. That is one reported problem, not an
    // exception, and no bundle is reported because no list was read.
    server.Stop();
    tools::ReleaseCheck down = tools::VerifyRelease(url, "", kCap);
    ASSERT_EQ(down.problems.size(), 1u);
    EXPECT_NE(down.problems[0].find("assetinfo.bundle: cannot fetch"), std::string::npos);
}

TEST_F(ContentToolsTest, VerifyStopsAnEndlessManifestAtTheCapAndABundleAtItsListedSize) {
    httplib::Server endless;
    endless.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        // The provider never calls sink.done(), so the response has no end and the client has to
        // break it off.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            const std::string line = "a.bundle:a:1:0000000000000000000000000000000000000000:1\n";
            return sink.write(line.data(), line.size());
        });
    });
    // Binding before the thread starts makes the port known here.
    const int endlessPort = endless.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { endless.listen_after_bind(); });
    tools::ReleaseCheck capped =
        tools::VerifyRelease("http://127.0.0.1:" + std::to_string(endlessPort) + "/r", "", 65536);
    // Stopping makes listen_after_bind return, without which join would wait forever. Both come
    // before the assertions, because a fatal one returns from the test, and destroying a joinable
    // std::thread ends the program.
    endless.stop();
    serving.join();
    ASSERT_EQ(capped.problems.size(), 1u);
    EXPECT_NE(capped.problems[0].find("assetinfo.bundle: longer than 65536 bytes"),
              std::string::npos)
        << capped.problems[0];

    tools::BuildRelease(source.path() + "/src", out.path(), "1.14.223", "");
    // The file grows to 105,000 bytes, still far below kCap, so the size listed in the manifest
    // must be what stops the download at 5000.
    std::ofstream(release + "logo.png.bundle", std::ios::app) << std::string(100'000, 'x');
    tools::DevServer server(out.path(), engine::Config{});
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.Start()) + "/release/1.14.223/android";
    tools::ReleaseCheck longer = tools::VerifyRelease(url, "", kCap);
    ASSERT_EQ(longer.problems.size(), 1u);
    EXPECT_NE(longer.problems[0].find("logo.png.bundle: longer than 5000 bytes"), std::string::npos)
        << longer.problems[0];
}

TEST(VersionRecord, OffersTheReleaseAndKeepsWhatTheRecordThereSays) {
    struct Case {
        const char* name;
        tools::ReleaseOffer offer;
        std::string existing;
        std::string record;
    };
    // The offer's number and the version always replace major and minor: 90 becomes 77 in the last
    // case. An empty link in the offer keeps the download already recorded, or leaves the field
    // out if there is none. The switch and the time are filled with "0" where the record lacks
    // them, so the "7" survives.
    const std::vector<Case> cases = {
        {"fresh",
         {77, ""},
         "",
         R"({"major":77,"minor":"1.14.223","updateDomainSwitch":"0","updateTime":"0"})"},
        {"forced update",
         {80, "https://www.tavelo.example/get"},
         "",
         R"({"major":80,"minor":"1.14.223","download":"https://www.tavelo.example/get","updateDomainSwitch":"0","updateTime":"0"})"},
        // A record written by hand keeps its domains, its link and its list refresh.
        {"over a record",
         {77, ""},
         R"({"minor":"1.14.222","major":90,"domains":{"icon":"http://i"},"download":"http://d","updateTime":"7"})",
         R"({"major":77,"minor":"1.14.223","download":"http://d","domains":{"icon":"http://i"},"updateTime":"7","updateDomainSwitch":"0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = tools::VersionRecordText("1.14.223", c.offer, c.existing);
        // Parsing and dumping removes differences in spacing, while ordered_json keeps the order
        // of the keys, so that order is compared too.
        EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), c.record);
    }
    // Valid JSON, but an array and not an object, so there is no record to carry over.
    EXPECT_THROW(tools::VersionRecordText("1.14.223", {77, ""}, "[1]"), std::invalid_argument);
    EXPECT_THROW(tools::VersionRecordText("1.14.223", {77, "file:///etc/passwd"}),
                 std::invalid_argument);
}

TEST_F(ContentToolsTest, AKeyFileSignsOnlyWithItsOwnPrivateKey) {
    const std::string pairFile = out.Write("pair.key", tools::FormatKeyPair(keys));
    EXPECT_EQ(tools::ReadSigningKey(pairFile), keys.privateKey);
    // A file with the private key line alone is accepted, even without a newline at its end.
    const std::string privateOnly = out.Write("private.key", "private key: " + keys.privateKey);
    EXPECT_EQ(tools::ReadSigningKey(privateOnly), keys.privateKey);

    // Supplies a well-formed public key that does not belong to the private key beside it, so the
    // reader must compare the two halves.
    const ContentSignature::KeyPair other = ContentSignature::GenerateKeyPair();
    // A bare key could as well be a public one: both are 32 bytes.
    for (const std::string& text :
         {"  " + keys.privateKey + "\n", "public key: " + keys.publicKey + "\n",
          "private key: \npublic key: " + keys.publicKey + "\n",
          "private key: " + keys.privateKey + "\npublic key: " + other.publicKey + "\n",
          std::string("private key: not-base64\n")}) {
        SCOPED_TRACE(text);
        const std::string file = out.Write("bad.key", text);
        // A plain EXPECT_THROW would not show the message, which must quote neither key.
        try {
            tools::ReadSigningKey(file);
            ADD_FAILURE() << "read a key file without its private key";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).find(keys.privateKey), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find(keys.publicKey), std::string::npos);
        }
    }
    EXPECT_THROW(tools::ReadSigningKey(out.path() + "/absent.key"), std::invalid_argument);
}

TEST_F(ContentToolsTest, AKeyFileIsNewAndReadableByItsOwnerOnly) {
    // The output folder is still empty at this point, so the count of one entry at the end stands
    // for the key file itself.
    const std::string path = out.path() + "/release.key";
    tools::WriteKeyFile(path, keys);
    EXPECT_EQ(tools::ReadSigningKey(path), keys.privateKey);
    // The mask drops special bits such as set-user-ID and leaves the ordinary permissions,
    // expected to be 0600.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_THROW(tools::WriteKeyFile(path, ContentSignature::GenerateKeyPair()),
                 std::invalid_argument);
    // The refused second write must leave the first key in place, since a lost signing key cannot
    // be derived again.
    EXPECT_EQ(tools::ReadSigningKey(path), keys.privateKey);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

// The commands a release manager runs: keygen into a key file, build signed, verify.
TEST_F(ContentToolsTest, CommandsBuildSignAndVerifyARelease) {
    ProcessResult keygen = RunTavelo({"keygen"});
    ASSERT_EQ(keygen.status, 0);
    const std::string keyFile = out.Write("release.key", keygen.out);
    // The label "public key: " is 12 characters long, and 32 bytes in base64 take 44.
    const std::string publicKey = keygen.out.substr(keygen.out.find("public key: ") + 12, 44);

    ProcessResult build = RunTavelo({"content", "build", source.path() + "/src", "--out",
                                     out.path(), "--version", "1.14.223", "--sign-key", keyFile});
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.out.find("release 1.14.223: 2 bundles, signed"), std::string::npos);
    // The build may say that it signed, but must not print the private key.
    EXPECT_EQ(build.out.find(tools::ReadSigningKey(keyFile)), std::string::npos);

    ProcessResult ok = RunTavelo({"content", "verify", release, "--public-key", publicKey});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_EQ(ok.out, "release ok: 2 bundles, release statement and signature verified\n");

    // Seven bytes replace the 5000 listed ones, which gives the exact message expected below.
    out.Write("release/1.14.223/android/logo.png.bundle", "changed");
    ProcessResult bad = RunTavelo({"content", "verify", release, "--public-key", publicKey});
    // Exit status 1 means that problems were found, printed on standard output. Wrong arguments
    // give 2 and a message on standard error, as the last command shows with a version that has no
    // number.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "logo.png.bundle: 7 bytes, the manifest says 5000\n");

    ProcessResult usage = RunTavelo(
        {"content", "build", source.path() + "/src", "--out", out.path(), "--version", "one"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("must end in a number"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::testing
