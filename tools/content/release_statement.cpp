// The operator's side of signed releases: statements signed into the version record, renewed,
// key hand-overs, and records checked as the launcher checks them.
#include "tools/content/release_statement.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "common/text.h"
#include "engine/json_text.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Decides which release counter a content root may sign next and writes the signed version record.
// Building and resigning both end in SignRecord, which gathers the hand-overs, derives the counter
// from the record before and the list of signed counters, lists the new counter and only then
// writes the record. The list and the record lie side by side on disk and are the state that the
// functions share, so their order of writing matters. Key files feed the signer with a private key
// and perhaps a hand-over. The remaining functions read records back to warn of expiry, find
// counters that sign several releases, or check a record as a launcher would.
constexpr std::string_view kHandOverLabel = "hand-over:";
constexpr const char* kManifestName = "assetinfo.bundle";
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// A span of time in its two largest units, which is enough to judge how soon: "1 day 23 hours".
std::string SpanText(std::int64_t seconds) {
    // Largest unit first: the loop returns at the first unit that fits, and takes the entry after
    // it as the second unit.
    constexpr std::pair<std::int64_t, const char*> kUnits[] = {
        {kSecondsPerDay, "day"}, {3600, "hour"}, {60, "minute"}};
    auto count = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    for (std::size_t i = 0; i < std::size(kUnits); ++i) {
        const auto [unit, name] = kUnits[i];
        if (seconds < unit) {
            continue;
        }
        std::string text = count(seconds / unit, name);
        // Only the next smaller unit is looked at, and a zero count is left out. 169200 seconds
        // give 1 day and a remainder of 82800, so "1 day 23 hours"; 86520 seconds leave 120, less
        // than an hour, so the text is just "1 day".
        if (i + 1 < std::size(kUnits) && seconds % unit >= kUnits[i + 1].first) {
            text += " " + count(seconds % unit / kUnits[i + 1].first, kUnits[i + 1].second);
        }
        return text;
    }
    return "less than a minute";
}

Json SignedJson(const SignedText& text) {
    return {{"statement", text.statement}, {"signature", text.signature}};
}

// ROOT/version.json's object; empty text is an empty record.
Json RecordOf(const std::string& text, const std::string& where) {
    // A root that has never had a record hands in empty text here, and the callers then find no
    // "minor" and no release in the object, without a case of their own.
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
    // The membership tests come before each lookup because operator[] on a const JSON object must
    // not be given a key that is absent.
    if (!record.contains(kReleaseMember) || !record[kReleaseMember].is_object() ||
        !record[kReleaseMember].contains("statement") ||
        !record[kReleaseMember]["statement"].is_string()) {
        return std::nullopt;
    }
    // The statement is stored as a string inside the record, so it takes a second parse to reach
    // its members. Its signature is not checked here.
    Json statement =
        engine::ParseJson<Json>(record[kReleaseMember]["statement"].get<std::string>());
    // Callers read "counter" as an integer without testing it again, so a statement without one
    // must not get past this point.
    if (!statement.is_object() || !statement.contains("counter") ||
        !statement["counter"].is_number_integer()) {
        return std::nullopt;
    }
    return statement;
}

// The items are returned as they stand; HandOversToSign sorts out those without the expected
// strings.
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
    // Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as the
    // number. "1.14.224" gives 224.
    std::string_view last = std::string_view(version).substr(version.rfind('.') + 1);
    int number = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), number);
    // The number must fill the whole last part: "1.14.224b", "1.14." and a value too large for an
    // int all give nothing.
    if (ec != std::errc() || end != last.data() + last.size()) {
        return std::nullopt;
    }
    return number;
}

std::string RecordPath(const std::string& root) {
    return (fs::path(root) / "version.json").string();
}

// Takes the record's path rather than the root, so that a record can be checked wherever it lies,
// with the list next to it.
std::string CountersPathBeside(const std::string& recordPath) {
    return (fs::path(recordPath).parent_path() / kSignedCountersFile).string();
}

// Each line must start with "#", since ListedBeside reads any other line that is not blank as a
// signed counter.
constexpr std::string_view kCountersHeader =
    "# The release statements signed in this content root, one a line: COUNTER VERSION "
    "MANIFEST_SHA256.\n"
    "# tavelo content build and resign sign above every counter listed here: keep this file with "
    "the releases.\n";

