// DomainNameMgr: the start-up choice of the domain set, the server's domain settings and every
// service address composed from the domain in use.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/settings_keys.h"
#include "common/utility.h"
#include "common/values.h"
#include "device/native_tools.h"
#include "domains/domain_name_mgr.h"
#include "domains/domain_name_mgr_internal.h"
#include "engine/json_text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "tavelo/config.h"
#include "tavelo/resolver.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace domains;

// Limits the array elements looked at, not the strings stored: five pages fill at most ten entries
// of lstUrlForU.
constexpr std::size_t kMaxPaymentPages = 5;

// The member's value as text: a string as it is, anything else in its JSON form.
template <typename Json>
std::string TextForm(const Json& value) {
    // dump() would put quotes around a string, so strings are taken directly; the number 5 becomes
    // "5" and a null becomes "null".
    return value.is_string() ? value.template get<std::string>() : value.dump();
}

// Whether the resolver's `answer` is the `expected` address. Two IPv6 texts name one address in
// many forms ("2001:0db8::0001" is the resolver's "2001:db8::1"), so addresses are compared as
// the bytes they parse to; a text that is no address is compared as it is.
bool SameAddress(const std::string& answer, const std::string& expected) {
    // Both texts must parse in the same family. An IPv4 text against an IPv6 text passes neither
    // round and ends in the plain text comparison.
    for (const int family : {AF_INET6, AF_INET}) {
        unsigned char a[16] = {};
        unsigned char b[16] = {};
        if (inet_pton(family, answer.c_str(), a) == 1 &&
            inet_pton(family, expected.c_str(), b) == 1) {
            // An IPv4 address fills only the first four bytes. Both buffers start zeroed, so
            // comparing all sixteen is still exact.
            return std::memcmp(a, b, sizeof a) == 0;
        }
    }
    return answer == expected;
}

}  // namespace

void DomainNameMgr::CheckSdkSwitch() {
    bool overseas = false;
    try {
        const auto addresses = player().resolver().Resolve(player().config().domains.switch_host);
        const std::string answer = addresses.empty() ? "" : addresses.front();
        const std::string v4 = strKey.substr(kKeyFiller.size());
        const std::string v6 = strKey1.substr(kKeyFiller.size());
        overseas = SameAddress(answer, v4) || SameAddress(answer, v6) ||
                   SameAddress(answer, NativeTools::GetTools().GetIPV6(v4));
    } catch (const std::exception& e) {
        Log::Error(
            std::string("DomainNameMgr: the switch lookup failed, using the primary domains: ") +
            e.what());
    }

    if (overseas) {
        bUseOverseasUrl = true;
        SetCurrentDomain(seaDomain);
        lstDomainNames = {seaDomain, seaDomain2};
        return;
    }
    bUseOverseasUrl = false;
    if (lstDomainNames.empty()) {
        return;
    }
    const std::string stored =
        player().settings().GetString(settings_keys::kFastDomain, lstDomainNames.front());
    const bool known =
        Contains(lstDomainNames, stored) || stored == seaDomain || stored == seaDomain2;
    SetCurrentDomain(known ? stored : lstDomainNames.front());
}

