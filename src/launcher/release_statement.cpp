// Signed releases: hand-overs, the stored state of what was accepted, and the check of a version
// record against its release statement.
#include "launcher/release_statement.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "common/content_signature.h"
#include "common/utility.h"
#include "engine/json_text.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kCounterKey = "TAVELO_RELEASE_COUNTER";
constexpr const char* kSignedAtKey = "TAVELO_RELEASE_SIGNED";
constexpr const char* kHandOversKey = "TAVELO_RELEASE_HANDOVERS";
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// The members that the server enciphers as it serves them: each member of "domains", and these.
constexpr std::array<const char*, 2> kEnciphered = {"updateDomainSwitch", "updateTime"};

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

std::optional<std::int64_t> Whole(const Json& object, const char* name) {
    if (!object.contains(name) || !object[name].is_number_integer()) {
        return std::nullopt;
    }
    return object[name].get<std::int64_t>();
}

std::optional<SignedText> SignedTextOf(const Json& value) {
    if (!value.is_object() || !value.contains("statement") || !value["statement"].is_string() ||
        !value.contains("signature") || !value["signature"].is_string()) {
        return std::nullopt;
    }
    return SignedText{value["statement"].get<std::string>(), value["signature"].get<std::string>()};
}

Json HandOversJson(const std::vector<SignedText>& handOvers) {
    Json list = Json::array();
    for (const SignedText& h : handOvers) {
        list.push_back({{"statement", h.statement}, {"signature", h.signature}});
    }
    return list;
}

bool IsEnciphered(const std::string& name) {
    return name == "domains" ||
           std::find(kEnciphered.begin(), kEnciphered.end(), name) != kEnciphered.end();
}