// Upper-case digits are refused because SharedCounter compares hashes as plain text: one hash in
// two spellings would look like two releases.
bool IsSha256Hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The statements listed beside the record at `recordPath`, or nothing when no list is there.
std::optional<std::vector<SignedCounter>> ListedBeside(const std::string& recordPath) {
    const std::string path = CountersPathBeside(recordPath);
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // A failed lookup must not pass for a missing list: HighestSigned would then fall back to
    // counting folders and could choose a counter that is already signed.
    if (ec) {
        throw std::runtime_error("cannot read " + path + ": " + ec.message());
    }
    if (!exists) {
        // Nothing is different from an empty list here: only a missing file makes HighestSigned
        // count the release folders.
        return std::nullopt;
    }
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<SignedCounter> listed;
    std::size_t number = 0;
    for (std::string_view line : SplitLines(*text)) {
        // Blank and "#" lines are counted too, so that the number in the error is the one an
        // editor shows.
        ++number;
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.starts_with('#')) {
            continue;
        }
        std::istringstream fields{std::string(line)};
        std::string counter, version, manifest, more;
        // The fourth field is there to catch a line with too much on it. A line with too little
        // leaves `manifest` empty, which fails the hash test below.
        fields >> counter >> version >> manifest >> more;
        const std::optional<std::int64_t> value = ParseDecimal<std::int64_t>(counter);
        // A bad line stops the reading instead of being skipped, since it may be the very one that
        // holds the highest counter.
        if (!value || *value < 1 || !IsSha256Hex(manifest) || !more.empty()) {
            throw std::invalid_argument(
                path + " line " + std::to_string(number) +
                " is not \"COUNTER VERSION MANIFEST_SHA256\": mend it by hand, keeping every "
                "counter signed there (signing takes a counter above all of them)");
        }
        listed.push_back({*value, version, manifest});
    }
    return listed;
}

// The content version that `record` offers, or "".
std::string OfferedVersion(const Json& record) {
    return record.contains("minor") && record["minor"].is_string()
               ? record["minor"].get<std::string>()
               : "";
}

// The version of `record` as the list names it: one word.
std::string ListedVersion(const Json& record) {
    // The list is split at white space, so the version has to be exactly one field. With an empty
    // one, the hash would be read as the version and the line refused; "-" holds the place.
    const std::string version = OfferedVersion(record);
    return IsBundleName(version) ? version : "-";
}

// The number of releases in ROOT with a signed manifest, but for `except`.
std::int64_t SignedReleaseFolders(const std::string& root, const std::string& except) {
    std::int64_t count = 0;
    std::error_code ec;
    // With the error code given, a root without a "release" folder yields an empty range and a
    // count of 0 instead of an exception.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(root) / "release", ec)) {
        const std::string version = entry.path().filename().string();
        // Adds 1 or 0: the comparison is a bool. An empty `except` equals no folder name, so every
        // signed release counts then.
        count += version != except && engine::Files::IsRegularFile(ReleaseFolder(root, version) +
                                                                   kManifestName + ".sig");
    }
    return count;
}

// The highest counter signed in ROOT before `record` is signed after `before`.
std::int64_t HighestSigned(const std::string& root, const Json& record, const Json& before) {
    const std::optional<Json> statement = StatementOf(before);
    // The record alone is not enough, as it may be an older one put back: with 5 in the record and
    // 8 in the list the result is 8, and SignRecord goes on to 9.
    std::int64_t highest = statement ? (*statement)["counter"].get<std::int64_t>() : 0;
    const std::optional<std::vector<SignedCounter>> listed = ListedBeside(RecordPath(root));
    for (const SignedCounter& line : listed.value_or(std::vector<SignedCounter>())) {
        highest = std::max(highest, line.counter);
    }
    // Before the list was kept, each signed build took the counter of the record before it plus
    // one, from 1: with an older record put back, later builds signed a counter again, but none
    // above the number of signed builds, each of which left a signed release folder. The folder
    // of the release signed now counts only when the record before offered it too (a resign):
    // otherwise this build has just made it.
    if (!listed) {
        // When 1.14.225 is built over a record offering 1.14.224, the folder of 1.14.225 is left
        // out. When 1.14.224 is resigned, both records offer it, so nothing is left out and its
        // folder counts.
        const std::string offered = OfferedVersion(record);
        highest = std::max(
            highest, SignedReleaseFolders(root, offered == OfferedVersion(before) ? "" : offered));
    }
    return highest;
}

