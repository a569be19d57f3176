/*
 * Exercises the static helpers of Utility and the free Base64 and UTF-8/UTF-16 functions against
 * fixed expected values. Digests and ciphers are compared with output of command-line tools, so a
 * change that still round-trips but alters the bytes is caught. Tests that touch process-wide
 * state (the configured cipher key, the recorded debug lines, the location service) run on a
 * fixture that clears it; the others use plain TEST because they leave that state alone.
 */
#include "common/utility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/location_service.h"
#include "engine/ui.h"
#include "support/temp_dir.h"
#include "support/test_player.h"

namespace qx {
namespace {

using tavelo::testing::TempDir;

// Holds no data of its own; it only brings shared state back to its defaults. The key is reset on
// both sides of a test, so a test that sets one neither inherits nor leaves a key. Debug lines and
// the location service are cleared afterwards, which DrawCycle's check for an empty list depends
// on.
class UtilityTest : public ::testing::Test {
protected:
    void SetUp() override { Utility::ResetEncryptKey(); }
    void TearDown() override {
        Utility::ResetEncryptKey();
        tavelo::engine::ClearDebugLines();
        tavelo::engine::LocationService::Reset();
    }
};

// ---- Digests ----

TEST_F(UtilityTest, Md5OfTextIsUpperCaseHexOfItsUtf8Bytes) {
    // printf '' | md5sum; printf 'abc' | md5sum; printf '牌局' | md5sum
    struct Case {
        std::string text, md5;
    };
    for (const Case& c : {Case{"", "D41D8CD98F00B204E9800998ECF8427E"},
                          Case{"abc", "900150983CD24FB0D6963F7D28E17F72"},
                          Case{"牌局", "641474E0478279367F2ABD1C35136DB1"}}) {
        // Both functions must agree on every row. The row with Chinese text fixes the encoding:
        // hashing UTF-16 bytes would leave the empty row right but change this one.
        EXPECT_EQ(Utility::MD5Str(c.text), c.md5) << c.text;
        EXPECT_EQ(Utility::MD5Str1(c.text), c.md5) << c.text;
    }
}

TEST_F(UtilityTest, HashFileStreamsTheFileAndTakesTheSelectorInEitherCase) {
    TempDir dir;
    std::string path = dir.Write("abc.bin", "abc");
    // printf 'abc' | sha1sum; printf 'abc' | md5sum
    EXPECT_EQ(Utility::SHA1File(path), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(Utility::HashFile(path, "SHA1"), Utility::HashFile(path, "sha1"));
    EXPECT_EQ(Utility::MD5File(path), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Utility::HashFile(path, "Md5"), Utility::MD5File(path));

    // Larger than one read piece, so the digest spans several updates: head -c 200000 /dev/zero |
    // sha1sum
    std::string big = dir.Write("zeros.bin", std::string(200000, '\0'));
    EXPECT_EQ(Utility::SHA1File(big), "E0798A0A2E0FE6856358D6C4225DDE2C632E9263");
}

TEST_F(UtilityTest, HashFileOfAMissingFileIsEmptyAndABadSelectorRaisesItsText) {
    TempDir dir;
    // A file that can't be read gives an empty string, while a bad selector raises; callers have
    // to handle the two differently.
    EXPECT_EQ(Utility::HashFile(dir.path() + "/missing", "sha1"), "");
    EXPECT_EQ(Utility::SHA1File(dir.path()), "") << "a folder is not a file";

    std::string path = dir.Write("f", "x");
    try {
        Utility::HashFile(path, "sha256");
        // FAIL returns from the test body, so a missing exception ends the test here. An exception
        // of another type passes the catch clause and is reported by the framework. The two
        // selector errors are told apart this way: std::invalid_argument is not a
        // std::runtime_error.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "arg 只能使用 sha1 或 md5");
    }
    try {
        Utility::HashFile(path, std::nullopt);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "arg 不能为 null");
    }
}

TEST_F(UtilityTest, HashDataReadsTheRestOfTheStream) {
    std::istringstream stream("skipabc");
    // Moves past "skip", leaving "abc", whose digest is the one expected for that text in the
    // tests above. Hashing from the start of the stream would give another value.
    stream.ignore(4);
    EXPECT_EQ(Utility::ByteArrayToHexString(Utility::HashData(stream, "md5")),
              "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Utility::ByteArrayToHexString({}), "");
}

// ---- The general string cipher ----

// Vectors from the openssl command line, key "tvlo" as UTF-16LE (740076006c006f00) for key and IV:
//   printf '%s' "$t" | iconv -f UTF-8 -t UTF-16LE |
//     openssl enc -des-cbc -K 740076006c006f00 -iv 740076006c006f00 -provider legacy -provider
//     default | base64 -w0
TEST_F(UtilityTest, EncryptMatchesOpensslAndDecryptInvertsIt) {
    Utility::SetEncryptKey("tvlo");
    struct Case {
        std::string plain, cipher;
    };
    // The rows cover the padding cases of 8-byte blocks over UTF-16LE. "a" is 2 bytes and fills up
    // to one block; "abcd" is exactly 8 bytes and gains a whole block of padding, hence 24 Base64
    // characters instead of 12; the emoji takes a surrogate pair, so "😀x" is 6 bytes.
    for (const Case& c :
         {Case{"a", "o1wqpCeOCAM="}, Case{"abcd", "n3UZRvbjURCU+AXkbWZJEg=="},
          Case{"Tavelo 牌局", "YzqT2FWr5agc5fCVLw7d4ZRZnRcCqbKu"}, Case{"😀x", "vc+2yplMGdM="}}) {
        EXPECT_EQ(Utility::Encrypt(c.plain), c.cipher) << c.plain;
        EXPECT_EQ(Utility::Decrypt(c.cipher), c.plain) << c.cipher;
    }
}

TEST_F(UtilityTest, TheConfiguredKeyIsTheOneUsed) {
    // printf abcd | iconv -t UTF-16LE |
    //   openssl enc -des-cbc -K 4b0071007a007700 -iv 4b0071007a007700 -provider legacy -provider
    //   default | base64
    Utility::SetEncryptKey("Kqzw");
    EXPECT_EQ(Utility::Encrypt("abcd"), "ZgQbLgCiOkdSIL4kicmD3g==");
    // A key is four characters because each becomes two bytes in UTF-16LE, making the 8 bytes DES
    // needs for key and IV. The first refused key is too short; the second has the right length
    // but contains a digit.
    EXPECT_THROW(Utility::SetEncryptKey("abc"), std::invalid_argument);
    EXPECT_THROW(Utility::SetEncryptKey("ab1d"), std::invalid_argument);
    EXPECT_EQ(Utility::Encrypt("abcd"), "ZgQbLgCiOkdSIL4kicmD3g==")
        << "a refused key changes nothing";
}

TEST_F(UtilityTest, CipherAndBase64LengthsFollowTheTextLength) {
    for (std::size_t n : {1u, 3u, 4u, 7u, 8u, 40u}) {
        std::string text(n, 'x');
        std::string base64 = Utility::Encrypt(text);
        // Each 'x' is 2 bytes, and padding adds between 1 and 8 bytes, so a text that already ends
        // on a block boundary still grows by one block. For n = 4: 8 * (8 / 8 + 1) = 16 bytes,
        // then 4 * ((16 + 2) / 3) = 24 characters. For n = 3: 6 bytes become 8, then 12
        // characters.
        std::size_t cipherBytes = 8 * ((2 * n) / 8 + 1);
        EXPECT_EQ(Base64Decode(base64).size(), cipherBytes) << n;
        EXPECT_EQ(base64.size(), 4 * ((cipherBytes + 2) / 3)) << n;
    }
    EXPECT_EQ(Utility::Encrypt("a").size(), 12u);
    EXPECT_EQ(Utility::Encrypt("abcd").size(), 24u);
}

TEST_F(UtilityTest, NullAndEmptyPassThroughAndTextsOutsideTheBmpRoundTrip) {
    // The argument is spelled as an optional to reach the nullable form, where null stays null and
    // is not turned into an empty string.
    EXPECT_EQ(Utility::Encrypt(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(Utility::Decrypt(std::optional<std::string>()), std::nullopt);
    // Empty text is passed through and not enciphered; by the length rule of the previous test it
    // would otherwise become one block of padding.
    EXPECT_EQ(Utility::Encrypt(""), "");
    EXPECT_EQ(Utility::Decrypt(""), "");
    // Characters above U+FFFF take two UTF-16 units, so these texts break if a pair is split or
    // swapped. The long one is 1000 + 2 units, 2004 bytes, and runs over many chained blocks with
    // its pair at the very end.
    for (const std::string& text :
         std::vector<std::string>{"𝄞", "a😀b🀄c", "中文𠀀混合 text", std::string(1000, 'z') + "🂡"}) {
        EXPECT_EQ(Utility::Decrypt(Utility::Encrypt(text)), text) << text;
    }
}

TEST_F(UtilityTest, DecryptRaisesFormatErrorsAndCipherErrors) {
    EXPECT_THROW(Utility::Decrypt("not base64!"), FormatError);
    // Three characters are not a whole Base64 group, so this fails in decoding, before the cipher
    // is reached. "AAAA" below decodes well, to 3 bytes, and fails one stage later with the other
    // error type.
    EXPECT_THROW(Utility::Decrypt("abc"), FormatError);
    EXPECT_THROW(Utility::Decrypt("AAAA"), CryptoError) << "3 bytes are not a block";
    // Under another key the padding of the last block is wrong.
    Utility::SetEncryptKey("Kqzw");
    // The text is "a" enciphered under the key of the earlier vectors. A wrong key shows itself
    // only through the padding, and a garbled block can by chance end in a valid one, so a new
    // pair of key and text must be tried out before it replaces this one.
    EXPECT_THROW(Utility::Decrypt("o1wqpCeOCAM="), CryptoError);
}

// ---- The server-value cipher ----

// Key "Tv1q8Zk3" for key and IV:
//   printf '%s' "$t" | openssl enc -des-cbc -K 54763171385a6b33 -iv 54763171385a6b33
//     -provider legacy -provider default | base64 -w0
TEST_F(UtilityTest, ServerValuesMatchOpensslInBothDirections) {
    struct Case {
        std::string plain, cipher;
    };
    // This form takes its key with each call and works on UTF-8 bytes, not UTF-16LE. "1" is
    // therefore 1 byte and "牌" 3, each one block and 12 characters, while the 27 bytes of the host
    // list fill up to 32 and give 44.
    for (const Case& c :
         {Case{"a.tavelo.test;b.tavelo.test", "Z4R6WfElcv/wiUu0AkElb8UIWx0ntSt6mKvfoYrHHbs="},
          Case{"1", "FNAuXhUyV8w="}, Case{"牌", "AsjLvUE/GvE="}}) {
        EXPECT_EQ(Utility::Decrypt(c.cipher, "Tv1q8Zk3"), c.plain);
        EXPECT_EQ(Utility::EncryptServerValue(c.plain, "Tv1q8Zk3"), c.cipher);
    }
    EXPECT_EQ(Utility::Decrypt("FNAuXhUyV8w=", "Tv1q8Zk3 and more"), "1")
        << "only the first 8 characters count";
}

TEST_F(UtilityTest, ServerDecipherRaisesOnEveryBadInput) {
    // A last byte of 8 after bytes that are not 8s:
    //   printf '\x41\x42\x43\x44\x45\x46\x47\x08' | openssl enc -des-cbc -K 3132333435363738
    //     -iv 3132333435363738 -nopad -provider legacy -provider default | base64
    const std::string badPadding = "qD8RhARcUwE=";
    // Unlike the general cipher, which returns empty text unchanged, this one treats an empty
    // input as an error: valid padded data has at least one block.
    EXPECT_THROW(Utility::Decrypt(std::string_view(""), "12345678"), CryptoError);
    EXPECT_THROW(Utility::Decrypt("%%%%", "12345678"), FormatError);
    EXPECT_THROW(Utility::Decrypt("AAAAAAAAAAAAAA==", "12345678"), CryptoError)
        << "10 bytes are not whole blocks";
    EXPECT_THROW(Utility::Decrypt(badPadding, "12345678"), CryptoError);
    // The same cipher text is deciphered correctly by the last check of this test, so these two
    // failures come from the key alone. Length is tested in bytes as well as characters, since "é"
    // takes two bytes in UTF-8.
    EXPECT_THROW(Utility::Decrypt("mEoKIBa4Pn0=", "1234567"), CryptoError)
        << "a key shorter than 8 characters";
    EXPECT_THROW(Utility::Decrypt("mEoKIBa4Pn0=", "1234567é"), CryptoError)
        << "8 characters but 9 bytes";
    // printf ab | openssl enc -des-cbc -K 3132333435363738 -iv 3132333435363738 -provider legacy
    // -provider default | base64
    EXPECT_EQ(Utility::Decrypt("mEoKIBa4Pn0=", "12345678"), "ab");
}

TEST(Base64, EncodesAndDecodesStandardBase64) {
    struct Case {
        std::string bytes, text;
    };
    // One, two and three bytes cover both amounts of padding and none. The last row reaches the
    // two symbols that aren't letters or digits: FB FF 00 splits into the 6-bit values 62, 63, 60
    // and 0, which are '+', '/', '8' and 'A'. Its length is given because the text contains a zero
    // byte.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{std::string("\xfb\xff\x00", 3), "+/8A"}}) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
    EXPECT_EQ(Base64Decode("Zm9v\r\nYg=="), "foob") << "line breaks are skipped";
    // In order: an incomplete group; a single symbol, whose 6 bits can't fill a byte; data after
    // padding inside a group; '-' from the URL-safe alphabet; and a further group after a padded
    // one.
    for (std::string bad : {"Zg=", "Z===", "Zg=a", "Zm9v-w==", "Zm8=Zm8="}) {
        EXPECT_THROW(Base64Decode(bad), FormatError) << bad;
    }
}

TEST(TextEncodings, Utf16LeCarriesSurrogatePairsAndReplacesBrokenUnits) {
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00, each
    // stored low byte first. The explicit length of 6 keeps the zero bytes, which would otherwise
    // end the string.
    EXPECT_EQ(Utf8ToUtf16Le("a😀"), std::string("a\0\x3d\xd8\x00\xde", 6));
    EXPECT_EQ(Utf16LeToUtf8(std::string("a\0\x3d\xd8\x00\xde", 6)), "a😀");
    // The literal is split because a hex escape takes in every hex digit that follows: "\xd8a"
    // would be read as one escape. Only the lone surrogate is replaced; the 'a' after it is kept.
    EXPECT_EQ(Utf16LeToUtf8(std::string("\x3d\xd8"
                                        "a\0",
                                        4)),
              "\xEF\xBF\xBD"
              "a")
        << "a lone high surrogate";
    EXPECT_EQ(Utf8ToUtf16Le("\xff"), std::string("\xfd\xff", 2)) << "a byte that is not UTF-8";
    EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le("\xf8\x88\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")
        << "no lead byte above F4";
    EXPECT_EQ(Utf8ToUtf16("a😀é"), (std::u16string{u'a', 0xd83d, 0xde00, 0xe9}));
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xd83d, 0xde00, 0xe9}), "a😀é");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xdc00}), "\xEF\xBF\xBD") << "a lone low surrogate";
}

