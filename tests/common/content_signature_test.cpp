/*
 * Checks signing and verifying of text with Ed25519 keys and signatures held as Base64. A
 * published vector fixes the encoding, fresh key pairs cover the round trip, and altered input
 * covers refusal. A bad signature makes Verify return false, whereas a malformed key throws from
 * both Sign and Verify.
 */
#include "common/content_signature.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/utility.h"

namespace tavelo {
namespace {

// Reads two hex digits at a time, so "9d" becomes the single byte 157. The loop condition leaves
// out an odd last digit.
std::string Base64OfHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return qx::Base64Encode(bytes);
}

// The first Ed25519 test vector of RFC 8032 (the empty message): keys and signatures in our
// Base64 form must be the standard raw encodings, so that any Ed25519 tool can sign releases.
TEST(ContentSignature, MatchesTheStandardEd25519Vector) {
    const std::string privateKey =
        Base64OfHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const std::string publicKey =
        Base64OfHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string expected = Base64OfHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
        "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

    // Ed25519 signatures are deterministic, so the result can be compared with a fixed text.
    EXPECT_EQ(ContentSignature::Sign("", privateKey), expected);
    EXPECT_TRUE(ContentSignature::Verify("", expected, publicKey));
}

TEST(ContentSignature, GeneratedPairSignsAndVerifiesWithSurroundingWhiteSpace) {
    ContentSignature::KeyPair pair = ContentSignature::GenerateKeyPair();
    EXPECT_EQ(qx::Base64Decode(pair.privateKey).size(), 32u);
    EXPECT_EQ(qx::Base64Decode(pair.publicKey).size(), 32u);
    EXPECT_NE(pair.privateKey, ContentSignature::GenerateKeyPair().privateKey);

    const std::string manifest = "JWGame Version = 1.14.223|android|1\nb:b:223:ABC:3\n";
    // Keys and signatures read from text files often end in a line break, so white space around
    // them is accepted. The manifest itself is signed byte for byte; the next test shows that one
    // added space breaks it.
    std::string signature = ContentSignature::Sign(manifest, " " + pair.privateKey + "\n");
    EXPECT_EQ(qx::Base64Decode(signature).size(), 64u);
    EXPECT_TRUE(
        ContentSignature::Verify(manifest, "\n" + signature + "\r\n", pair.publicKey + "\n"));
}

TEST(ContentSignature, RejectsAnyChangeAndMalformedSignatures) {
    ContentSignature::KeyPair pair = ContentSignature::GenerateKeyPair();
    const std::string manifest = "JWGame Version = 1.14.223|android|1\nb:b:223:ABC:3\n";
    const std::string signature = ContentSignature::Sign(manifest, pair.privateKey);

    // The bit is flipped in the decoded bytes, so the text encoded again is still valid Base64 of
    // 64 bytes and only the signature check can refuse it.
    std::string flipped = qx::Base64Decode(signature);
    flipped[10] = static_cast<char>(flipped[10] ^ 1);

    EXPECT_FALSE(ContentSignature::Verify(manifest + " ", signature, pair.publicKey));
    EXPECT_FALSE(ContentSignature::Verify(manifest, signature,
                                          ContentSignature::GenerateKeyPair().publicKey));
    for (const std::string& bad :
         {qx::Base64Encode(flipped), std::string(), std::string("not base64!"),
          qx::Base64Encode(qx::Base64Decode(signature).substr(0, 63))}) {
        EXPECT_FALSE(ContentSignature::Verify(manifest, bad, pair.publicKey)) << bad;
    }
}

TEST(ContentSignature, MalformedKeysAreErrorsThatDoNotQuoteTheKey) {
    // 31 bytes is one short of a key, so this text decodes properly and fails on length alone.
    const std::string shortKey = qx::Base64Encode(std::string(31, 'k'));
    for (const std::string& bad : {shortKey, std::string("%%%%"), std::string()}) {
        EXPECT_FALSE(ContentSignature::IsPublicKey(bad)) << bad;
        try {
            ContentSignature::Sign("data", bad);
            ADD_FAILURE() << "signed with a malformed key";
        } catch (const std::invalid_argument& e) {
            // An empty text is found in any string, so the check would fail for the empty key
            // whatever the message said.
            if (!bad.empty()) {
                EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos);
            }
        }
        // The signature is empty too, yet the call must throw: a malformed key is reported, not
        // hidden behind a false result.
        EXPECT_THROW(ContentSignature::Verify("data", "", bad), std::invalid_argument);
    }
    EXPECT_TRUE(ContentSignature::IsPublicKey(ContentSignature::GenerateKeyPair().publicKey));
}

}  // namespace
}  // namespace tavelo