// The hand-overs of `before` and the key's own, in order.
std::vector<SignedText> HandOversToSign(const Json& before, const SigningKey& key) {
    std::vector<SignedText> handOvers;
    for (const Json& item : HandOversOf(before)) {
        // Items without both strings are dropped, so they do not reach the new record.
        if (item.is_object() && item.contains("statement") && item["statement"].is_string() &&
            item.contains("signature") && item["signature"].is_string()) {
            handOvers.push_back(
                {item["statement"].get<std::string>(), item["signature"].get<std::string>()});
        }
    }
    // After the first signing with a handed-over key, the record before already carries that key's
    // hand-over. Without this search each later signing would add it once more.
    if (key.handOver &&
        std::find(handOvers.begin(), handOvers.end(), *key.handOver) == handOvers.end()) {
        handOvers.push_back(*key.handOver);
    }
    return handOvers;
}

// What a hand-over says: from release `from` on, `next` signs in place of `old`.
struct HandOverTerms {
    std::string old;
    std::string next;
    std::int64_t from = 0;
};
// Reads the terms without checking signatures. A hand-over that lacks one of the members gives no
// terms, yet SignRecord still passes its text on into the new record.
std::vector<HandOverTerms> TermsOf(const std::vector<SignedText>& handOvers) {
    std::vector<HandOverTerms> terms;
    for (const SignedText& h : handOvers) {
        const Json statement = engine::ParseJson<Json>(h.statement);
        if (statement.is_object() && statement.contains("old") && statement["old"].is_string() &&
            statement.contains("new") && statement["new"].is_string() &&
            statement.contains("from") && statement["from"].is_number_integer()) {
            terms.push_back({statement["old"].get<std::string>(),
                             statement["new"].get<std::string>(),
                             statement["from"].get<std::int64_t>()});
        }
    }
    return terms;
}

// Appends `line` to the list of ROOT, whole or not at all.
void ListCounter(const std::string& root, const SignedCounter& line) {
    const std::string path = CountersPathBeside(RecordPath(root));
    // The file is read whole and written anew with one more line, and the header goes in only when
    // there is nothing to read yet.
    std::string text = engine::Files::ReadAll(path).value_or(std::string(kCountersHeader));
    // A list edited by hand may lack its last line break; the new counter would then run on from
    // the last line and make it unreadable.
    if (!text.empty() && !text.ends_with('\n')) {
        text += '\n';
    }
    text += std::to_string(line.counter) + " " + line.version + " " + line.manifestSha256 + "\n";
    engine::Files::WriteAtomic(path, text);
}

}  // namespace

std::vector<SignedCounter> ReadSignedCounters(const std::string& recordPath) {
    return ListedBeside(recordPath).value_or(std::vector<SignedCounter>());
}