TEST(TextEncodings, BrokenUtf8ReadsAsOneReplacementPerMaximalIllFormedPiece) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        // Printed when a row fails, since the broken bytes themselves would be hard to read in the
        // output.
        const char* name;
        std::string utf8;
        std::string read;
    };
    // A piece ends at the first byte that can't continue it, and that byte is then read afresh. In
    // the first row F1 80 80, E1 80 and C2 are each cut short and give one replacement apiece,
    // whereas the stray 80 and BF after "c" give one each. In the surrogate row ED accepts only 80
    // to 9F next, so ED, A0 and 80 all stand alone and give three.
    const Case cases[] = {
        {"the example of the Unicode standard",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"a sequence cut short at the end", "a\xE1\x80", "a" + r},
        {"a surrogate: its lead byte allows no A0", "\xED\xA0\x80", r + r + r},
        {"an overlong form: its lead byte allows no 80", "\xE0\x80\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead bytes that never begin a sequence", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"whole sequences around a broken one", "é\xF0\x9F\x98😀", "é" + r + "😀"},
    };
    for (const Case& c : cases) {
        // The replacements arise in the conversion to UTF-16; the way back only carries U+FFFD
        // along so that the result can be compared as UTF-8.
        EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(c.utf8)), c.read) << c.name;
    }
}

