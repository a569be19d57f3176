#include "domains/domain_name_mgr.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/server_time.h"
#include "common/text.h"
#include "common/utility.h"
#include "common/values.h"
#include "device/native_tools.h"
#include "engine/clock.h"
#include "engine/config.h"
#include "engine/files.h"
#include "engine/http_client.h"
#include "engine/icmp_echo.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/resolver.h"
#include "engine/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;

constexpr std::int64_t kNoAnswer = 999999999;
// A reachability answer is reused for 5 seconds; a list refresh of one kind waits 120 seconds.
constexpr std::int64_t kJudgeWindowTicks = 50'000'000;
constexpr std::int64_t kRefreshSpacingTicks = 1'200'000'000;
constexpr std::size_t kMaxProbeAddresses = 4;
constexpr double kWaitStep = 0.1;
constexpr int kMaxProbeWaits = 32;
constexpr int kMaxGatewayWaits = 10;
constexpr int kPingTimeoutMs = 1000;
constexpr std::size_t kMaxPaymentPages = 5;

constexpr const char* kFastDomainKey = "QX_FAST_DOMAIN";
constexpr const char* kUpdateTimeKey = "Poker_LastRDTimeUpdate";
constexpr const char* kFinalTimeKey = "Poker_LastRDTimeFinal";

constexpr const char* kProbeTask = "IsNetworkReachable";
constexpr const char* kRefreshTask = "GetNewDomainNames";

constexpr const char* kUpdateListPath = "/domain/updateDomains.text";
constexpr const char* kPublicListPath = "/domain/updateDomainsPublic.text";
constexpr const char* kFinalListPath = "/domain/updateDomainFinal.text";

// The switch answers ride in strKey and strKey1 behind four filler characters: a dotted IPv4
// answer fills characters 4 to 15 and an IPv6 answer in the resolver's form 4 to 26. The
// comparison reads from character 4 to the end, so an answer of another length is compared
// whole, as configured, rather than clipped or padded into a text that could never match.
constexpr std::string_view kKeyFiller = "QXDN";

DomainNameMgr::RandomSource UniformRandom() {
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    return [generator](int bound) {
        return std::uniform_int_distribution<int>(0, bound - 1)(*generator);
    };
}

// Lines of a domain file: a leading byte-order mark is dropped, and a line ends at a line feed,
// a carriage return plus line feed, or a carriage return. A final line end opens no new line.
std::vector<std::string> SplitLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        start = end + (crlf ? 2 : 1);
    }
    return lines;
}

// A domain is a bare host name: dot-separated labels of ASCII letters, digits and hyphens, no
// label empty, longer than 63 or with a hyphen at either end, 253 characters at most. Every
// service address is composed as scheme "://" label domain "/" path, so nothing else may come
// from a list: a ":", "/", "@", "?", "#", "\\", "%" or white space would change the host, the
// port or the path that an address names.
bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    for (std::string_view label : SplitText(text, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
                return false;
            }
        }
    }
    return true;
}

// Adds a deciphered entry of a list or a domain file to `entries` when it is a domain. An empty
// entry counts as none; any other that is no host name is skipped with an error line.
void AddDomain(std::vector<std::string>& entries, std::string entry, const std::string& source) {
    if (entry.empty()) {
        return;
    }
    if (!IsHostName(entry)) {
        Log::Error("DomainNameMgr: an entry of " + source + " is no host name and is skipped: \"" +
                   entry + "\"");
        return;
    }
    entries.push_back(std::move(entry));
}

// The domains of a domain file; a missing file has none. A line that does not decipher is
// skipped with an error line so that the rest of the file still loads.
std::vector<std::string> ReadDomainFile(const std::string& path) {
    std::vector<std::string> entries;
    const auto text = engine::Files::ReadAll(path);
    if (!text) {
        return entries;
    }
    for (const auto& line : SplitLines(*text)) {
        try {
            AddDomain(entries, qx::Utility::Decrypt(std::string_view(line)), path);
        } catch (const std::exception& e) {
            Log::Error("DomainNameMgr: a line of " + path +
                       " does not decipher and is skipped: " + e.what());
        }
    }
    return entries;
}