std::optional<std::string> SharedCounter(const std::string& recordPath,
                                         const AcceptedRelease& release) {
    // The version goes through ListedVersion so that the served release is named in the same form
    // as the listed ones.
    const SignedCounter served{release.counter, ListedVersion(release.record),
                               release.manifestSha256};
    // A release is what its manifest lists (the manifest names its version too).
    auto sameRelease = [](const SignedCounter& a) {
        return [&a](const SignedCounter& b) { return a.manifestSha256 == b.manifestSha256; };
    };
    std::vector<SignedCounter> releases;
    for (const SignedCounter& line : ReadSignedCounters(recordPath)) {
        // A release listed twice with the same counter and manifest counts once, so it alone does
        // not raise the alarm.
        if (line.counter == served.counter &&
            std::none_of(releases.begin(), releases.end(), sameRelease(line))) {
            releases.push_back(line);
        }
    }
    // The served release may be missing from the list, for instance when no list lies beside the
    // record, and is added so that it is compared as well.
    if (std::none_of(releases.begin(), releases.end(), sameRelease(served))) {
        releases.push_back(served);
    }
    if (releases.size() < 2) {
        return std::nullopt;
    }
    const bool two = releases.size() == 2;
    std::string names;
    for (std::size_t i = 0; i < releases.size(); ++i) {
        // The separator is put before each name but the first: two releases read "A and B", three
        // read "A, B and C".
        names += (i == 0                     ? ""
                  : i + 1 == releases.size() ? " and "
                                             : ", ") +
                 releases[i].version + " (manifest " + releases[i].manifestSha256.substr(0, 12) +
                 ")";
    }
    return "release counter " + std::to_string(served.counter) + " signs " +
           (two ? "two" : std::to_string(releases.size())) + " releases: " + names +
           "; an app that took one takes the other" + (two ? "" : "s") +
           " as nothing new: sign the release to serve anew with tavelo content resign, which "
           "gives it a counter above " +
           (two ? "both" : "them all");
}

// `record` is taken by value because its release member is removed and replaced here.
// ResignVersionRecord passes the same object as `before`, which has to keep its hand-overs and
// counter until they are read.
std::int64_t SignRecord(const std::string& root, nlohmann::ordered_json record,
                        const std::string& manifestSha256, const nlohmann::ordered_json& before,
                        const SigningKey& key, const SigningTimes& times) {
    const std::vector<SignedText> handOvers = HandOversToSign(before, key);
    // Apps trust a key that was handed over to from the hand-over's counter on, and one that
    // handed over to another only below it.
    const std::string signer = ContentSignature::PublicKeyOf(key.privateKey);
    std::int64_t first = 1;
    std::optional<HandOverTerms> handedOver;
    // Several hand-overs may name the signer. The highest `from` among those to it sets the first
    // counter it may use, and the lowest `from` among those away from it sets where its right to
    // sign ends.
    for (const HandOverTerms& terms : TermsOf(handOvers)) {
        if (terms.next == signer) {
            first = std::max(first, terms.from);
        }
        if (terms.old == signer && (!handedOver || terms.from < handedOver->from)) {
            handedOver = terms;
        }
    }
    const std::int64_t highest = HighestSigned(root, record, before);
    // Adding 1 to the largest 64-bit value would overflow, which is undefined for signed integers,
    // so this test has to come before the sum.
    if (highest == std::numeric_limits<std::int64_t>::max()) {
        throw std::invalid_argument("release counter " + std::to_string(highest) +
                                    " is signed in " + root + ": no counter is left above it");
    }
    // With 7 as the highest counter, a key without a hand-over signs 8, while a key handed over to
    // from 20 on jumps to 20. The gap does no harm, since counters only have to rise.
    const std::int64_t counter = std::max(highest + 1, first);
    // `from` itself already belongs to the next key: with a hand-over from 9 on the old key may
    // still sign 8, but not 9. The test precedes all writing, so a refusal leaves list and record
    // as they were.
    if (handedOver && counter >= handedOver->from) {
        throw std::invalid_argument(
            "this key was handed over to " + handedOver->next + " for release " +
            std::to_string(handedOver->from) + " on, and the next release is " +
            std::to_string(counter) +
            ", which apps refuse from it: sign with the key file that holds the hand-over");
    }

    // The statement holds a copy of the record. If the old release member stayed, each signing
    // would wrap the previous statement into the new one.
    record.erase(kReleaseMember);
    // The member is made before the counter is listed, so a failure to sign uses up no counter.
    // The default of 14 days puts the expiry 1209600 seconds after `now`.
    Json member =
        ReleaseMember(record, counter, times.now, times.now + times.expiresDays * kSecondsPerDay,
                      manifestSha256, handOvers, key.privateKey);
    ListCounter(root, {counter, ListedVersion(record), manifestSha256});
    record[kReleaseMember] = std::move(member);
    WriteRecord(root, record);
    return counter;
}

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
    // The signature covers exactly these bytes, so the text is stored as a string and not as
    // nested JSON, which could be laid out differently when the record is written.
    const std::string text = statement.dump();
    Json list = Json::array();
    for (const SignedText& h : handOvers) {
        list.push_back(SignedJson(h));
    }
    return {{"statement", text},
            {"signature", ContentSignature::Sign(text, privateKey)},
            {"handovers", std::move(list)}};
}

