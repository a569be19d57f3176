// Signed releases: hand-overs, the stored state of what was accepted, and the check of a version
// record against its release statement.
#include "launcher/release_statement.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <ctime>
#include <stdexcept>

#include "common/content_signature.h"
#include "common/settings_keys.h"
#include "common/utility.h"
#include "engine/json_text.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using Json = nlohmann::ordered_json;

// The members that the server enciphers as it serves them: each member of "domains", and these.
constexpr std::array<const char*, 2> kEnciphered = {"updateDomainSwitch", "updateTime"};

// The number 78 and the string "78" both give 78, which lets a signed number be compared with a
// deciphered text.
std::string TextOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The object of TEXT, or nothing when it is not a JSON object of format `format`.
std::optional<Json> Parsed(const std::string& text, const char* format) {
    Json parsed = engine::ParseJson<Json>(text);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("format") ||
        parsed["format"] != format) {
        return std::nullopt;
    }
    return parsed;
}

// The text member `name` of `object`, or nothing.
std::optional<std::string> Text(const Json& object, const char* name) {
    if (!object.contains(name) || !object[name].is_string()) {
        return std::nullopt;
    }
    return object[name].get<std::string>();
}

// Strict about the type: neither 5.0 nor "5" counts as a whole number.
std::optional<std::int64_t> Whole(const Json& object, const char* name) {
    if (!object.contains(name) || !object[name].is_number_integer()) {
        return std::nullopt;
    }
    return object[name].get<std::int64_t>();
}

bool IsSignedText(const Json& value) {
    return value.is_object() && value.contains("statement") && value["statement"].is_string() &&
           value.contains("signature") && value["signature"].is_string();
}
// The statement and the signature of a signed text, read in place: a statement may be large.
const std::string& StatementOf(const Json& value) {
    return value["statement"].get_ref<const std::string&>();
}
const std::string& SignatureOf(const Json& value) {
    return value["signature"].get_ref<const std::string&>();
}

std::optional<SignedText> SignedTextOf(const Json& value) {
    if (!IsSignedText(value)) {
        return std::nullopt;
    }
    return SignedText{StatementOf(value), SignatureOf(value)};
}

bool IsEnciphered(const std::string& name) {
    return name == "domains" ||
           std::find(kEnciphered.begin(), kEnciphered.end(), name) != kEnciphered.end();
}

// The record member `name` in the clear: deciphered when the record is as served.
std::optional<Json> PlainMember(const std::string& name, const Json& value,
                                const std::string& serverValuesKey) {
    // Without a key, or for a member outside the enciphered set, the value is compared as it came.
    if (serverValuesKey.empty() || !IsEnciphered(name)) {
        return value;
    }
    auto decipher = [&](const Json& v) { return qx::Utility::Decrypt(TextOf(v), serverValuesKey); };
    try {
        // The names inside "domains" arrive in the clear and only their values are deciphered. A
        // "domains" that is not an object is returned as it is, at the end.
        if (name == "domains" && value.is_object()) {
            Json plain = Json::object();
            for (const auto& [member, v] : value.items()) {
                plain[member] = decipher(v);
            }
            return plain;
        }
        if (name != "domains") {
            return Json(decipher(value));
        }
    } catch (const std::exception&) {
        return std::nullopt;  // does not decipher, so it is not the signed value
    }
    return value;
}

// Whether the served member is the signed one. Enciphered members arrive as texts: the signed
// value is compared in the text form in which the server enciphers it.
bool SameMember(const std::string& name, const Json& plain, const Json& signedValue,
                bool enciphered) {
    if (plain == signedValue) {
        return true;
    }
    // A record in the clear must match as JSON: a signed 5 is not matched by a served "5".
    if (!enciphered) {
        return false;
    }
    if (name == "domains" && plain.is_object() && signedValue.is_object()) {
        // Equal sizes plus every signed member found rule out an added domain as well as a missing
        // or changed one.
        if (plain.size() != signedValue.size()) {
            return false;
        }
        for (const auto& [member, v] : signedValue.items()) {
            if (!plain.contains(member) || TextOf(plain[member]) != TextOf(v)) {
                return false;
            }
        }
        return true;
    }
    // A signed 5 is served as the enciphered text of 5 and deciphers to "5", which equals its text
    // form.
    return plain.is_string() && plain.get<std::string>() == TextOf(signedValue);
}