// ---- Paths and files ----

TEST(UtilityPaths, RelativePathForms) {
    // With a file name the result starts at the named folder and stops before the file; without
    // one it is everything after the folder. Backslashes come out as forward slashes in both.
    EXPECT_EQ(Utility::GetRelativePath("C:\\game\\Bundles\\ui\\a.bundle", "Bundles", "a.bundle"),
              "Bundles/ui");
    EXPECT_EQ(Utility::GetRelativePath("C:\\game\\Bundles\\ui\\a.bundle", "Bundles"),
              "ui/a.bundle");
    struct Case {
        std::string path, parent;
    };
    // With the path alone, the result is what stands before the last slash. A trailing slash is
    // therefore all that "a/b/" loses, and both "a" and "/a" give an empty parent.
    for (const Case& c :
         {Case{"a/b/c", "a/b"}, Case{"a/b/", "a/b"}, Case{"a", ""}, Case{"/a", ""}}) {
        EXPECT_EQ(Utility::GetRelativePath(c.path), c.parent) << c.path;
    }
    // A folder name that does not occur in the path is an error in both forms, not an empty
    // result.
    EXPECT_THROW(Utility::GetRelativePath("a/b", "zz"), std::invalid_argument);
    EXPECT_THROW(Utility::GetRelativePath("a/b", "zz", "b"), std::invalid_argument);
}