// The text of a list host's answer. Only a 200 answer carries a list: the body of an error page
// is not one, and neither is that of a transfer that failed.
std::string ListText(const engine::HttpRequest& answer) {
    return !answer.HasError() && answer.StatusCode() == 200 ? answer.Text() : std::string();
}

// The domains of a list host's answer text, enciphered under `key`: nothing when the text is
// empty or does not decipher (there is no list then), else the ";"-separated domains it holds.
std::optional<std::vector<std::string>> DecipherList(const std::string& text,
                                                     const std::string& key,
                                                     const std::string& source) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::string plain;
    try {
        plain = qx::Utility::Decrypt(text, key);
    } catch (const std::exception& e) {
        Log::Error("DomainNameMgr: the domain list of " + source +
                   " does not decipher: " + e.what());
        return std::nullopt;
    }
    std::vector<std::string> entries;
    for (std::string_view piece : SplitText(plain, ';')) {
        AddDomain(entries, std::string(piece), source);
    }
    return entries;
}

// The member's value as text: a string as it is, anything else in its JSON form.
template <typename Json>
std::string TextForm(const Json& value) {
    return value.is_string() ? value.template get<std::string>() : value.dump();
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

DomainNameMgr::DomainNameMgr(RandomSource random)
    : random_(random ? std::move(random) : UniformRandom()) {}

DomainNameMgr::~DomainNameMgr() {
    if (instance_ == this) {
        instance_ = nullptr;
    }
}

DomainNameMgr* DomainNameMgr::Instance() { return instance_; }

void DomainNameMgr::Awake() {
    const auto& domains = player().config().domains;
    if (domains.primary.empty() || domains.overseas.size() < 2) {
        throw std::invalid_argument(
            "set [domains] primary and overseas in the configuration: the domain manager needs "
            "at least one primary domain and two overseas domains");
    }
    builtInDomains = domains.primary;
    seaDomain = domains.overseas[0];
    seaDomain2 = domains.overseas[1];
    strDomainProtocol = domains.protocol;
    strPokerProtocol = domains.poker_protocol;
    strCurUseOfficialDomains = domains.official_site;
    strCurUseIconDomains = domains.icon_host;
    strKey = std::string(kKeyFiller) + domains.switch_answer_v4;
    strKey1 = std::string(kKeyFiller) + domains.switch_answer_v6;

    instance_ = this;
    auto& settings = player().settings();
    lLastReqUpdateListTime =
        ParseDecimal<std::int64_t>(settings.GetString(kUpdateTimeKey, "")).value_or(0);
    lLsatReqFinalListTime =
        ParseDecimal<std::int64_t>(settings.GetString(kFinalTimeKey, "")).value_or(0);
    SetCurrentDomain(settings.GetString(kFastDomainKey, builtInDomains.front()));
    strOldText.clear();
    ReadFileAndRrcordDomainNames();
    downloadAddresses_.clear();
    downloadQR_.clear();
}

void DomainNameMgr::OnDestroy() {
    if (instance_ == this) {
        instance_ = nullptr;
    }
}

void DomainNameMgr::OnTaskFailed(const std::string& task, const std::string& /*error*/) {
    if (task == kProbeTask) {
        bNormalNetwork = false;
        if (auto callback = std::exchange(PingCallback, nullptr)) {
            callback(false, player().config().domains.probe_host);
        }
    } else if (task == kRefreshTask) {
        if (auto callback = std::exchange(RefreshDomainCallback, nullptr)) {
            callback(false);
        }
    }
}

std::string DomainNameMgr::FilePath(const std::string& name) const {
    return player().files().persistentDataPath() + "/" + name;
}

void DomainNameMgr::SetCurrentDomain(const std::string& domain) {
    strCurUseDomainName = domain;
    strCurUsePokerDomain = domain;
}

// ---- Domain list store ----

void DomainNameMgr::ReadFileAndRrcordDomainNames() {
    lstDomainNames = builtInDomains;
    lstFastLinks = builtInDomains;

    // A file none of whose lines gives a domain counts as a file without lines: the built-in
    // domains stay rather than leaving the manager with nothing to try.
    bool firstSupplied = false;
    const auto first = ReadDomainFile(FilePath(strFileName));
    if (!first.empty()) {
        lstDomainNames.clear();
        lstFastLinks.clear();
        for (const auto& entry : first) {
            if (!Contains(lstDomainNames, entry)) {
                lstDomainNames.push_back(entry);
            }
            lstFastLinks.push_back(entry);
        }
        firstSupplied = true;
    }

    const auto second = ReadDomainFile(FilePath(strFileName2));
    if (!second.empty()) {
        if (!firstSupplied) {
            lstDomainNames.clear();
        }
        for (const auto& entry : second) {
            if (!Contains(lstDomainNames, entry)) {
                lstDomainNames.push_back(entry);
            }
        }
    }
}

bool DomainNameMgr::WriteDateInToFile(const std::vector<std::string>& fastLinks,
                                      const std::optional<std::vector<std::string>>& links) {
    auto write = [this](const std::string& name, const std::vector<std::string>& entries) {
        const std::string path = FilePath(name);
        try {
            std::string text;
            for (const auto& entry : entries) {
                text += qx::Utility::Encrypt(std::string_view(entry));
                text += '\n';
            }
            engine::Files::WriteAtomic(path, text);
            return true;
        } catch (const std::exception& e) {
            Log::Error("DomainNameMgr: cannot write the domain file " + path + ": " + e.what());
            return false;
        }
    };
    bool written = true;
    if (!fastLinks.empty()) {
        written = write(strFileName, fastLinks);
    }
    if (links) {
        written = write(strFileName2, *links) && written;
    }
    return written;
}

std::string DomainNameMgr::GetDomainName() const { return strCurUseDomainName; }

// ---- Endpoint composition ----

void DomainNameMgr::CheckSdkSwitch() {
    bool overseas = false;
    try {
        const auto addresses = player().resolver().Resolve(player().config().domains.switch_host);
        const std::string answer = addresses.empty() ? "" : addresses.front();
        const std::string v4 = strKey.substr(kKeyFiller.size());
        const std::string v6 = strKey1.substr(kKeyFiller.size());
        overseas = answer == v4 || answer == v6 || answer == NativeTools::GetTools().GetIPV6(v4);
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
        player().settings().GetString(kFastDomainKey, lstDomainNames.front());
    const bool known =
        Contains(lstDomainNames, stored) || stored == seaDomain || stored == seaDomain2;
    SetCurrentDomain(known ? stored : lstDomainNames.front());
}

void DomainNameMgr::SetDomains(const nlohmann::json* param) {
    if (param == nullptr) {
        return;
    }
    const std::string& key = player().config().keys.server_values;
    // A member that does not decipher is treated as absent, with an error line.
    auto member = [&](const char* name) -> std::optional<std::string> {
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
    if (auto root = member("clientResource")) {
        strCurUseUpdateDomains = *root;
        strCurUseUpdateDomains2 = *root;
    }
    if (auto root2 = member("clientResource1")) {
        strCurUseUpdateDomains2 = *root2;
    }
    ClubLandingPage_ = member("clubInviteLandingPage").value_or(strCurUseOfficialDomains);

    if (auto charge = member("chargeUrlCfg")) {
        try {
            const auto pages = nlohmann::json::parse(*charge);
            if (!pages.is_array()) {
                throw std::invalid_argument("not an array");
            }
            if (!pages.empty()) {
                lstUrlForU.clear();
                // An element that is not an object, or lacks "name" or "url", adds nothing but
                // still counts towards the five pages.
                const std::size_t count = std::min(kMaxPaymentPages, pages.size());
                for (std::size_t i = 0; i < count; ++i) {
                    const auto& page = pages[i];
                    if (page.is_object() && page.contains("name") && page.contains("url")) {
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
            const auto entries = nlohmann::ordered_json::parse(*download);
            downloadAddresses_.clear();
            if (!entries.is_array()) {
                throw std::invalid_argument("not an array");
            }
            for (const auto& entry : entries) {
                if (!entry.is_object()) {
                    continue;
                }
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
        downloadQR_ = strCurUseIconDomains + "/" + *qrcode;
    }
    if (auto push = member("push_server_url")) {
        notificationServiceUrl = *push;
    }
}

std::string DomainNameMgr::GMUrlRoot() const {
    return strDomainProtocol + "://gm." + strCurUseDomainName + "/";
}

std::string DomainNameMgr::UpdateUrlRoot() const {
    return strCurUseUpdateDomains.empty()
               ? strDomainProtocol + "://update." + strCurUseDomainName + "/"
               : strCurUseUpdateDomains + "/";
}

std::string DomainNameMgr::UpdateUrlRoot2() const {
    return strCurUseUpdateDomains2.empty()
               ? strDomainProtocol + "://update." + strCurUseDomainName + "/"
               : strCurUseUpdateDomains2 + "/";
}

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

std::string DomainNameMgr::UrlPokerRecord() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain + "/authenticate/{0}/{1}/{2}";
}

std::string DomainNameMgr::UrlTestPokerRecord() const {
    return strPokerProtocol + "://test.hh." + strCurUsePokerDomain + "/authenticate/{0}/{1}/{2}";
}

std::string DomainNameMgr::UrlPokerRecordOpen() const {
    return strPokerProtocol + "://hh." + strCurUsePokerDomain + "/view/{0}/{1}/{2}/{3}/{4}";
}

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

std::string DomainNameMgr::UrlDownLoadPortrait() const { return strCurUseIconDomains; }

std::string DomainNameMgr::UrlTestDownLoadPortrait() const { return strCurUseIconDomains; }

std::string DomainNameMgr::GetShareUrl() const { return strCurUseOfficialDomains; }

std::string DomainNameMgr::account() const { return "http://sender." + strCurUseDomainName; }

std::string DomainNameMgr::notificationAddress() const { return notificationServiceUrl; }

// ---- Reachability probing and domain choice ----

void DomainNameMgr::IsNetworkReachable(ReachabilityCallback callback) {
    StopTask(kProbeTask);
    PingCallback = nullptr;
    const std::int64_t now = engine::Clock::Current().LocalNowTicks();
    if (now - lLasJudgeTime > kJudgeWindowTicks) {
        lLasJudgeTime = now;
        PingCallback = std::move(callback);
        StartTask(kProbeTask, ProbeNetwork());
    } else if (callback) {
        callback(bNormalNetwork, "");
    }
}

engine::Task DomainNameMgr::ProbeNetwork() {
    // The callback is taken out before it runs: it may start the next probe at once.
    auto answer = [this](bool reachable, const std::string& address) {
        auto callback = std::exchange(PingCallback, nullptr);
        if (callback) {
            callback(reachable, address);
        }
    };

    std::string reported = player().config().domains.probe_host;
    std::vector<std::string> addresses;
    try {
        addresses = player().resolver().Resolve(reported);
    } catch (const std::exception& e) {
        Log::Error(std::string("DomainNameMgr: the probe host does not resolve: ") + e.what());
    }
    bNormalNetwork = false;
    if (addresses.empty()) {
        answer(false, reported);
        co_return;
    }
    if (addresses.size() > kMaxProbeAddresses) {
        addresses.resize(kMaxProbeAddresses);
    }
    for (const auto& address : addresses) {
        reported = address;
        const auto echo = player().icmp().Send(address);
        for (int waits = 0; !echo->IsDone() && waits < kMaxProbeWaits; ++waits) {
            co_await engine::WaitSeconds(kWaitStep);
        }
        if (echo->IsDone()) {
            bNormalNetwork = true;
            co_await engine::NextFrame();
            answer(true, reported);
            co_return;
        }
    }
    answer(bNormalNetwork, reported);
}

bool DomainNameMgr::UpdateCurDoainName() {
    if (lstDomainNames.empty()) {
        return false;
    }
    // Each candidate once, at its first place: a list with repeats (a list host may send one)
    // would otherwise lead the walk round in a circle and the failover would never end.
    std::vector<std::string> chain;
    auto addOnce = [&chain](const std::string& candidate) {
        if (std::find(chain.begin(), chain.end(), candidate) == chain.end()) {
            chain.push_back(candidate);
        }
    };
    std::for_each(lstDomainNames.begin(), lstDomainNames.end(), addOnce);
    addOnce(seaDomain);
    addOnce(seaDomain2);
    const std::string before = strCurUseDomainName;
    if (before == chain.back()) {
        return false;
    }
    const auto found = std::find(chain.begin(), chain.end() - 1, before);
    if (found != chain.end() - 1) {
        SetCurrentDomain(*(found + 1));
    }
    return strCurUseDomainName != before;
}

void DomainNameMgr::SetGateList() {
    bCheck = false;
    lstGate.clear();
    lstGate2.clear();
    lstTemp.clear();
    for (const auto& domain : lstDomainNames) {
        StartTask(ProbeGateway("gate." + domain));
    }
}

engine::Task DomainNameMgr::ProbeGateway(std::string g) {
    std::int64_t value = kNoAnswer;
    const auto echo = player().icmp().Send(g);
    for (int waits = 0; !echo->IsDone() && waits < kMaxGatewayWaits; ++waits) {
        co_await engine::WaitSeconds(kWaitStep);
    }
    if (echo->IsDone()) {
        value = echo->RoundTripMs();
    }
    lstTemp.push_back({std::move(g), value});
}

void DomainNameMgr::PingIP(const std::string& IP) {
    std::int64_t value = kNoAnswer;
    try {
        const auto addresses = player().resolver().Resolve(IP);
        if (!addresses.empty()) {
            value =
                player().icmp().SendBlocking(addresses.front(), kPingTimeoutMs).value_or(kNoAnswer);
        }
    } catch (const std::exception& e) {
        Log::Warning("DomainNameMgr: cannot ping " + IP + ": " + e.what());
    }
    lstTemp.push_back({IP, value});
}

void DomainNameMgr::Update() {
    if (bCheck || lstTemp.empty() || lstTemp.size() != lstDomainNames.size()) {
        return;
    }
    bCheck = true;
    for (const auto& result : lstTemp) {
        const bool fastLink = std::any_of(
            lstFastLinks.begin(), lstFastLinks.end(),
            [&](const auto& link) { return result.strUrl.find(link) != std::string::npos; });
        if (fastLink) {
            if (result.iValue >= 1 && result.iValue <= 300) {
                lstGate.push_back(result.strUrl);
            }
        } else if (result.iValue >= 1 && result.iValue <= 1500) {
            lstGate2.push_back(result.strUrl);
        }
    }
}

std::string DomainNameMgr::GetGateURl() {
    const int n = static_cast<int>(lstGate.size());
    const int m = static_cast<int>(lstGate2.size());
    if (n >= 1) {
        iCurTyeNum = 0;
        int r = random_(n);
        if (r >= 1) {
            iCurPortIdx = r;
            return lstGate[r];
        }
        if (m >= 1) {
            r = random_(m);
            if (r >= 1) {
                iCurPortIdx = n + r;
                return lstGate2[r];
            }
        }
        // With no slow gateways to draw from, the first fast gateway is the pick.
        iCurPortIdx = 0;
        return lstGate[0];
    }
    if (m == 0) {
        return "gate." + strCurUseDomainName;
    }
    const int r = random_(m);
    iCurPortIdx = r;
    return lstGate2[r];
}

std::string DomainNameMgr::GetNewGateUrl() {
    const int n = static_cast<int>(lstGate.size());
    const int m = static_cast<int>(lstGate2.size());
    std::string result;
    if (iCurPortIdx != -1 && n >= 2 && iCurTyeNum < n) {
        ++iCurTyeNum;
        iCurPortIdx = (iCurPortIdx + iCurTyeNum) % n;
        result = lstGate[iCurPortIdx];
    }
    if (result.empty() && iCurPortIdx != -1 && m >= 1 && iCurTyeNum < n + m) {
        ++iCurTyeNum;
        const int i = (iCurTyeNum + iCurPortIdx - 2 * n) % m;
        if (i >= 0) {
            result = lstGate2[i];
            iCurPortIdx = n + i;
        }
    }
    return result;
}

// ---- Domain list refresh ----

void DomainNameMgr::GetNewDomainNames(RefreshCallback fun, bool bFinalList) {
    bFinal = bFinalList;
    const std::int64_t last = bFinal ? lLsatReqFinalListTime : lLastReqUpdateListTime;
    if (engine::Clock::Current().UtcNowTicks() - last > kRefreshSpacingTicks) {
        RefreshDomainCallback = std::move(fun);
        StopTask(kRefreshTask);
        StartTask(kRefreshTask, RefreshDomainNames());
    } else if (fun) {
        fun(false);
    }
}

engine::Task DomainNameMgr::RefreshDomainNames() {
    const auto& domains = player().config().domains;
    const std::string& key = player().config().keys.server_values;

    // The kind is read afresh at every step: a later call may have changed it meanwhile.
    const auto first =
        player().http().Get(bFinal ? "http://" + domains.fallback_host + kFinalListPath
                                   : "http://" + domains.list_host + kUpdateListPath);
    co_await *first;
    std::shared_ptr<engine::HttpRequest> second;
    if (!bFinal) {
        second = player().http().Get("http://" + domains.list_host + kPublicListPath);
        co_await *second;
    }

    const std::int64_t now = engine::Clock::Current().UtcNowTicks();
    if (bFinal) {
        lLsatReqFinalListTime = now;
        player().settings().SetString(kFinalTimeKey, std::to_string(now));
    } else {
        lLastReqUpdateListTime = now;
        player().settings().SetString(kUpdateTimeKey, std::to_string(now));
    }

    const std::string t1 = ListText(*first);
    std::optional<std::string> t2;
    if (second) {
        t2 = ListText(*second);
    }
    const bool noNewText =
        (t1.empty() && (!t2 || t2->empty())) || (t1 == strOldText && (!t2 || *t2 == strOldText2));
    bool outcome = false;
    if (!noNewText) {
        // A list that did not come (no answer, an error page, no cipher text) gives no entries,
        // and its domain file keeps what an earlier refresh stored there.
        const auto a = DecipherList(t1, key, first->url()).value_or(std::vector<std::string>());
        strOldText = t1;
        std::optional<std::vector<std::string>> b;
        if (t2) {
            b = DecipherList(*t2, key, second->url());
            strOldText2 = *t2;
        }
        if (!a.empty() || (b && !b->empty())) {
            if (!bFinal && bUseOverseasUrl) {
                // The overseas set stays for this run; the new lists wait for a later one.
                outcome = WriteDateInToFile(a, b);
            } else {
                lstDomainNames = a;
                if (b) {
                    lstDomainNames.insert(lstDomainNames.end(), b->begin(), b->end());
                }
                SetCurrentDomain(lstDomainNames.front());
                if (!bFinal) {
                    WriteDateInToFile(a, b);
                }
                outcome = true;
            }
        }
    }

    auto callback = std::exchange(RefreshDomainCallback, nullptr);
    if (callback) {
        callback(outcome);
    }
}

void DomainNameMgr::UpdateDoinaList(const std::string& strSwitch, const std::string& strTime) {
    if (ParseDecimal<std::int32_t>(strSwitch).value_or(0) != 1) {
        return;
    }
    const std::int64_t listTime = ParseDecimal<std::int64_t>(strTime).value_or(0);
    const std::int64_t lastSeconds =
        ServerTime::Instance().GetNowTick(lLastReqUpdateListTime) / 1000;
    if (lastSeconds < listTime) {
        GetNewDomainNames(nullptr, false);
    }
}

void DomainNameMgr::UpdateDomains() {
    StartTask(ExcuteGet(CheckVersionUrl(), [this](const nlohmann::json& record) {
        if (record.is_array() && !record.empty() && record[0].is_object() &&
            record[0].contains("domains")) {
            const auto& settings = record[0]["domains"];
            SetDomains(settings.is_object() ? &settings : nullptr);
        }
    }));
}

engine::Task DomainNameMgr::ExcuteGet(std::string url,
                                      std::function<void(const nlohmann::json&)> callback) {
    const auto request = player().http().Get(url);
    co_await *request;
    if (request->HasError() || request->Text().empty()) {
        co_return;
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(request->Text());
    } catch (const nlohmann::json::parse_error& e) {
        Log::Error("DomainNameMgr: the answer of " + url + " is not JSON: " + e.what());
        co_return;
    }
    if (callback) {
        callback(value);
    }
}

}  // namespace tavelo
