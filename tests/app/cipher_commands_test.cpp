/*
 * Runs the cipher and digest commands through RunTavelo and checks the exit status, the output and
 * the error text. Expected results are fixed vectors made with other tools, so an error shared by
 * both directions of a cipher cannot hide in a round trip. Failing input has to give status 2, no
 * output and a message that names the problem. Files that a test needs are written to its own
 * TempDir.
 */
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

// Vectors from the openssl command line (see the common utility tests for the commands):
// under the built-in keys, and under string_cipher "Kqzw" and server_values "12345678".
TEST(CipherCommands, EachDirectionMatchesTheIndependentVectors) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    for (const Case& c : {
             // The lengths tell the two ciphers' text forms apart. These nine characters give 24
             // bytes: at two bytes each they take 18, which fills three 8-byte blocks, while their
             // 13 bytes of UTF-8 would fill two. The server cipher's 27 ASCII characters give 32
             // bytes, one byte each.
             Case{{"cipher", "encrypt", "Tavelo 牌局"}, "YzqT2FWr5agc5fCVLw7d4ZRZnRcCqbKu\n"},
             Case{{"cipher", "decrypt", "vc+2yplMGdM="}, "😀x\n"},
             Case{{"cipher", "server-encrypt", "a.tavelo.test;b.tavelo.test"},
                  "Z4R6WfElcv/wiUu0AkElb8UIWx0ntSt6mKvfoYrHHbs=\n"},
             Case{{"cipher", "server-decrypt", "AsjLvUE/GvE="}, "牌\n"},
         }) {
        ProcessResult r = RunTavelo(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
        // A successful run must leave the error stream empty, so that warnings count as failures
        // here.
        EXPECT_EQ(r.err, "");
    }
}

TEST(CipherCommands, TheConfiguredKeysAreUsed) {
    TempDir dir;
    std::string config = dir.Write(
        "tavelo.toml", "[keys]\nstring_cipher = \"Kqzw\"\nserver_values = \"12345678\"\n");
    // The option stands before the text here and after it in the next command: both orders have to
    // work.
    ProcessResult encrypt = RunTavelo({"cipher", "encrypt", "--config", config, "abcd"});
    EXPECT_EQ(encrypt.out, "ZgQbLgCiOkdSIL4kicmD3g==\n");
    ProcessResult decrypt =
        RunTavelo({"cipher", "server-decrypt", "mEoKIBa4Pn0=", "--config", config});
    EXPECT_EQ(decrypt.out, "ab\n");
    // The "--" ends the options, so "-x" is read as the text to encrypt.
    ProcessResult dash = RunTavelo({"cipher", "encrypt", "--config", config, "--", "-x"});
    EXPECT_EQ(dash.status, 0) << dash.err;
    // The last character of the output is the newline, which is not part of the Base64 text.
    ProcessResult back = RunTavelo(
        {"cipher", "decrypt", "--config", config, dash.out.substr(0, dash.out.size() - 1)});
    EXPECT_EQ(back.out, "-x\n");
}

TEST(CipherCommands, BadInputEndsWithStatusTwoAndOneLine) {
    TempDir dir;
    // Five characters, where the server key needs eight.
    std::string shortKey = dir.Write("short.toml", "[keys]\nserver_values = \"Sv7qZ\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each input passes the checks before the one it is meant to fail. "AAAA" is valid Base64 but
    // holds three bytes, not a whole block; the padding case holds 16 bytes, two whole blocks, and
    // fails only after decryption.
    for (const Case& c : {
             Case{{"cipher", "decrypt", "not base64!"}, "not Base64"},
             Case{{"cipher", "server-decrypt", "abc"}, "not Base64"},
             Case{{"cipher", "decrypt", "AAAA"}, "8-byte blocks"},
             Case{{"cipher", "server-decrypt", ""}, "8-byte blocks"},
             Case{{"cipher", "decrypt", "o1wqpCeOCAMAAAAAAAAAAA=="}, "bad padding"},
             Case{{"cipher", "server-decrypt", "FNAuXhUyV8w=", "--config", shortKey},
                  "keys.server_values in"},
         }) {
        ProcessResult r = RunTavelo(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.back() << ": " << r.err;
        // One newline means one line: no usage text or trace may follow the message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(RunTavelo({"cipher", "encrypt"}).status, 2) << "TEXT is required";
    EXPECT_EQ(RunTavelo({"cipher", "server-decrypt", "FNAuXhUyV8w=", "--config", shortKey})
                  .err.find("Sv7qZ"),
              std::string::npos)
        << "the key is never shown";
}

TEST(DigestCommands, UpperCaseHexOfTheFile) {
    TempDir dir;
    std::string file = dir.Write("abc.txt", "abc");
    // printf abc | md5sum; printf abc | sha1sum
    ProcessResult md5 = RunTavelo({"digest", "md5", file});
    EXPECT_EQ(md5.status, 0);
    // md5sum and sha1sum print lower case, so the expected digits are the same value in capitals.
    EXPECT_EQ(md5.out, "900150983CD24FB0D6963F7D28E17F72\n");
    ProcessResult sha1 =
        RunTavelo({"digest", "SHA1", file, "--config", dir.Write("t.toml", "[app]\n")});
    EXPECT_EQ(sha1.out, "A9993E364706816ABA3E25717850C26C9CD0D89D\n") << "the name in either case";
}

TEST(DigestCommands, MissingFilesFoldersAndBadSelectorsFailClearly) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The sha256 case names a folder, which is an error of its own, so it also shows that the
    // selector's message comes first.
    for (const Case& c : {Case{{"digest", "md5", dir.path() + "/missing"}, "no file"},
                          Case{{"digest", "sha1", dir.path()}, "is a folder"},
                          Case{{"digest", "sha256", dir.path()}, "sha256 not in {md5,sha1}"}}) {
        ProcessResult r = RunTavelo(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tavelo::testing