TEST(UtilityPaths, NamesWithoutExtensions) {
    // The name ends at its first dot, not the last, so "name.tar.gz" loses both extensions and
    // ".hidden" has nothing left. A dot in a folder name doesn't count, which is why "x.d/name"
    // raises.
    EXPECT_EQ(Utility::GetNameExplictExt("x/y/name.tar.gz"), "name");
    EXPECT_EQ(Utility::GetNameExplictExt("x/.hidden"), "");
    EXPECT_THROW(Utility::GetNameExplictExt("x.d/name"), std::invalid_argument);
    // The cut is made where the given extension begins, so whatever follows it is dropped too.
    EXPECT_EQ(Utility::GetFileName("ui.bundle.manifest", ".bundle"), "ui");
    EXPECT_THROW(Utility::GetFileName("ui", ".bundle"), std::invalid_argument);
    EXPECT_EQ(Utility::ReSetStrContent("a\\b\\c", '\\', '/'), "a/b/c");
}

TEST(UtilityPaths, FolderAndFileHelpers) {
    TempDir dir;
    std::string nested = dir.path() + "/one/two";
    EXPECT_FALSE(Utility::IsExistsDir(nested));
    // Makes the parent folder as well, and returns true only when it created something.
    EXPECT_TRUE(Utility::CreateSpecDir(nested));
    std::string kept = dir.Write("one/two/kept.txt", "12345");
    EXPECT_FALSE(Utility::CreateSpecDir(nested)) << "an existing folder is left as it is";
    EXPECT_TRUE(Utility::IsExistsFile(kept));
    EXPECT_FALSE(Utility::IsExistsFile(nested));
    EXPECT_EQ(Utility::GetFileSize(kept), 5);
    EXPECT_TRUE(Utility::DeleteSpecFile(kept));
    // The result tells whether a file was removed, so a second call returns false without raising.
    // The size query that follows does raise for the same missing file.
    EXPECT_FALSE(Utility::DeleteSpecFile(kept));
    EXPECT_THROW(Utility::GetFileSize(kept), std::filesystem::filesystem_error);
}