// The order of the steps matters: the landing page falls back to the official site, the QR address
// is built on the icon host, and the second resource root overrides the first. Each of these reads
// a value that an earlier step may just have changed.
void DomainNameMgr::SetDomains(const nlohmann::ordered_json* param) {
    if (param == nullptr) {
        return;
    }
    const std::string& key = player().config().keys.server_values;
    // A member that does not decipher is treated as absent, with an error line.
    auto member = [&](const char* name) -> std::optional<std::string> {
        // operator[] on a const object requires the key to exist, so presence is checked before
        // the member is read.
        if (!param->is_object() || !param->contains(name)) {
            return std::nullopt;
        }
        try {
            return qx::Utility::Decrypt(TextForm((*param)[name]), key);
        } catch (const std::exception& e) {
            Log::Error(std::string("DomainNameMgr: the domain setting \"") + name +
                       "\" does not decipher and is skipped: " + e.what());
            return std::nullopt;
        }
    };
    auto parseError = [](const char* name, const std::exception& e) {
        Log::Error(std::string("DomainNameMgr: the domain setting \"") + name +
                   "\" is not a JSON array and is skipped: " + e.what());
    };

    if (auto icon = member("icon")) {
        strCurUseIconDomains = *icon;
    }
    if (auto official = member("official")) {
        strCurUseOfficialDomains = *official;
    }
    // One root serves both asset addresses unless clientResource1 follows: "r" alone gives r and
    // r, with "s" as the second member r and s.
    if (auto root = member("clientResource")) {
        strCurUseUpdateDomains = *root;
        strCurUseUpdateDomains2 = *root;
    }
    if (auto root2 = member("clientResource1")) {
        strCurUseUpdateDomains2 = *root2;
    }
    // Assigned on every call with settings, unlike the other members: when this one is absent, a
    // page set earlier through SetClubLandingPage is replaced by the official site.
    ClubLandingPage_ = member("clubInviteLandingPage").value_or(strCurUseOfficialDomains);

    if (auto charge = member("chargeUrlCfg")) {
        try {
            const auto pages = engine::ParseJson<nlohmann::json>(*charge);
            if (!pages.is_array()) {
                throw std::invalid_argument("not an array");
            }
            // An empty array keeps the payment pages already held; so does text that fails to
            // parse, because the list is cleared only here.
            if (!pages.empty()) {
                lstUrlForU.clear();
                // An element that is not an object, or lacks "name" or "url", adds nothing but
                // still counts towards the five pages.
                const std::size_t count = std::min(kMaxPaymentPages, pages.size());
                // With seven pages of which the second lacks "url", the first five are read and
                // four pairs, eight strings, are stored.
                for (std::size_t i = 0; i < count; ++i) {
                    const auto& page = pages[i];
                    if (page.is_object() && page.contains("name") && page.contains("url")) {
                        // Name and address are added together, which keeps names at even positions
                        // and addresses at odd ones.
                        lstUrlForU.push_back(TextForm(page["name"]));
                        lstUrlForU.push_back(TextForm(page["url"]));
                    }
                }
            }
        } catch (const std::exception& e) {
            parseError("chargeUrlCfg", e);
        }
    }

    if (auto download = member("downloadUrlCfg")) {
        try {
            // Member order of each entry is the order of the addresses.
            const auto entries = engine::ParseJson<nlohmann::ordered_json>(*download);
            // Cleared after parsing, so unparsable text keeps the earlier addresses, while valid
            // JSON that is not an array leaves none.
            downloadAddresses_.clear();
            if (!entries.is_array()) {
                throw std::invalid_argument("not an array");
            }
            for (const auto& entry : entries) {
                if (!entry.is_object()) {
                    continue;
                }
                // Iterating an object yields its values and the keys are ignored:
                // {"x":"p","y":null,"z":"q"} adds p, then q.
                for (const auto& value : entry) {
                    // A null value is no address.
                    std::string text = value.is_null() ? "" : TextForm(value);
                    if (!text.empty()) {
                        downloadAddresses_.push_back(std::move(text));
                    }
                }
            }
        } catch (const std::exception& e) {
            parseError("downloadUrlCfg", e);
        }
    }

    if (auto qrcode = member("qrcode")) {
        // The icon host is copied into the address now; a later change of the host reaches it only
        // when "qrcode" is sent again.
        downloadQR_ = strCurUseIconDomains + "/" + *qrcode;
    }
    if (auto push = member("push_server_url")) {
        notificationServiceUrl = *push;
    }
}

std::string DomainNameMgr::GMUrlRoot() const {
    return strDomainProtocol + "://gm." + strCurUseDomainName + "/";
}

// A root sent by the server is used as it stands, without strDomainProtocol in front, so it has to
// bring its own scheme. Without one, the address follows the domain in use.
std::string DomainNameMgr::UpdateUrlRoot() const {
    return strCurUseUpdateDomains.empty()
               ? strDomainProtocol + "://update." + strCurUseDomainName + "/"
               : strCurUseUpdateDomains + "/";
}

// Has the same fallback as UpdateUrlRoot, so both roots are equal until the server settings give
// them different values.
std::string DomainNameMgr::UpdateUrlRoot2() const {
    return strCurUseUpdateDomains2.empty()
               ? strDomainProtocol + "://update." + strCurUseDomainName + "/"
               : strCurUseUpdateDomains2 + "/";
}

