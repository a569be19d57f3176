// The operator's side of signed releases: statements signed into the version record, renewed,
// key hand-overs, and records checked as the launcher checks them.
#include "tools/release_statement.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "common/text.h"
#include "engine/json_text.h"
#include "tavelo/files.h"
#include "tools/content_tools.h"

namespace tavelo::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Written by WriteHandOverKeyFile and looked for at the start of a line by ReadSigningKeyFile, so
// both must change together. The space after the colon is not part of it: the reader leaves it in
// front of the JSON, where white space is allowed.
constexpr std::string_view kHandOverLabel = "hand-over:";
constexpr const char* kManifestName = "assetinfo.bundle";
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// The member names here are the ones that StatementOf, WriteSigned and ReadSigningKeyFile look up
// when they read such a pair back.
Json SignedJson(const SignedText& text) {
    return {{"statement", text.statement}, {"signature", text.signature}};
}

// ROOT/version.json's object; empty text is an empty record.
Json RecordOf(const std::string& text, const std::string& where) {
    // Blank text counts as a record without members, which lets a first release be signed with
    // nothing before it. Other text must parse to an object.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return Json::object();
    }
    Json record = engine::ParseJson<Json>(text);
    if (!record.is_object()) {
        throw std::invalid_argument(where + " is not a JSON object");
    }
    return record;
}

// The statement of the record's signed release, parsed, or nothing when it has none.
std::optional<Json> StatementOf(const Json& record) {
    // The order of these tests matters: operator[] on a const Json needs the member to exist, so
    // each contains() comes before the access that relies on it.
    if (!record.contains(kReleaseMember) || !record[kReleaseMember].is_object() ||
        !record[kReleaseMember].contains("statement") ||
        !record[kReleaseMember]["statement"].is_string()) {
        return std::nullopt;
    }
    Json statement =
        engine::ParseJson<Json>(record[kReleaseMember]["statement"].get<std::string>());
    // Callers read "counter" as an integer without testing it again, so a statement lacking one
    // must not get past here.
    if (!statement.is_object() || !statement.contains("counter") ||
        !statement["counter"].is_number_integer()) {
        return std::nullopt;
    }
    return statement;
}

// Returns the list as it stands, or an empty array when there is none; its items are not checked
// here but in WriteSigned.
Json HandOversOf(const Json& record) {
    if (record.contains(kReleaseMember) && record[kReleaseMember].is_object() &&
        record[kReleaseMember].contains("handovers") &&
        record[kReleaseMember]["handovers"].is_array()) {
        return record[kReleaseMember]["handovers"];
    }
    return Json::array();
}

// The last dot-separated number of a content version, as the launcher compares them.
std::optional<int> ContentNumber(const std::string& version) {
    // For "1.0.12" rfind gives 3 and the view starts at 4, "12". Without a dot npos + 1 wraps to 0
    // and the whole text is taken.
    std::string_view last = std::string_view(version).substr(version.rfind('.') + 1);
    int number = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), number);
    // The number must fill the whole part: "12b" stops before the end, and an empty part or one
    // too large for int sets ec. Each gives nothing.
    if (ec != std::errc() || end != last.data() + last.size()) {
        return std::nullopt;
    }
    return number;
}

// Writes `record` signed as release `counter` of the manifest with digest `manifestSha256`, with
// the hand-overs before it and the key's own.
void WriteSigned(const std::string& path, Json record, std::int64_t counter,
                 const std::string& manifestSha256, const Json& before, const SigningKey& key,
                 const SigningTimes& times) {
    std::vector<SignedText> handOvers;
    // Items without both texts are dropped rather than carried into the new record.
    for (const Json& item : before) {
        if (item.is_object() && item.contains("statement") && item["statement"].is_string() &&
            item.contains("signature") && item["signature"].is_string()) {
            handOvers.push_back(
                {item["statement"].get<std::string>(), item["signature"].get<std::string>()});
        }
    }
    // The key's own hand-over goes last, after the older ones, and only if it is not in the list
    // yet. Without the test, each signing with the same key would add it once more.
    if (key.handOver &&
        std::find(handOvers.begin(), handOvers.end(), *key.handOver) == handOvers.end()) {
        handOvers.push_back(*key.handOver);
    }
    // The old release member must go before the record is put into the new statement; otherwise
    // each statement would contain the one before it and grow with every signing. `record` is a
    // copy, so the caller's stays whole.
    record.erase(kReleaseMember);
    // The expiry counts from the signing time: with the default 14 days it is now + 14 * 86400, or
    // 1209600 seconds later.
    Json member =
        ReleaseMember(record, counter, times.now, times.now + times.expiresDays * kSecondsPerDay,
                      manifestSha256, handOvers, key.privateKey);
    record[kReleaseMember] = std::move(member);
    // Indenting the file does not disturb the signature, because the signed statement is stored as
    // a string and not as nested JSON.
    engine::Files::WriteAtomic(path, record.dump(2) + "\n");
}