// ---- Colours, numbers and the engine ----

TEST(UtilityColours, HtmlCodesWithOrWithoutHashAndWhiteForAnythingElse) {
    EXPECT_EQ(Utility::HtmlToColor("#FF0000"), (Color{1, 0, 0, 1}));
    // Codes may have 3, 4, 6 or 8 digits, the 4 and 8 digit ones ending in alpha. Short codes
    // double each digit, so f stands for ff. Alpha 80 is 128 of 255, slightly more than a half.
    EXPECT_EQ(Utility::HtmlToColor("00ff0080"), (Color{0, 1, 0, 128.0f / 255}));
    EXPECT_EQ(Utility::HtmlToColor("#f0f"), (Color{1, 0, 1, 1}));
    EXPECT_EQ(Utility::HtmlToColor("#0000"), (Color{0, 0, 0, 0}));
    for (std::string bad : {"", "#", "red", "#12345", "#GG0000"}) {
        EXPECT_EQ(Utility::HtmlToColor(bad), Color{}) << bad;
    }
    // Channels are simply divided by 255: 510 gives 2, and 51 in the next check gives 0.2.
    EXPECT_EQ(Utility::RGBToColor(255, 0, 510), (Color{1, 0, 2, 1})) << "no clamping";
    EXPECT_EQ(Utility::RGBAToColor(0, 255, 0, 51), (Color{0, 1, 0, 0.2f}));
}

