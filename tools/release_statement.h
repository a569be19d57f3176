#pragma once
// The operator's side of signed releases: signing the release statement into ROOT/version.json,
// renewing it, handing over from one signing key to the next, and checking a version record as
// the launcher does. The statement's format is in launcher/release_statement.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/content_signature.h"
#include "launcher/release_statement.h"

namespace tavelo::tools {

// A key file as `tavelo keygen` writes it: the private key and, for a key handed over to, the
// hand-over that the previous key signed (the line "hand-over: " and its JSON).
struct SigningKey {
    std::string privateKey;
    std::optional<SignedText> handOver;
};
// Throws std::invalid_argument as ReadSigningKey does, and for a hand-over line that is not
// one, or that names another key than the file's.
SigningKey ReadSigningKeyFile(const std::string& path);

// The "release" member that signs `record` (its members in the clear, without "release") as
// release `counter`, signed at `signedAt` and valid until `expires` (Unix seconds), for the
// manifest whose SHA-256 is `manifestSha256`, with `handOvers` in their order.
nlohmann::ordered_json ReleaseMember(const nlohmann::ordered_json& record, std::int64_t counter,
                                     std::int64_t signedAt, std::int64_t expires,
                                     const std::string& manifestSha256,
                                     const std::vector<SignedText>& handOvers,
                                     const std::string& privateKey);

// When a statement is signed and how long it holds.
struct SigningTimes {
    std::int64_t now = 0;  // Unix seconds
    int expiresDays = 14;
};

// The hand-over from `oldPrivateKey` to `newPublicKey` for releases `from` and later, signed by
// the old key.
SignedText SignHandOver(const std::string& oldPrivateKey, const std::string& newPublicKey,
                        std::int64_t from);
// Writes a new key pair and its hand-over from the key of the key file `oldKeyFile` to the new
// key file `path`, as WriteKeyFile does; returns the new pair.
ContentSignature::KeyPair WriteHandOverKeyFile(const std::string& path,
                                               const std::string& oldKeyFile, std::int64_t from);

// Throws std::invalid_argument, with what to do instead, when `version` is not newer than the
// content version that `previousRecord` (the text of ROOT/version.json, possibly empty) offers:
// apps that hold the newer one would keep it.
void CheckNewerThanOffered(const std::string& previousRecord, const std::string& version);

// Signs ROOT/version.json, as WriteVersionRecord left it, as the next release after
// `previousRecord` (the file's text before; its counter plus one, its hand-overs kept, the key's
// own added): the statement names the record's members and the manifest of the release it
// offers. Returns the counter. Throws std::invalid_argument for a bad record or key and
// std::runtime_error when a file cannot be read or written.
std::int64_t SignVersionRecord(const std::string& root, const std::string& previousRecord,
                               const SigningKey& key, const SigningTimes& times);
// Signs ROOT/version.json anew with a later expiry: same counter and manifest, the record's
// members as they are now. Returns the counter. Throws std::invalid_argument when the record
// holds no signed release.
std::int64_t ResignVersionRecord(const std::string& root, const SigningKey& key,
                                 const SigningTimes& times);

// The record of `text`: ROOT/version.json as written (an object, in the clear) or a version
// service's answer (an array whose first element is the record, served enciphered under
// `serverValuesKey`). Checked as a launcher that has accepted nothing yet checks it, at `now`:
// the refusal in the launcher's words, or the accepted release. Throws std::invalid_argument
// when `text` is neither.
ReleaseVerdict CheckVersionRecordText(const std::string& text, const std::vector<std::string>& keys,
                                      const std::string& serverValuesKey, std::int64_t now);

}  // namespace tavelo::tools