std::string RecordPath(const std::string& root) {
    return (fs::path(root) / "version.json").string();
}

}  // namespace

nlohmann::ordered_json ReleaseMember(const nlohmann::ordered_json& record, std::int64_t counter,
                                     std::int64_t signedAt, std::int64_t expires,
                                     const std::string& manifestSha256,
                                     const std::vector<SignedText>& handOvers,
                                     const std::string& privateKey) {
    const Json statement = {{"format", kReleaseFormat},
                            {"counter", counter},
                            {"signed", signedAt},
                            {"expires", expires},
                            {"manifest_sha256", manifestSha256},
                            {"record", record}};
    // The statement is serialized once, and this same string is both signed and stored.
    // Serializing it a second time for either use would risk bytes that the signature does not
    // match.
    const std::string text = statement.dump();
    Json list = Json::array();
    for (const SignedText& h : handOvers) {
        list.push_back(SignedJson(h));
    }
    // The hand-overs stand beside the statement, outside the text signed here; each brings the
    // signature that its old key made in SignHandOver.
    return {{"statement", text},
            {"signature", ContentSignature::Sign(text, privateKey)},
            {"handovers", std::move(list)}};
}

SigningKey ReadSigningKeyFile(const std::string& path) {
    SigningKey key{ReadSigningKey(path), std::nullopt};
    const std::string text = engine::Files::ReadAll(path).value_or("");
    // Lines without the label are passed over, so a key file with no hand-over is valid and leaves
    // handOver empty. If several lines carry the label, each is checked and the last one is kept.
    for (std::string_view line : SplitLines(text)) {
        if (!line.starts_with(kHandOverLabel)) {
            continue;
        }
        const Json handOver = engine::ParseJson<Json>(line.substr(kHandOverLabel.size()));
        // A hand-over without a statement text becomes a null Json, which the next test reports as
        // damaged along with a missing signature.
        const Json statement =
            handOver.is_object() && handOver.contains("statement") &&
                    handOver["statement"].is_string()
                ? engine::ParseJson<Json>(handOver["statement"].get<std::string>())
                : Json();
        if (!statement.is_object() || !handOver.contains("signature") ||
            !handOver["signature"].is_string()) {
            throw std::invalid_argument("the hand-over in the key file " + path +
                                        " is damaged: make the key again with tavelo keygen "
                                        "--hand-over-from");
        }
        // The hand-over must lead to this very key, so its "new" is compared with the public key
        // derived from the file's private key.
        if (!statement.contains("new") ||
            statement["new"] != ContentSignature::PublicKeyOf(key.privateKey)) {
            throw std::invalid_argument("the hand-over in the key file " + path +
                                        " names another key than the file's");
        }
        key.handOver = SignedText{handOver["statement"].get<std::string>(),
                                  handOver["signature"].get<std::string>()};
    }
    return key;
}

// The old public key is derived from the private key that signs, so the statement cannot name a
// different old key than its signer.
SignedText SignHandOver(const std::string& oldPrivateKey, const std::string& newPublicKey,
                        std::int64_t from) {
    const Json statement = {{"format", kHandOverFormat},
                            {"old", ContentSignature::PublicKeyOf(oldPrivateKey)},
                            {"new", newPublicKey},
                            {"from", from}};
    const std::string text = statement.dump();
    return {text, ContentSignature::Sign(text, oldPrivateKey)};
}

ContentSignature::KeyPair WriteHandOverKeyFile(const std::string& path,
                                               const std::string& oldKeyFile, std::int64_t from) {
    // SignVersionRecord gives the first release counter 1, so no release has a lower one to start
    // from.
    if (from < 1) {
        throw std::invalid_argument("a hand-over holds from a release counter of 1 or more");
    }
    // Only the old private key is taken, not a hand-over in its file. Earlier hand-overs reach new
    // records through the previous record's list, which WriteSigned keeps. Reading comes first, so
    // a bad old key file stops this before a new one is written.
    const std::string oldKey = ReadSigningKey(oldKeyFile);
    const ContentSignature::KeyPair pair = ContentSignature::GenerateKeyPair();
    const SignedText handOver = SignHandOver(oldKey, pair.publicKey, from);
    // dump() without an indent keeps the JSON on one line, which ReadSigningKeyFile needs because
    // it goes through the file line by line.
    WriteKeyFile(path, pair,
                 std::string(kHandOverLabel) + " " + SignedJson(handOver).dump() + "\n");
    return pair;
}