SigningKey ReadSigningKeyFile(const std::string& path) {
    // ReadSigningKey yields the private key alone; the file is then read a second time for the
    // hand-over line.
    SigningKey key{ReadSigningKey(path), std::nullopt};
    const std::string text = engine::Files::ReadAll(path).value_or("");
    for (std::string_view line : SplitLines(text)) {
        if (!line.starts_with(kHandOverLabel)) {
            continue;
        }
        const Json handOver = engine::ParseJson<Json>(line.substr(kHandOverLabel.size()));
        // A missing or mistyped part gives a null value here, so that the test below reports every
        // such form with one message.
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
        // Compares against the public key derived from the file's own private key. A hand-over to
        // some other key would go into the record without giving this signer any right to sign.
        if (!statement.contains("new") ||
            statement["new"] != ContentSignature::PublicKeyOf(key.privateKey)) {
            throw std::invalid_argument("the hand-over in the key file " + path +
                                        " names another key than the file's");
        }
        // Each hand-over line that passes the tests replaces the one before it, so the last one in
        // the file counts.
        key.handOver = SignedText{handOver["statement"].get<std::string>(),
                                  handOver["signature"].get<std::string>()};
    }
    return key;
}

// The old key signs because apps that so far trust only that key can check its signature, and
// learn the new key from the statement.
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
    // Counters start at 1, as SignRecord's lowest first counter shows, so a smaller `from` would
    // name releases that cannot exist.
    if (from < 1) {
        throw std::invalid_argument("a hand-over holds from a release counter of 1 or more");
    }
    // The old key is read first: if that fails, no new key has been made or written.
    const std::string oldKey = ReadSigningKey(oldKeyFile);
    const ContentSignature::KeyPair pair = ContentSignature::GenerateKeyPair();
    const SignedText handOver = SignHandOver(oldKey, pair.publicKey, from);
    // dump() without an indent keeps the JSON on one line, which ReadSigningKeyFile needs, as it
    // looks for the hand-over line by line.
    WriteKeyFile(path, pair,
                 std::string(kHandOverLabel) + " " + SignedJson(handOver).dump() + "\n");
    return pair;
}

void CheckNewerThanOffered(const std::string& previousRecord, const std::string& version) {
    const Json record = RecordOf(previousRecord, "the version record");
    // A record that offers no release has nothing to compare with, so any version may follow it.
    if (!record.contains("minor") || !record["minor"].is_string()) {
        return;
    }
    const std::string offered = record["minor"].get<std::string>();
    const std::optional<int> was = ContentNumber(offered);
    const std::optional<int> now = ContentNumber(version);
    // Only the last numbers count: after 1.14.224 both 1.14.224 and 2.0.10 are refused, and
    // 1.14.225 passes. If either version does not end in a number, the check lets it through.
    if (was && now && *now <= *was) {
        throw std::invalid_argument(
            "the version record offers " + offered + " already, and " + version +
            " is not newer: apps that hold " + offered +
            " would keep it. To bring older content back, build it again as a new release "
            "with a version above " +
            offered + " (--force builds this one anyway)");
    }
}

std::int64_t SignVersionRecord(const std::string& root, const std::string& recordText,
                               const std::string& previousRecord, const SigningKey& key,
                               const SigningTimes& times) {
    const Json record = RecordOf(recordText, "the version record to sign");
    const Json previous = RecordOf(previousRecord, "the version record before");
    if (!record.contains("minor") || !record["minor"].is_string()) {
        throw std::invalid_argument("the version record to sign offers no release (\"minor\")");
    }
    // The hash is taken from the manifest on disk, so the release folder has to be complete before
    // its record is signed. A manifest changed afterwards no longer matches the statement.
    const std::string manifestPath =
        ReleaseFolder(root, record["minor"].get<std::string>()) + kManifestName;
    const std::optional<std::string> manifest = engine::Files::ReadAll(manifestPath);
    if (!manifest) {
        throw std::runtime_error("cannot read " + manifestPath);
    }
    return SignRecord(root, record, Sha256Hex(*manifest), previous, key, times);
}

