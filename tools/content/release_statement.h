#pragma once
// The operator's side of signed releases: signing the release statement into ROOT/version.json
// with a counter never signed there before, renewing it, handing over from one signing key to
// the next, and checking a version record as the launcher does. The statement's format is in
// launcher/release_statement.h.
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

// Every statement signed in a content root is listed in ROOT/release-counters.txt, a line
// "COUNTER VERSION MANIFEST_SHA256" each (lines starting with "#" say what the file is), so that
// no counter is ever signed there twice: an app that took one of two releases with one counter
// would take the other as nothing new.
inline constexpr const char* kSignedCountersFile = "release-counters.txt";

struct SignedCounter {
    std::int64_t counter = 0;
    std::string version;         // the record's "minor", or "-" where it has none that fits
    std::string manifestSha256;  // lower-case hex
};

// The statements listed in the counters file beside the version record at `recordPath`, in
// their order; none when there is no such file. Throws std::invalid_argument, naming the line,
// for a line of another form, and std::runtime_error when the file cannot be read.
std::vector<SignedCounter> ReadSignedCounters(const std::string& recordPath);

// A line saying that the counter of `release`, which the version record at `recordPath` offers,
// signs other releases too (told apart by their manifests) by the list beside that record, or
// nothing when it signs `release` alone. Throws as ReadSignedCounters does.
std::optional<std::string> SharedCounter(const std::string& recordPath,
                                         const AcceptedRelease& release);

// ROOT/version.json's object. Throws std::invalid_argument when there is none, or it is not a
// JSON object.
nlohmann::ordered_json ReadRecord(const std::string& root);
// The one place that writes ROOT/version.json, signed or not: whole, or not at all. Throws
// std::runtime_error when it cannot be written.
void WriteRecord(const std::string& root, const nlohmann::ordered_json& record);
// The SHA-256 of the manifest that the record's release statement signs, or nothing when the
// record is not signed.
std::optional<std::string> SignedManifestOf(const nlohmann::ordered_json& record);

// The one place that signs a version record: writes `record` (its members in the clear) as
// ROOT/version.json, signed by `key` as a release of the manifest with SHA-256 `manifestSha256`,
// with the hand-overs of `before` (the record signed before it, possibly empty) and the key's
// own. The counter is above every counter signed in ROOT (those listed and `before`'s; for a root
// signed before the list was kept, also one for each signed release folder, since each such build
// took the counter before it plus one) and no lower than the first the key may sign. It is listed
// before the record is written: a crash in between leaves a counter unused, never one signed
// twice. Returns the counter. Throws std::invalid_argument when the key was handed over before
// that counter or the list is damaged, and std::runtime_error when a file cannot be written.
std::int64_t SignRecord(const std::string& root, nlohmann::ordered_json record,
                        const std::string& manifestSha256, const nlohmann::ordered_json& before,
                        const SigningKey& key, const SigningTimes& times);

// Writes `record` (the text of a version record, as VersionRecordText makes it) as
// ROOT/version.json, signed with SignRecord as the release after `previousRecord` (the file's
// text before, whose hand-overs are kept): the statement names the record's members and the
// manifest of the release it offers. Returns the counter. Throws std::invalid_argument for a bad
// record or key and std::runtime_error when a file cannot be read or written.
std::int64_t SignVersionRecord(const std::string& root, const std::string& record,
                               const std::string& previousRecord, const SigningKey& key,
                               const SigningTimes& times);
// Signs ROOT/version.json anew with SignRecord and a later expiry: the same manifest, the
// record's members as they are now, and a new counter, so that apps that take it read the
// statement it replaces as a replay. Returns the counter. Throws std::invalid_argument when the
// record holds no signed release.
std::int64_t ResignVersionRecord(const std::string& root, const SigningKey& key,
                                 const SigningTimes& times);

// The operator is warned this long before a release statement expires, and after: time enough
// to renew it before any app refuses it.
inline constexpr std::int64_t kRenewalWarningSeconds = 3 * 24 * 60 * 60;

// The operator's warning for the statement of release `counter`, which expires at `expires`,
// read at `now` (Unix seconds): what apps do once it has expired, and the command that renews it
// in the content root `root` ("ROOT" when it is not known). Nothing while more than
// kRenewalWarningSeconds are left.
std::optional<std::string> ExpiryWarning(std::int64_t counter, std::int64_t expires,
                                         std::int64_t now, const std::string& root);
// The same for the statement that `record`, ROOT/version.json's object, carries; nothing when it
// carries none. The statement is read without its signature checked: it is the operator's own.
std::optional<std::string> RecordExpiryWarning(const nlohmann::ordered_json& record,
                                               std::int64_t now, const std::string& root);

// The record of `text`: ROOT/version.json as written (an object, in the clear) or a version
// service's answer (an array whose first element is the record, served enciphered under
// `serverValuesKey`). Checked as a launcher that has accepted nothing yet checks it, at `now`:
// the refusal in the launcher's words, or the accepted release. Throws std::invalid_argument
// when `text` is neither.
ReleaseVerdict CheckVersionRecordText(const std::string& text, const std::vector<std::string>& keys,
                                      const std::string& serverValuesKey, std::int64_t now);

}  // namespace tavelo::tools