// The record member `name` in the clear: deciphered when the record is as served.
std::optional<Json> PlainMember(const std::string& name, const Json& value,
                                const std::string& serverValuesKey) {
    if (serverValuesKey.empty() || !IsEnciphered(name)) {
        return value;
    }
    auto decipher = [&](const Json& v) { return qx::Utility::Decrypt(TextOf(v), serverValuesKey); };
    try {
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
    if (!enciphered) {
        return false;
    }
    if (name == "domains" && plain.is_object() && signedValue.is_object()) {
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
    return plain.is_string() && plain.get<std::string>() == TextOf(signedValue);
}

}  // namespace

ReleaseKeys::ReleaseKeys(const std::vector<std::string>& configured) {
    for (const std::string& key : configured) {
        keys_.push_back({key, 0, kNoEnd});
    }
}

bool ReleaseKeys::Apply(const SignedText& handOver) {
    if (std::find(applied_.begin(), applied_.end(), handOver) != applied_.end()) {
        return false;
    }
    const std::optional<Json> text = Parsed(handOver.statement, kHandOverFormat);
    const std::optional<std::string> oldKey = text ? Text(*text, "old") : std::nullopt;
    const std::optional<std::string> newKey = text ? Text(*text, "new") : std::nullopt;
    const std::optional<std::int64_t> from = text ? Whole(*text, "from") : std::nullopt;
    if (!oldKey || !newKey || !from || *from < 1 || !ContentSignature::IsPublicKey(*newKey)) {
        return false;
    }
    for (Trusted& trusted : keys_) {
        if (trusted.key == *oldKey && trusted.from <= *from && *from < trusted.until &&
            ContentSignature::Verify(handOver.statement, handOver.signature, trusted.key)) {
            trusted.until = *from;
            keys_.push_back({*newKey, *from, kNoEnd});
            applied_.push_back(handOver);
            return true;
        }
    }
    return false;
}

std::optional<std::string> ReleaseKeys::SignerAt(std::string_view data, std::string_view signature,
                                                 std::optional<std::int64_t> counter) const {
    for (const Trusted& trusted : keys_) {
        if ((!counter || (trusted.from <= *counter && *counter < trusted.until)) &&
            ContentSignature::Verify(data, signature, trusted.key)) {
            return trusted.key;
        }
    }
    return std::nullopt;
}

ReleaseState ReleaseState::Load(const engine::SettingsStore& settings) {
    ReleaseState state;
    // A damaged value counts as absent, as an empty store does.
    auto whole = [&](const char* key) -> std::int64_t {
        const std::string text = settings.GetString(key, "");
        try {
            std::size_t used = 0;
            const std::int64_t value = std::stoll(text, &used);
            return used == text.size() && value > 0 ? value : 0;
        } catch (const std::exception&) {
            return 0;
        }
    };
    state.counter = whole(kCounterKey);
    state.signedAt = whole(kSignedAtKey);
    const Json list = engine::ParseJson<Json>(settings.GetString(kHandOversKey, "[]"));
    if (list.is_array()) {
        for (const Json& item : list) {
            if (std::optional<SignedText> h = SignedTextOf(item)) {
                state.handOvers.push_back(std::move(*h));
            }
        }
    }
    return state;
}

void ReleaseState::Save(engine::SettingsStore& settings) const {
    settings.SetString(kCounterKey, std::to_string(counter));
    settings.SetString(kSignedAtKey, std::to_string(signedAt));
    settings.SetString(kHandOversKey, HandOversJson(handOvers).dump());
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
    const std::optional<SignedText> signedRelease = SignedTextOf(release);
    if (!signedRelease) {
        return refuse("its \"release\" is not a statement with a signature");
    }
    const std::optional<Json> statement = Parsed(signedRelease->statement, kReleaseFormat);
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
        return refuse(std::string("its release statement is not a ") + kReleaseFormat +
                      " statement with a counter, times, a manifest digest and a record");
    }

    // Hand-overs taken before first, then those of this release, in order.
    ReleaseKeys trusted(keys);
    ReleaseState next = state;
    for (const SignedText& h : state.handOvers) {
        trusted.Apply(h);
    }
    if (release.contains("handovers") && release["handovers"].is_array()) {
        for (const Json& item : release["handovers"]) {
            std::optional<SignedText> h = SignedTextOf(item);
            if (h && trusted.Apply(*h)) {
                next.handOvers.push_back(std::move(*h));
            }
        }
    }
    // A key this app knows, for some counter: a release it signed that is older than the one
    // accepted is a replay, whoever holds the key now.
    if (!trusted.SignerAt(signedRelease->statement, signedRelease->signature, std::nullopt)) {
        return refuse("no key trusted for release " + std::to_string(*counter) +
                      " signs its release statement");
    }
    if (*counter < state.counter) {
        return refuse("its release " + std::to_string(*counter) + " is older than release " +
                      std::to_string(state.counter) + ", accepted before: a replay");
    }
    std::optional<std::string> signer =
        trusted.SignerAt(signedRelease->statement, signedRelease->signature, *counter);
    if (!signer) {
        return refuse("its key was handed over to another before release " +
                      std::to_string(*counter));
    }
    // A clock set back cannot bring an expired statement back: it reads at least the signing
    // time of the last statement accepted.
    const std::int64_t clock = std::max(now, state.signedAt);
    if (clock >= *expires) {
        return refuse("its release statement expired at " + UtcText(*expires) +
                      " (the clock reads " + UtcText(clock) + "): the operator must sign it anew");
    }

    AcceptedRelease accepted;
    accepted.record = Json::object();
    for (const auto& [name, signedValue] : (*statement)["record"].items()) {
        if (!record.contains(name)) {
            return refuse("it lacks \"" + name + "\", which its release statement signs");
        }
        const std::optional<Json> plain = PlainMember(name, record[name], serverValuesKey);
        if (!plain || !SameMember(name, *plain, signedValue,
                                  !serverValuesKey.empty() && IsEnciphered(name))) {
            return refuse("its \"" + name + "\" is not the one its release statement signs");
        }
        accepted.record[name] = record[name];
    }
    accepted.counter = *counter;
    accepted.signedAt = *signedAt;
    accepted.expires = *expires;
    accepted.manifestSha256 = *manifest;
    accepted.signerKey = std::move(*signer);
    accepted.nothingNew = *counter == state.counter;
    next.counter = *counter;
    next.signedAt = std::max(state.signedAt, *signedAt);
    verdict.release = std::move(accepted);
    verdict.state = std::move(next);
    return verdict;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot compute a SHA-256 digest");
    }
    std::string hex = qx::Utility::ByteArrayToHexString({digest, size});
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

std::string UtcText(std::int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&time, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return std::to_string(unixSeconds) + " s";
    }
    return text;
}

}  // namespace tavelo