nlohmann::ordered_json ReadRecord(const std::string& root) {
    const std::string path = RecordPath(root);
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        throw std::invalid_argument("no version record " + path +
                                    ": build a release first with tavelo content build");
    }
    return RecordOf(*text, path);
}

void WriteRecord(const std::string& root, const nlohmann::ordered_json& record) {
    // The indent changes only the layout around the statement. The statement is a string in the
    // record, so its signed bytes stay the same.
    engine::Files::WriteAtomic(RecordPath(root), record.dump(2) + "\n");
}

std::optional<std::string> SignedManifestOf(const nlohmann::ordered_json& record) {
    const std::optional<Json> statement = StatementOf(record);
    if (!statement || !statement->contains("manifest_sha256") ||
        !(*statement)["manifest_sha256"].is_string()) {
        return std::nullopt;
    }
    return (*statement)["manifest_sha256"].get<std::string>();
}

std::int64_t ResignVersionRecord(const std::string& root, const SigningKey& key,
                                 const SigningTimes& times) {
    const Json record = ReadRecord(root);
    // The hash comes from the old statement, not from the manifest file, so resigning keeps
    // vouching for the same content and does not read the release folder.
    const std::optional<std::string> manifest = SignedManifestOf(record);
    if (!manifest) {
        throw std::invalid_argument(RecordPath(root) +
                                    " holds no signed release: build one with tavelo content "
                                    "build --sign-key");
    }
    // The record stands for both the new and the previous one: its hand-overs carry over, its
    // counter is passed, and its own release folder counts if there is no list.
    return SignRecord(root, record, *manifest, record, key, times);
}

std::optional<std::string> ExpiryWarning(std::int64_t counter, std::int64_t expires,
                                         std::int64_t now, const std::string& root) {
    // The limit is 259200 seconds: with exactly that much left the warning is given, with one
    // second more it is not.
    if (expires - now > kRenewalWarningSeconds) {
        return std::nullopt;
    }
    // The moment of expiry counts as expired. At `now` equal to `expires` the span is 0 and the
    // text reads "expired less than a minute ago"; one hour earlier it reads "expires in 1 hour".
    const std::string when = now >= expires ? "expired " + SpanText(now - expires) + " ago"
                                            : "expires in " + SpanText(expires - now);
    return "the release statement of release " + std::to_string(counter) + " " + when + " (" +
           UtcText(expires) +
           "): once it has expired, apps that play that release play on, and every other app (a "
           "new install, one on an older release) stops at the network error box; renew it now "
           "with tavelo content resign " +
           root + " --sign-key KEY_FILE";
}

std::optional<std::string> RecordExpiryWarning(const nlohmann::ordered_json& record,
                                               std::int64_t now, const std::string& root) {
    const std::optional<Json> statement = StatementOf(record);
    if (!statement || !statement->contains("expires") ||
        !(*statement)["expires"].is_number_integer()) {
        return std::nullopt;
    }
    // "counter" needs no test of its own, since StatementOf returns only statements with an
    // integer there.
    return ExpiryWarning((*statement)["counter"].get<std::int64_t>(),
                         (*statement)["expires"].get<std::int64_t>(), now, root);
}

ReleaseVerdict CheckVersionRecordText(const std::string& text, const std::vector<std::string>& keys,
                                      const std::string& serverValuesKey, std::int64_t now) {
    Json parsed = engine::ParseJson<Json>(text);
    if (parsed.is_object()) {
        // The empty last argument stands for a record in the clear. The empty third one stands for
        // a launcher that has accepted nothing, so no earlier release is there to compare with.
        return CheckRelease(parsed, keys, {}, now, "");
    }
    // Only the first element is checked, and this time the key for server values goes along,
    // because a service sends the members enciphered.
    if (parsed.is_array() && !parsed.empty() && parsed[0].is_object()) {
        return CheckRelease(parsed[0], keys, {}, now, serverValuesKey);
    }
    throw std::invalid_argument(
        "the version record is neither a JSON object (ROOT/version.json) nor a version "
        "service's answer (an array of one object)");
}

}  // namespace tavelo::tools
