// Creation of the domain manager: stored settings, the built-in domains and the two domain files.
#include <cstdio>
#include <filesystem>

#include "domain_name_mgr_fixture.h"
#include "support/process.h"

namespace tavelo {
namespace {

// Must equal the primary domains set in the fixture's constructor, as it is the expected list
// wherever a file gives no usable entry.
const Strings kBuiltIn = {"a.test", "b.test", "c.test", "d.test"};
const std::string kFirst = "UpdateNames.txt";
const std::string kSecond = "UpdateNames2.txt";

// One enciphered entry without a line end, so that a case can choose its own separators.
std::string Line(const std::string& entry) { return qx::Utility::Encrypt(std::string_view(entry)); }

// The two expected lists differ on purpose. The domains merge both files and drop repeats, while
// the fast links come from the first file alone and keep them: {A, B} and {B, C} give the domains
// {A, B, C} but the fast links {A, B}.
struct FileCase {
    const char* name;
    std::optional<std::string> first;  // file text, nothing for no file
    std::optional<std::string> second;
    Strings domains;
    Strings fastLinks;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failure would print
// the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class DomainFilesTest : public DomainNameMgrTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DomainFilesTest, CreationRebuildsTheListsFromBuiltInsAndFiles) {
    const auto& c = GetParam();
    // The files have to exist before Create(), because the manager reads them while it is created.
    // An empty string still writes a file, which is a different case from no file.
    if (c.first) {
        WriteFile(kFirst, *c.first);
    }
    if (c.second) {
        WriteFile(kSecond, *c.second);
    }
    auto& mgr = Create();
    EXPECT_EQ(Domains(mgr), c.domains);
    EXPECT_EQ(FastLinks(mgr), c.fastLinks);
}

// The built-ins stand in for each list separately: with a second file alone, the domains are {C,
// D} but the fast links stay built-in. A bad line costs only itself, so a path, a user part, a
// port or a leading space drops that entry and its neighbours remain. Case names become part of
// the test names, so they must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DomainFilesTest,
    ::testing::Values(
        FileCase{"NoFiles", std::nullopt, std::nullopt, kBuiltIn, kBuiltIn},
        FileCase{"FirstKeepsRepeatsAsFastLinks",
                 DomainFile({"A", "B", "A"}),
                 std::nullopt,
                 {"A", "B"},
                 {"A", "B", "A"}},
        FileCase{"SecondOnly", std::nullopt, DomainFile({"C", "D"}), {"C", "D"}, kBuiltIn},
        FileCase{"BothFiles",
                 DomainFile({"A", "B"}),
                 DomainFile({"B", "C"}),
                 {"A", "B", "C"},
                 {"A", "B"}},
        FileCase{"EmptyFilesAreNoLines", "", "", kBuiltIn, kBuiltIn},
        FileCase{"ByteOrderMarkAndCrLf",
                 "\xEF\xBB\xBF" + DomainFile({"A", "B"}, "\r\n"),
                 std::nullopt,
                 {"A", "B"},
                 {"A", "B"}},
        FileCase{"CarriageReturnsAndNoFinalLineEnd",
                 Line("A") + "\r" + Line("B") + "\r\n" + Line("C"),
                 std::nullopt,
                 {"A", "B", "C"},
                 {"A", "B", "C"}},
        FileCase{"EmptyLineIsNoLine", "\n" + Line("A") + "\n\n", std::nullopt, {"A"}, {"A"}},
        FileCase{"FilesOfBlankLinesKeepBuiltIns", "\n\n", "\r\n\n", kBuiltIn, kBuiltIn},
        // Each domain is composed into addresses as "http://gm." + domain + "/...".
        FileCase{"LineThatIsNoHostNameIsSkipped",
                 DomainFile({"evil.test/x?", "A", "me@evil.test", "b.test:8080", " B", "C"}),
                 std::nullopt,
                 {"A", "C"},
                 {"A", "C"}},
        FileCase{"LineThatDoesNotDecipherIsSkipped",
                 Line("A") + "\nnot*base64\n" + Line("B") + "\n",
                 std::nullopt,
                 {"A", "B"},
                 {"A", "B"}},
        FileCase{"FileOfOnlyBadLinesKeepsBuiltIns",
                 "garbage\n%%%\n",
                 DomainFile({"C"}),
                 {"C"},
                 kBuiltIn}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(DomainNameMgrTest, FirstRunUsesTheFirstBuiltInAndZeroRequestTimes) {
    auto& mgr = Create();
    EXPECT_EQ(DomainNameMgr::Instance(), &mgr);
    EXPECT_EQ(mgr.GetDomainName(), "a.test");
    EXPECT_EQ(PokerDomain(mgr), "a.test");
    EXPECT_EQ(UpdateTime(mgr), 0);
    EXPECT_EQ(FinalTime(mgr), 0);
    // These values come from the server's settings, and none have been applied yet. The landing
    // page is then absent, not an empty string.
    EXPECT_TRUE(mgr.downloadAddresses().empty());
    EXPECT_EQ(mgr.downloadQR(), "");
    EXPECT_FALSE(mgr.ClubLandingPage().has_value());
}

TEST_F(DomainNameMgrTest, CreationReadsStoredSettingsAsTheyAre) {
    test.settings().SetString("Poker_LastRDTimeUpdate", "638400000000000000");
    test.settings().SetString("Poker_LastRDTimeFinal", "soon");
    test.settings().SetString("QX_FAST_DOMAIN", "elsewhere.test");
    auto& mgr = Create();
    // The times are stored as text and need 64 bits. Text that is no number, such as "soon", reads
    // as 0.
    EXPECT_EQ(UpdateTime(mgr), 638400000000000000);
    EXPECT_EQ(FinalTime(mgr), 0);
    // Not checked against the lists until the start-up switch.
    EXPECT_EQ(mgr.GetDomainName(), "elsewhere.test");
    EXPECT_EQ(PokerDomain(mgr), "elsewhere.test");
}

TEST_F(DomainNameMgrTest, InstanceFollowsTheLatestManagerAndClearsOnDestroy) {
    auto& first = Create();
    auto& second = Create();
    EXPECT_EQ(DomainNameMgr::Instance(), &second);
    // Destroying the older manager must not clear the pointer, since it already belongs to the
    // newer one. Only the end of the current manager leaves it null.
    Destroy(first);
    EXPECT_EQ(DomainNameMgr::Instance(), &second);
    Destroy(second);
    EXPECT_EQ(DomainNameMgr::Instance(), nullptr);
}

TEST_F(DomainNameMgrTest, WrittenFilesAreReadBackByTheNextManager) {
    auto& mgr = Create();
    ASSERT_TRUE(Write(mgr, {"x.test", "y.test", "x.test"}, {"z.test"}));
    EXPECT_EQ(ReadFile(kFirst), (Strings{"x.test", "y.test", "x.test"}));
    EXPECT_EQ(ReadFile(kSecond), (Strings{"z.test"}));
    // Written whole: no temporary file is left beside them.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(test.dataDir())) {
        ++files;
    }
    EXPECT_EQ(files, 2);

    auto& next = Create();
    // The repeated x.test was written to the file as given; it is merged away only in the domains,
    // when the files are read.
    EXPECT_EQ(Domains(next), (Strings{"x.test", "y.test", "z.test"}));
    EXPECT_EQ(FastLinks(next), (Strings{"x.test", "y.test", "x.test"}));
}

// A device keeps its domain files across app updates, so their bytes bind: one line per entry,
// each the general cipher of the entry as the openssl command line makes it (UTF-16LE text,
// DES-CBC with the UTF-16LE key as key and IV, Base64), each ended by a line feed.
TEST_F(DomainNameMgrTest, DomainFilesAreByteForByteTheOpensslCipherOfEachEntry) {
    const std::string openssl = "/usr/bin/openssl";
    if (!std::filesystem::exists(openssl)) {
        GTEST_SKIP() << "no openssl command line on this machine";
    }
    std::string key;  // the UTF-16LE key in hex
    // Widens each key character to two bytes, low byte first: 'A' (0x41) becomes "4100". This
    // equals UTF-16LE only for ASCII characters. The cast keeps a negative char from being
    // sign-extended into more digits than the buffer holds.
    for (const char c : test.config().keys.string_cipher) {
        char unit[5];
        std::snprintf(unit, sizeof unit, "%02x00", static_cast<unsigned char>(c));
        key += unit;
    }
    auto byOpenssl = [&](const Strings& entries) {
        std::string text;
        for (const std::string& entry : entries) {
            const std::string plain = test.Path("plain.bin");
            // UTF-16LE text of an ASCII name has a zero byte after each character, which a
            // command-line argument cannot carry, so it goes through a file that is overwritten
            // for each entry.
            engine::Files::WriteAtomic(plain, qx::Utf8ToUtf16Le(entry));
            // OpenSSL 3 keeps single DES in its legacy provider, and naming one provider stops the
            // default one from loading by itself, so both are named. The -A option puts the Base64
            // on one line without a line feed, which is why one is added below.
            const auto line = testing::Run(
                openssl, {"enc", "-des-cbc", "-K", key, "-iv", key, "-provider", "legacy",
                          "-provider", "default", "-base64", "-A", "-in", plain});
            EXPECT_EQ(line.status, 0) << line.err;
            text += line.out + "\n";
        }
        return text;
    };
    // "gate.net" is 16 bytes of text: a whole block of padding follows it.
    const Strings fastLinks = {"x.test", "gate.net", "x.test"};
    // 24 characters are 48 bytes of text, 56 with padding and 76 in Base64. That is longer than
    // the 64 characters after which openssl would otherwise break the line.
    const Strings links = {"long-domain-name.example"};
    auto& mgr = Create();
    ASSERT_TRUE(Write(mgr, fastLinks, links));
    EXPECT_EQ(engine::Files::ReadAll(test.Path(kFirst)), byOpenssl(fastLinks));
    EXPECT_EQ(engine::Files::ReadAll(test.Path(kSecond)), byOpenssl(links));
}

TEST_F(DomainNameMgrTest, AnEmptyFirstListKeepsTheFirstFileAndAnEmptySecondListEmptiesIt) {
    WriteFile(kFirst, DomainFile({"old.test"}));
    auto& mgr = Create();
    ASSERT_TRUE(Write(mgr, {}, {"C"}));
    EXPECT_EQ(ReadFile(kFirst), Strings{"old.test"});
    EXPECT_EQ(ReadFile(kSecond), Strings{"C"});

    ASSERT_TRUE(Write(mgr, {}, {}));
    // Comparing with "" also proves that the file still exists, since a missing file would give no
    // value at all.
    EXPECT_EQ(engine::Files::ReadAll(test.Path(kSecond)), "");
}

TEST_F(DomainNameMgrTest, AFileThatCannotBeWrittenIsReportedAsAnError) {
    std::filesystem::create_directory(test.Path(kSecond));  // a folder where the file belongs
    auto& mgr = Create();
    // A false result does not mean that nothing was written: the first file already has its new
    // content when the second one fails. The two files are not replaced as a unit.
    EXPECT_FALSE(Write(mgr, {"A"}, {"B"}));
    EXPECT_EQ(ReadFile(kFirst), Strings{"A"});
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "UpdateNames2.txt"));
}

}  // namespace
}  // namespace tavelo