void CheckNewerThanOffered(const std::string& previousRecord, const std::string& version) {
    const Json record = RecordOf(previousRecord, "the version record");
    // A record that offers nothing has nothing to be older than, so any version passes.
    if (!record.contains("minor") || !record["minor"].is_string()) {
        return;
    }
    const std::string offered = record["minor"].get<std::string>();
    const std::optional<int> was = ContentNumber(offered);
    const std::optional<int> now = ContentNumber(version);
    // Only the last numbers count: 1.0.10 passes after 1.0.9, while 2.0.3 after 1.0.7 is refused
    // because 3 <= 7. An equal number is refused too. If either version has no such number,
    // nothing is compared.
    if (was && now && *now <= *was) {
        throw std::invalid_argument(
            "the version record offers " + offered + " already, and " + version +
            " is not newer: apps that hold " + offered +
            " would keep it. To bring older content back, build it again as a new release "
            "with a version above " +
            offered + " (--force builds this one anyway)");
    }
}

std::int64_t SignVersionRecord(const std::string& root, const std::string& previousRecord,
                               const SigningKey& key, const SigningTimes& times) {
    const std::string path = RecordPath(root);
    // A missing file reads as an empty record here and is then refused below for its lack of
    // "minor".
    const Json record = RecordOf(engine::Files::ReadAll(path).value_or(""), path);
    const Json previous = RecordOf(previousRecord, "the version record before");
    if (!record.contains("minor") || !record["minor"].is_string()) {
        throw std::invalid_argument(path + " offers no release (\"minor\")");
    }
    // The name is appended without a separator, so the folder's path has to end in one.
    const std::string manifestPath =
        ReleaseFolder(root, record["minor"].get<std::string>()) + kManifestName;
    const std::optional<std::string> manifest = engine::Files::ReadAll(manifestPath);
    if (!manifest) {
        throw std::runtime_error("cannot read " + manifestPath);
    }
    const std::optional<Json> before = StatementOf(previous);
    // The count goes on from the previous record, not from the file being signed: after counter 7
    // comes 8, and with no signed release before it starts at 1.
    const std::int64_t counter = before ? (*before)["counter"].get<std::int64_t>() + 1 : 1;
    WriteSigned(path, record, counter, Sha256Hex(*manifest), HandOversOf(previous), key, times);
    return counter;
}

std::int64_t ResignVersionRecord(const std::string& root, const SigningKey& key,
                                 const SigningTimes& times) {
    const std::string path = RecordPath(root);
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        throw std::invalid_argument("no version record " + path);
    }
    const Json record = RecordOf(*text, path);
    const std::optional<Json> statement = StatementOf(record);
    if (!statement || !statement->contains("manifest_sha256") ||
        !(*statement)["manifest_sha256"].is_string()) {
        throw std::invalid_argument(path +
                                    " holds no signed release: build one with tavelo content "
                                    "build --sign-key");
    }
    const std::int64_t counter = (*statement)["counter"].get<std::int64_t>();
    // The manifest's digest is copied from the old statement and the manifest itself is not read,
    // so renewing does not need the release's folder. The record serves as its own predecessor for
    // the hand-overs.
    WriteSigned(path, record, counter, (*statement)["manifest_sha256"].get<std::string>(),
                HandOversOf(record), key, times);
    return counter;
}

ReleaseVerdict CheckVersionRecordText(const std::string& text, const std::vector<std::string>& keys,
                                      const std::string& serverValuesKey, std::int64_t now) {
    Json parsed = engine::ParseJson<Json>(text);
    if (parsed.is_object()) {
        return CheckRelease(parsed, keys, {}, now, "");
    }
    // The empty() test has to come before parsed[0]. Elements after the first are ignored.
    if (parsed.is_array() && !parsed.empty() && parsed[0].is_object()) {
        return CheckRelease(parsed[0], keys, {}, now, serverValuesKey);
    }
    throw std::invalid_argument(
        "the version record is neither a JSON object (ROOT/version.json) nor a version "
        "service's answer (an array of one object)");
}

}  // namespace tavelo::tools