TEST(UtilityNumbers, RoundHalvesAwayFromZeroAndTakesNegativeDigits) {
    struct Case {
        float value;
        int digits;
        float rounded;
    };
    // The value is scaled, rounded and scaled back: 1250 with -2 digits is 12.5, then 13, then
    // 1300. The halves 2.5 and 1250 would come out as 2 and 1200 if rounding went to the even
    // neighbour.
    for (const Case& c : {Case{2.5f, 0, 3}, Case{-2.5f, 0, -3}, Case{1234, -2, 1200},
                          Case{1250, -2, 1300}, Case{1.25f, 1, 1.3f}, Case{3.14159f, 2, 3.14f}}) {
        EXPECT_FLOAT_EQ(Utility::Round(c.value, c.digits), c.rounded) << c.value << " " << c.digits;
    }
}

TEST(UtilityNumbers, DayOfWeekNumbers) {
    EXPECT_EQ(Utility::ConvertDayOfWeek(DayOfWeek::Sunday), 0);
    EXPECT_EQ(Utility::ConvertDayOfWeek(DayOfWeek::Wednesday), 3);
    EXPECT_EQ(Utility::ConvertDayOfWeek(DayOfWeek::Saturday), 6);
}

TEST_F(UtilityTest, DrawCycleDrawsAClosedPolygonOfAtLeastThreeSides) {
    // Two sides enclose no area, so nothing is drawn and no error is raised.
    Utility::DrawCycle({1, 2, 3}, 2, 2);
    EXPECT_TRUE(tavelo::engine::DebugLines().empty());

    Utility::DrawCycle({1, 2, 3}, 2, 4);
    const auto& lines = tavelo::engine::DebugLines();
    ASSERT_EQ(lines.size(), 4u);
    // The first corner lies at angle 0, at x = 1 + 2 and z = 3. A quarter turn later the second is
    // at x = 1, z = 3 + 2. Its x is compared with a tolerance because the cosine of a right angle
    // is not exactly 0 in floating point. The polygon lies flat at the centre's y.
    EXPECT_FLOAT_EQ(lines[0].from.x, 3);
    EXPECT_FLOAT_EQ(lines[0].from.z, 3);
    EXPECT_NEAR(lines[0].to.x, 1, 1e-5);
    EXPECT_FLOAT_EQ(lines[0].to.z, 5);
    for (const auto& line : lines) {
        EXPECT_FLOAT_EQ(line.from.y, 2);
    }
    EXPECT_EQ(lines[3].to, lines[0].from) << "the last line closes the polygon";
}

TEST_F(UtilityTest, LocationServiceStartsWithTenMetresAndStops) {
    Utility::StartLocation();
    // A copy of the state at this moment, so the check after StopLocation has to ask for the
    // current state again.
    auto request = tavelo::engine::LocationService::Current();
    EXPECT_TRUE(request.running);
    EXPECT_EQ(request.desiredAccuracyInMeters, 10);
    EXPECT_EQ(request.updateDistanceInMeters, 10);
    Utility::StopLocation();
    EXPECT_FALSE(tavelo::engine::LocationService::Current().running);
}

TEST(UtilityWidgets, WidthAndHeightOfTheWidgetsUnderATransformAreTruncated) {
    tavelo::testing::TestPlayer test;
    tavelo::engine::SceneObject& root = test.player().CreateObject("root");
    tavelo::engine::SceneObject& child = test.player().CreateObject("child", &root);
    child.localPosition = {100, 10, 0};
    root.AddComponent<tavelo::engine::UITexture>().rect = {0, 0, 50.9f, 20};
    child.AddComponent<tavelo::engine::UILabel>().rect = {0, 0, 30, 40.7f};
    // The child's position counts: across, the widgets reach from 0 to 100 + 30 = 130, past the
    // root's own 50.9. Upwards they reach 10 + 40.7 = 50.7, which is cut to 50, not rounded to 51.
    EXPECT_EQ(qx::Utility::CalculateWidth(root), 130);
    EXPECT_EQ(qx::Utility::CalculateHeight(root), 50);
}

TEST(UtilityUserData, KeepsTheArgumentsInOrder) {
    // any_cast needs the exact stored type, so the text is passed as std::string; a bare literal
    // is a different type.
    auto list = Utility::CreateUserData(1, std::string("a"), true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::any_cast<int>(list[0]), 1);
    EXPECT_EQ(std::any_cast<std::string>(list[1]), "a");
    EXPECT_TRUE(std::any_cast<bool>(list[2]));
}

}  // namespace
}  // namespace qx