TrustedKey* Find(std::vector<TrustedKey>& keys, const std::string& key) {
    auto found =
        std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.key == key; });
    return found == keys.end() ? nullptr : &*found;
}
bool Knows(const std::vector<TrustedKey>& keys, const std::string& key) {
    return std::any_of(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.key == key; });
}

// The hand-over of `text` from `old` (whose signature verified) if it may be taken: a key that
// has not handed over yet, to a key new to `keys`, from within the old key's counters.
struct HandOverText {
    std::string newKey;
    std::int64_t from = 0;
};
std::optional<HandOverText> HandOverOf(const std::string& text, const TrustedKey& old,
                                       const std::vector<TrustedKey>& keys) {
    const std::optional<Json> parsed = Parsed(text, kHandOverFormat);
    if (!parsed || old.until || Text(*parsed, "old") != old.key) {
        return std::nullopt;
    }
    const std::string newKey = Text(*parsed, "new").value_or("");
    const std::int64_t from = Whole(*parsed, "from").value_or(0);
    if (!ContentSignature::IsPublicKey(newKey) || Knows(keys, newKey) ||
        from < std::max<std::int64_t>(1, old.from)) {
        return std::nullopt;
    }
    return HandOverText{newKey, from};
}

// `keys` cut down to what a check after release `counter` needs. A hand-over from above the
// counter is forgotten, its old key open again: nothing its new key signed was taken, and it
// comes again with the first release that its new key signs. A key that can sign no counter
// from `counter` on is dropped, its successor attached to its predecessor, unless it is
// `configured` and must stay handed over; a configured key that has not handed over is left to
// the configuration.
template <class Configured>
std::vector<TrustedKey> Compacted(std::vector<TrustedKey> keys, std::int64_t counter,
                                  const Configured& configured) {
    // A successor always comes after its predecessor.
    for (std::size_t i = keys.size(); i-- > 0;) {
        if (keys[i].from > counter) {
            if (TrustedKey* old = Find(keys, keys[i].by)) {
                old->until.reset();
            }
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (std::size_t i = keys.size(); i-- > 0;) {
        const TrustedKey& k = keys[i];
        const bool ended = k.until && *k.until <= counter;
        if (configured(k) ? k.by.empty() && !k.until : ended) {
            for (TrustedKey& successor : keys) {
                if (successor.by == k.key) {
                    successor.by = k.by;
                }
            }
            keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return keys;
}

// The keys of the hand-overs that an earlier build kept, in the order it took them: each old key
// that was not handed to is one that was configured. Only the first hand-over of a key counts.
std::vector<TrustedKey> KeysOfHandOvers(const Json& list, std::int64_t counter) {
    std::vector<TrustedKey> keys;
    for (const Json& item : list.is_array() ? list : Json::array()) {
        const std::optional<SignedText> h = SignedTextOf(item);
        const std::optional<Json> parsed = h ? Parsed(h->statement, kHandOverFormat) : std::nullopt;
        const std::optional<std::string> oldKey = parsed ? Text(*parsed, "old") : std::nullopt;
        if (!oldKey || !ContentSignature::IsPublicKey(*oldKey) ||
            !ContentSignature::Verify(h->statement, h->signature, *oldKey)) {
            continue;
        }
        const TrustedKey* old = Find(keys, *oldKey);
        const TrustedKey configured{*oldKey, 0, std::nullopt, ""};
        const std::optional<HandOverText> taken =
            HandOverOf(h->statement, old ? *old : configured, keys);
        if (!taken) {
            continue;
        }
        if (!old) {
            keys.push_back(configured);
        }
        Find(keys, *oldKey)->until = taken->from;
        keys.push_back({taken->newKey, taken->from, std::nullopt, *oldKey});
    }
    return Compacted(std::move(keys), counter, [](const TrustedKey& k) { return k.by.empty(); });
}

// The keys that may sign releases: the configured keys, and the keys of `kept` that count, each
// for its range of counters.
class ReleaseKeys {
public:
    ReleaseKeys(const std::vector<std::string>& configured, const std::vector<TrustedKey>& kept)
        : configured_(configured) {
        // A kept key counts when it is configured or a key that counts handed over to it.
        std::vector<bool> counts(kept.size(), false);
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (!counts[i] && (IsConfigured(kept[i].key) ||
                                   (!kept[i].by.empty() && Knows(keys_, kept[i].by)))) {
                    counts[i] = true;
                    grew = true;
                    keys_.push_back(kept[i]);
                }
            }
        }
        for (const std::string& key : configured) {
            if (!Knows(keys_, key)) {
                keys_.push_back({key, 0, std::nullopt, ""});
            }
        }
    }

    // Takes `handOver` when a key that has not handed over yet signs it, to a new key from a
    // counter above `accepted`; false otherwise, and nothing changes (a hand-over that no
    // trusted key signs grants nothing, so it is passed over rather than refused).
    bool Apply(const SignedText& handOver, std::int64_t accepted) {
        for (TrustedKey& old : keys_) {
            if (old.until ||
                !ContentSignature::Verify(handOver.statement, handOver.signature, old.key)) {
                continue;
            }
            const std::optional<HandOverText> taken = HandOverOf(handOver.statement, old, keys_);
            if (!taken || taken->from <= accepted) {
                return false;
            }
            old.until = taken->from;
            const std::string by = old.key;
            keys_.push_back({taken->newKey, taken->from, std::nullopt, by});
            return true;
        }
        return false;
    }

    // The key trusted for release `counter` under which `signature` signs `data`, if any;
    // without a counter, any key this app knows, whatever counters it signs.
    std::optional<std::string> SignerAt(std::string_view data, std::string_view signature,
                                        std::optional<std::int64_t> counter) const {
        for (const TrustedKey& k : keys_) {
            if ((!counter || (k.from <= *counter && (!k.until || *counter < *k.until))) &&
                ContentSignature::Verify(data, signature, k.key)) {
                return k.key;
            }
        }
        return std::nullopt;
    }

    std::vector<TrustedKey> Kept(std::int64_t counter) const {
        return Compacted(keys_, counter, [&](const TrustedKey& k) { return IsConfigured(k.key); });
    }

private:
    bool IsConfigured(const std::string& key) const {
        return std::find(configured_.begin(), configured_.end(), key) != configured_.end();
    }
    std::vector<std::string> configured_;
    std::vector<TrustedKey> keys_;
};

std::optional<std::int64_t> StoredWhole(const engine::SettingsStore& settings, const char* key) {
    // A damaged value counts as absent, as an empty store does.
    if (!settings.HasKey(key)) {
        return std::nullopt;
    }
    const std::string text = settings.GetString(key, "");
    try {
        std::size_t used = 0;
        const std::int64_t value = std::stoll(text, &used);
        return used == text.size() && value > 0 ? value : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<TrustedKey> StoredKeys(const Json& list) {
    std::vector<TrustedKey> keys;
    for (const Json& item : list.is_array() ? list : Json::array()) {
        if (!item.is_object()) {
            continue;
        }
        TrustedKey k{Text(item, "key").value_or(""), Whole(item, "from").value_or(-1),
                     Whole(item, "until"), Text(item, "by").value_or("")};
        if (ContentSignature::IsPublicKey(k.key) && !Knows(keys, k.key) && k.from >= 0 &&
            (!k.until || *k.until >= k.from) &&
            (k.by.empty() || ContentSignature::IsPublicKey(k.by))) {
            keys.push_back(std::move(k));
        }
    }
    return keys;
}

// The hand-overs that release `release` carries, bounded before any of them is read, into
// `offered`; or why the release is refused.
std::optional<std::string> OfferedHandOvers(const Json& release, std::vector<SignedText>& offered) {
    if (!release.contains("handovers") || !release["handovers"].is_array()) {
        return std::nullopt;
    }
    const Json& handOvers = release["handovers"];
    if (handOvers.size() > kMaxHandOvers) {
        return "its release carries " + std::to_string(handOvers.size()) +
               " key hand-overs, more than the " + std::to_string(kMaxHandOvers) +
               " a release may carry";
    }
    for (const Json& item : handOvers) {
        if (!IsSignedText(item)) {
            continue;
        }
        if (StatementOf(item).size() + SignatureOf(item).size() > kMaxHandOverBytes) {
            return "its release carries a key hand-over of more than " +
                   std::to_string(kMaxHandOverBytes) + " bytes";
        }
        offered.push_back(*SignedTextOf(item));
    }
    return std::nullopt;
}

// What a release statement says, once its signature verified.
struct StatementText {
    std::int64_t counter = 0;
    std::int64_t signedAt = 0;
    std::int64_t expires = 0;
    std::string manifestSha256;
    Json record;  // the members it signs
};

std::optional<StatementText> ReadStatement(const std::string& text) {
    const std::optional<Json> statement = Parsed(text, kReleaseFormat);
    const std::optional<std::int64_t> counter =
        statement ? Whole(*statement, "counter") : std::nullopt;
    const std::optional<std::int64_t> signedAt =
        statement ? Whole(*statement, "signed") : std::nullopt;
    const std::optional<std::int64_t> expires =
        statement ? Whole(*statement, "expires") : std::nullopt;
    const std::optional<std::string> manifest =
        statement ? Text(*statement, "manifest_sha256") : std::nullopt;
    if (!counter || *counter < 1 || !signedAt || !expires || !manifest ||
        !statement->contains("record") || !(*statement)["record"].is_object()) {
        return std::nullopt;
    }
    return StatementText{*counter, *signedAt, *expires, *manifest, (*statement)["record"]};
}

// Why `statement` replays what this device accepted before (`state`), if it does.
std::optional<std::string> Replay(const StatementText& statement, const ReleaseState& state) {
    if (statement.counter < state.counter) {
        return "its release " + std::to_string(statement.counter) + " is older than release " +
               std::to_string(state.counter) + ", accepted before: a replay";
    }
    // The accepted release renewed reaches the app; its statement from before the renewal
    // would bring back what the renewal changed.
    if (statement.counter == state.counter && statement.signedAt < state.signedAt) {
        return "its release " + std::to_string(statement.counter) + " was signed at " +
               UtcText(statement.signedAt) + ", before the statement of it accepted before (" +
               UtcText(state.signedAt) + "): a replay";
    }
    return std::nullopt;
}

// The members of `record` that `signedRecord` signs, as the record carried them, into
// `accepted`; or why the record is refused.
std::optional<std::string> SignedMembers(const Json& record, const Json& signedRecord,
                                         const std::string& serverValuesKey, Json& accepted) {
    accepted = Json::object();
    for (const auto& [name, signedValue] : signedRecord.items()) {
        if (!record.contains(name)) {
            return "it lacks \"" + name + "\", which its release statement signs";
        }
        const std::optional<Json> plain = PlainMember(name, record[name], serverValuesKey);
        if (!plain || !SameMember(name, *plain, signedValue,
                                  !serverValuesKey.empty() && IsEnciphered(name))) {
            return "its \"" + name + "\" is not the one its release statement signs";
        }
        accepted[name] = record[name];
    }
    return std::nullopt;
}

}  // namespace

ReleaseState ReleaseState::Load(const engine::SettingsStore& settings) {
    ReleaseState state;
    state.counter = StoredWhole(settings, settings_keys::kReleaseCounter).value_or(0);
    state.signedAt = StoredWhole(settings, settings_keys::kReleaseSignedAt).value_or(0);
    // Earlier builds read the clock with the accepted signing time as its floor.
    state.clockFloor =
        StoredWhole(settings, settings_keys::kReleaseClockFloor).value_or(state.signedAt);
    if (settings.HasKey(settings_keys::kReleaseKeys)) {
        const std::string list = settings.GetString(settings_keys::kReleaseKeys, "");
        state.keys = StoredKeys(engine::ParseJson<Json>(list));
    } else {
        // Earlier builds kept the hand-overs taken instead of the keys.
        const std::string handOvers = settings.GetString(settings_keys::kReleaseHandOvers, "[]");
        state.keys = KeysOfHandOvers(engine::ParseJson<Json>(handOvers), state.counter);
    }
    return state;
}

void ReleaseState::Save(engine::SettingsStore& settings) const {
    settings.SetString(settings_keys::kReleaseCounter, std::to_string(counter));
    settings.SetString(settings_keys::kReleaseSignedAt, std::to_string(signedAt));
    settings.SetString(settings_keys::kReleaseClockFloor, std::to_string(clockFloor));
    Json list = Json::array();
    for (const TrustedKey& k : keys) {
        Json item = {{"key", k.key}, {"from", k.from}};
        if (k.until) {
            item["until"] = *k.until;
        }
        if (!k.by.empty()) {
            item["by"] = k.by;
        }
        list.push_back(std::move(item));
    }
    settings.SetString(settings_keys::kReleaseKeys, list.dump());
    settings.DeleteKey(settings_keys::kReleaseHandOvers);
}

ReleaseVerdict CheckRelease(const Json& record, const std::vector<std::string>& keys,
                            const ReleaseState& state, std::int64_t now,
                            const std::string& serverValuesKey) {
    ReleaseVerdict verdict;
    auto refuse = [&](std::string why) {
        verdict.refusal = std::move(why);
        return verdict;
    };
    if (!record.contains(kReleaseMember)) {
        return refuse("it has no signed release statement (\"release\")");
    }
    const Json& release = record[kReleaseMember];
    if (!IsSignedText(release)) {
        return refuse("its \"release\" is not a statement with a signature");
    }
    const std::string& text = StatementOf(release);
    const std::string& signature = SignatureOf(release);
    std::vector<SignedText> offered;
    if (std::optional<std::string> why = OfferedHandOvers(release, offered)) {
        return refuse(std::move(*why));
    }

    // The keys kept first, then the hand-overs of this release, in order.
    ReleaseKeys trusted(keys, state.keys);
    for (const SignedText& h : offered) {
        trusted.Apply(h, state.counter);
    }
    // A key this app knows, for some counter: a release it signed that is older than the one
    // accepted is a replay, whoever holds the key now.
    if (!trusted.SignerAt(text, signature, std::nullopt)) {
        return refuse("no key this app trusts signs its release statement");
    }
    const std::optional<StatementText> statement = ReadStatement(text);
    if (!statement) {
        return refuse(std::string("its release statement is not a ") + kReleaseFormat +
                      " statement with a counter, times, a manifest digest and a record");
    }
    const std::int64_t counter = statement->counter;
    if (std::optional<std::string> why = Replay(*statement, state)) {
        return refuse(std::move(*why));
    }
    std::optional<std::string> signer = trusted.SignerAt(text, signature, counter);
    if (!signer) {
        return refuse("its key was handed over to another before release " +
                      std::to_string(counter));
    }
    // A clock set back cannot bring an expired statement back: it reads at least the floor,
    // which each statement taken raises to its signing time but never past the clock that took
    // it, so that a statement signed ahead cannot make later ones read as expired.
    const std::int64_t clock = std::max(now, state.clockFloor);
    const bool expired = clock >= statement->expires;

    AcceptedRelease accepted;
    if (std::optional<std::string> why =
            SignedMembers(record, statement->record, serverValuesKey, accepted.record)) {
        return refuse(std::move(*why));
    }
    accepted.counter = counter;
    accepted.signedAt = statement->signedAt;
    accepted.expires = statement->expires;
    accepted.manifestSha256 = statement->manifestSha256;
    accepted.signerKey = std::move(*signer);
    accepted.nothingNew = counter == state.counter;
    if (expired) {
        verdict.expired = std::move(accepted);
        return refuse("its release statement expired at " + UtcText(statement->expires) +
                      " (the clock reads " + UtcText(clock) + "): the operator must sign it anew");
    }
    verdict.release = std::move(accepted);
    verdict.state = {counter, statement->signedAt,
                     std::max(state.clockFloor, std::min(statement->signedAt, now)),
                     trusted.Kept(counter)};
    return verdict;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot compute a SHA-256 digest");
    }
    // `size` is 32 after SHA-256, less than the buffer holds, so the text has 64 digits.
    std::string hex = qx::Utility::ByteArrayToHexString({digest, size});
    // Gives lower case whatever the helper writes, unlike the upper-case digests of the patch
    // index; a plain text comparison has to allow for that.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

std::string UtcText(std::int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    char text[32] = "";
    // A time that cannot be split into a date, or whose text does not fit, is given as bare
    // seconds, so messages still show a value. Second 0 gives 1970-01-01T00:00:00Z.
    if (gmtime_r(&time, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return std::to_string(unixSeconds) + " s";
    }
    return text;
}

}  // namespace tavelo
