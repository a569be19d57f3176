/*
 * Checks the text cipher and the steps it is built from. Encrypting runs the bytes through a key
 * stream, reorders them and writes the result as Base64; decrypting goes back the same way. The
 * key stream depends on the running player's configuration, so a player has to exist before any of
 * these calls, and changing the configuration changes the output.
 */
#include "sdk/algorithm.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/utility.h"
#include "support/test_player.h"

namespace duvosdk::Plexa {
namespace {

using Bytes = Algorithm::Bytes;

class AlgorithmTest : public ::testing::Test {
protected:
    tavelo::testing::TestPlayer test;  // the constants are the running player's configuration
};

// Five bytes 0 1 2 3 4 become 0 4 1 3 2: first, last, second, second to last, and then the middle
// one that is left over.
TEST_F(AlgorithmTest, MixTakesFrontAndBackInTurnAndReverseMixUndoesIt) {
    struct Case {
        Bytes input, mixed;
    };
    for (const Case& c : {
             Case{{7}, {7}},
             Case{{0, 1}, {0, 1}},
             Case{{0, 1, 2}, {0, 2, 1}},
             Case{{0, 1, 2, 3}, {0, 3, 1, 2}},
             Case{{0, 1, 2, 3, 4}, {0, 4, 1, 3, 2}},
             Case{{9, 8, 7, 6, 5, 4}, {9, 4, 8, 5, 7, 6}},
         }) {
        EXPECT_EQ(Algorithm::Mix(c.input), c.mixed);
        EXPECT_EQ(Algorithm::ReverseMix(c.mixed), c.input);
    }
    // Every byte value occurs once, so a single misplaced byte shows up in the round trip.
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(Algorithm::ReverseMix(*Algorithm::Mix(all)), all);
    EXPECT_EQ(Algorithm::Mix(*Algorithm::ReverseMix(all)), all);
}

// The forward calls report empty input with an empty optional. Decrypt throws instead, with a
// different type for an empty text than for one that isn't Base64.
TEST_F(AlgorithmTest, AnEmptyInputGivesNothing) {
    EXPECT_FALSE(Algorithm::Mix({}));
    EXPECT_FALSE(Algorithm::ReverseMix({}));
    EXPECT_FALSE(Algorithm::CrpyToData({}));
    EXPECT_FALSE(Algorithm::Encrypt(""));
    EXPECT_THROW(Algorithm::Decrypt(""), std::invalid_argument);
    EXPECT_THROW(Algorithm::Decrypt("not*base64"), qx::FormatError);
}

// Vectors from `python3 tests/sdk/cipher_vectors.py`, under the built-in constants.
TEST_F(AlgorithmTest, TheKeyStreamAndTextsMatchTheVectors) {
    // Zero bytes come out as the key stream itself, which makes it directly comparable.
    const Bytes zeros(8, 0);
    const Bytes stream = {0xda, 0x84, 0x5c, 0xf6, 0x39, 0xe8, 0xf9, 0x54};
    EXPECT_EQ(Algorithm::CrpyToData(zeros), stream);
    EXPECT_EQ(Algorithm::CrpyToData(stream), zeros) << "its own inverse";
    struct Case {
        std::string text, cipher;
    };
    for (const Case& c : {
             Case{"A", "mw=="},
             Case{"Tavelo 牌局", "jlzlxCqnk7xVrYez2Q=="},
             Case{"😀 ok", "KpIbh8QZdg=="},
         }) {
        EXPECT_EQ(Algorithm::Encrypt(c.text), c.cipher);
        EXPECT_EQ(Algorithm::Decrypt(c.cipher), c.text);
    }
}

TEST_F(AlgorithmTest, DecryptUndoesEncryptAndReadsOtherBytesAsReplacements) {
    // The texts cover odd and even lengths as well as characters of several bytes, which the
    // reordering pulls apart and has to restore.
    for (const std::string& text : std::initializer_list<std::string>{
             "a", "ab", "{\"uid\":\"7\"}", "牌局 😀 é\n\t", std::string(999, 'x')}) {
        const auto cipher = Algorithm::Encrypt(text);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(Algorithm::Decrypt(*cipher), text);
    }
    // A cipher text of bytes that are not UTF-8.
    const Bytes bad = {0xC3, 'x'};
    // Repeats Encrypt's steps by hand, to get bytes in that no text would give. 0xC3 opens a
    // two-byte character but 'x' can't continue it, so the first byte becomes U+FFFD and the 'x'
    // survives.
    const Bytes cipher = *Algorithm::Mix(*Algorithm::CrpyToData(bad));
    EXPECT_EQ(Algorithm::Decrypt(
                  qx::Base64Encode({reinterpret_cast<const char*>(cipher.data()), cipher.size()})),
              "\xEF\xBF\xBDx");
}

TEST_F(AlgorithmTest, TheKeyStreamComesFromTheConfiguration) {
    const Bytes zeros(4, 0);
    const Bytes builtIn = *Algorithm::CrpyToData(zeros);
    // The settings are read on each call, so the change takes effect at once.
    test.config().sdk.text_seed += 1;
    EXPECT_NE(Algorithm::CrpyToData(zeros), builtIn);
    // Puts the seed back, so that the next difference can only come from the shift.
    test.config().sdk.text_seed -= 1;
    test.config().sdk.text_shift = 0;
    EXPECT_NE(Algorithm::CrpyToData(zeros), builtIn);
}

}  // namespace
}  // namespace duvosdk::Plexa