// Channel and version are filled in here, whereas the notice addresses below leave them as
// placeholders for the caller.
std::string DomainNameMgr::CheckVersionUrl() const {
    return GMUrlRoot() + "v?channel=" + qx::Values::PlatformName() +
           "&version=" + std::to_string(qx::Values::BundleVersionCode);
}

std::string DomainNameMgr::CheckLimitUrl() const {
    return GMUrlRoot() + "cl?channel=" + qx::Values::PlatformName() +
           "&version=" + std::to_string(qx::Values::BundleVersionCode);
}

std::string DomainNameMgr::UrlGMNotice() const { return GMUrlRoot() + "n?channel={0}&version={1}"; }

std::string DomainNameMgr::UrlNoticeConfig() const {
    return GMUrlRoot() + "gn?channel={0}&version={1}&lang={2}";
}

std::string DomainNameMgr::UrlFeedback() const { return GMUrlRoot() + "f"; }

std::string DomainNameMgr::UrlNoticeList() const {
    return strDomainProtocol + "://notice." + strCurUseDomainName + "/{0}/List{1}.htm";
}

// The path contains the bundle version, so each version reads its own release folder; the result
// has no final slash.
std::string DomainNameMgr::AssetURL() const {
    return UpdateUrlRoot() + "release/" + qx::Values::BundleVersion + "/" + qx::Values::AssetURL_OS;
}

std::string DomainNameMgr::AssetURL2() const {
    return UpdateUrlRoot2() + "release/" + qx::Values::BundleVersion + "/" +
           qx::Values::AssetURL_OS;
}

std::string DomainNameMgr::GetMaskWordUrl() const {
    return UpdateUrlRoot() + "release/mask/word.dat";
}

std::string DomainNameMgr::GetMaskWordTestUrl() const {
    return UpdateUrlRoot() + "test/mask/word.dat";
}

// The record addresses use their own protocol and domain fields. SetCurrentDomain changes that
// domain together with the general one, so both move at the same time.
std::string DomainNameMgr::UrlPokerRecord() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain + "/authenticate/{0}/{1}/{2}";
}

std::string DomainNameMgr::UrlTestPokerRecord() const {
    return strPokerProtocol + "://test.hh." + strCurUsePokerDomain + "/authenticate/{0}/{1}/{2}";
}

std::string DomainNameMgr::UrlPokerRecordOpen() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain + "/view/{0}/{1}/{2}/{3}/{4}";
}

// Gives the same address as the live view; only some of the test variants use the "test.hh." host.
std::string DomainNameMgr::UrlTestPokerRecordOpen() const { return UrlPokerRecordOpen(); }

std::string DomainNameMgr::UrlHandsPokerRecordOpen() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain +
           "/hand2/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}";
}

std::string DomainNameMgr::UrlTestHandsPokerRecordOpen() const { return UrlHandsPokerRecordOpen(); }

std::string DomainNameMgr::UrlPokerHandMap() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain +
           "/one-type-card/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}/{8}";
}

std::string DomainNameMgr::UrlTestPokerHandMap() const {
    return strPokerProtocol + "://test.hh." + strCurUsePokerDomain +
           "/one-type-card/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}/{8}";
}

std::string DomainNameMgr::UrlPokerRecordCollect() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain + "/api";
}

std::string DomainNameMgr::UrlTestPokerRecordCollect() const { return UrlPokerRecordCollect(); }

// The icon host is returned as stored, with no scheme or path added.
std::string DomainNameMgr::UrlDownLoadPortrait() const { return strCurUseIconDomains; }

std::string DomainNameMgr::UrlTestDownLoadPortrait() const { return strCurUseIconDomains; }

std::string DomainNameMgr::GetShareUrl() const { return strCurUseOfficialDomains; }

std::string DomainNameMgr::account() const { return "http://sender." + strCurUseDomainName; }

// Empty until the server settings supply "push_server_url"; later settings without that member
// keep the last value.
std::string DomainNameMgr::notificationAddress() const { return notificationServiceUrl; }

}  // namespace tavelo
