#pragma once
// DomainNameMgr: the domain manager. Keeps the list of interchangeable domains and the domain in
// use, chooses the primary or the overseas set at start-up, composes every service address from
// the domain in use, probes the network and the gateways, and refreshes the domain lists from the
// list hosts. One manager per run, reached through Instance(); everything runs on the main thread.
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/task.h"

namespace tavelo {

class DomainNameMgr : public engine::Component {
public:
    // One probe result: the probed name or address and its round-trip time in milliseconds.
    struct SPingVale {
        std::string strUrl;
        std::int64_t iValue = 999999999;  // no answer
    };

    // Uniform integer r with 0 <= r < bound; bound is at least 1.
    using RandomSource = std::function<int(int bound)>;
    using ReachabilityCallback = std::function<void(bool reachable, const std::string& address)>;
    using RefreshCallback = std::function<void(bool gained)>;

    // `random` picks gateways; left empty, a uniform generator seeded from the system is used.
    explicit DomainNameMgr(RandomSource random = {});
    ~DomainNameMgr() override;

    // The manager of this run, or nullptr before one is created (and after it is destroyed).
    static DomainNameMgr* Instance();

    // Creation: loads the stored request times and the stored domain, and rebuilds the domain
    // lists from the built-in domains and the two domain files.
    void Awake() override;
    // Sorts the gateway probe results of the current cycle once they are all in.
    void Update() override;
    void OnDestroy() override;
    // The launcher waits on the answer of a probe or a refresh: one that ends by an error
    // answers as one that found nothing.
    void OnTaskFailed(const std::string& task, const std::string& error) override;

    // The domain in use.
    std::string GetDomainName() const;

    // Start-up choice of the primary or the overseas set and of the domain to start with
    // (a blocking lookup of the switch host).
    void CheckSdkSwitch();
    // Applies the server's domain settings (the version record's "domains" object in the member
    // order of its text, each member enciphered under the server-values key), member by member in
    // a fixed order whatever the order of the text. nullptr changes nothing. A member that does
    // not decipher or parse is skipped with an error line; the members after it are still applied.
    void SetDomains(const nlohmann::ordered_json* param);

    // Service addresses, composed from the domain in use at every call. Placeholders {0}, {1}...
    // that are left in an address are for the caller to fill.
    std::string CheckVersionUrl() const;
    std::string CheckLimitUrl() const;
    std::string UrlGMNotice() const;
    std::string UrlNoticeConfig() const;
    std::string UrlFeedback() const;
    std::string UrlNoticeList() const;
    std::string AssetURL() const;
    std::string AssetURL2() const;
    std::string GetMaskWordUrl() const;
    std::string GetMaskWordTestUrl() const;
    std::string UrlPokerRecord() const;
    std::string UrlTestPokerRecord() const;
    std::string UrlPokerRecordOpen() const;
    std::string UrlTestPokerRecordOpen() const;
    std::string UrlHandsPokerRecordOpen() const;
    std::string UrlTestHandsPokerRecordOpen() const;
    std::string UrlPokerHandMap() const;
    std::string UrlTestPokerHandMap() const;
    std::string UrlPokerRecordCollect() const;
    std::string UrlTestPokerRecordCollect() const;
    std::string UrlDownLoadPortrait() const;
    std::string UrlTestDownLoadPortrait() const;
    std::string GetShareUrl() const;
    std::string account() const;
    // The push server; empty keeps push notifications off.
    std::string notificationAddress() const;
    const std::string& downloadQR() const { return downloadQR_; }
    const std::vector<std::string>& downloadAddresses() const { return downloadAddresses_; }
    // Nothing until the first domain settings are applied (or the game logic clears it).
    const std::optional<std::string>& ClubLandingPage() const { return ClubLandingPage_; }
    void SetClubLandingPage(std::optional<std::string> page) { ClubLandingPage_ = std::move(page); }

    // Payment pages: name, address, name, address, ... (at most five pairs).
    std::vector<std::string> lstUrlForU;

    // Whether the network is usable: answered at once from the last probe when one started in
    // the last 5 seconds (with address ""), else after a probe of the probe host over ICMP echo
    // (with the address that answered or was tried last, or the probe host when it does not
    // resolve). A new call stops a running probe, whose caller is then never called back.
    void IsNetworkReachable(ReachabilityCallback callback);
    // Moves the domain in use to the next domain of the list, then to the overseas domains;
    // true when it moved.
    bool UpdateCurDoainName();

    // Starts a gateway probe cycle: "gate." + each listed domain, probed side by side.
    void SetGateList();
    // Probes `IP` at once (blocking, at most one second) and adds the result to the cycle.
    void PingIP(const std::string& IP);
    // A gateway picked at random from the fast and slow gateways of the last cycle; the gateway
    // of the domain in use while no cycle has sorted any.
    std::string GetGateURl();
    // The next gateway after the last one failed, or "" when none is left.
    std::string GetNewGateUrl();
    // Position of the gateway last handed out (-1 before the first) and the attempt counter.
    int iCurPortIdx = -1;
    int iCurTyeNum = 0;

    // Fetches new domain lists: the fallback list when `bFinal`, else the update and public
    // lists (stored in the domain files for later runs). At most one request of each kind per
    // 120 seconds, across runs. `fun` (may be empty) receives true when a new list was applied
    // or stored; a newer call replaces a pending callback, which is then never called.
    void GetNewDomainNames(RefreshCallback fun, bool bFinal);
    // The server's refresh switch and list time (Unix seconds), deciphered: requests an update
    // refresh when the switch is 1 and the last update request is older than the list time.
    void UpdateDoinaList(const std::string& strSwitch, const std::string& strTime);
    // Fetches the version record again only to apply its domain settings.
    void UpdateDomains();

private:
    friend class DomainNameMgrTest;

    void ReadFileAndRrcordDomainNames();
    // Rewrites the first domain file from `fastLinks` unless it is empty, and the second from
    // `links` when given (an empty list empties it).
    bool WriteDateInToFile(const std::vector<std::string>& fastLinks,
                           const std::optional<std::vector<std::string>>& links);
    void SetCurrentDomain(const std::string& domain);
    std::string GMUrlRoot() const;
    std::string UpdateUrlRoot() const;
    std::string UpdateUrlRoot2() const;
    std::string FilePath(const std::string& name) const;

    engine::Task ProbeNetwork();
    engine::Task ProbeGateway(std::string g);
    engine::Task RefreshDomainNames();
    engine::Task ExcuteGet(std::string url,
                           std::function<void(const nlohmann::ordered_json&)> callback);

    static inline DomainNameMgr* instance_ = nullptr;

    // Built-in domains from the configuration: the primary set in order of preference
    // (domain, domain2, domain3, domain4) and the two overseas domains.
    std::vector<std::string> builtInDomains;
    std::string seaDomain;
    std::string seaDomain2;

    std::vector<std::string> lstDomainNames;
    std::vector<std::string> lstFastLinks;
    std::string strDomainProtocol = "http";
    std::string strCurUseDomainName;
    std::string strPokerProtocol = "http";
    std::string strCurUsePokerDomain;
    std::string strCurUseOfficialDomains;
    std::string strCurUseIconDomains;
    std::string strCurUseUpdateDomains;
    std::string strCurUseUpdateDomains2;
    std::string notificationServiceUrl;
    std::string strFileName = "UpdateNames.txt";
    std::string strFileName2 = "UpdateNames2.txt";
    ReachabilityCallback PingCallback;
    std::int64_t lLastReqUpdateListTime = -1;
    std::int64_t lLasJudgeTime = -1;
    bool bNormalNetwork = false;
    RefreshCallback RefreshDomainCallback;
    std::string strOldText;
    std::string strOldText2;
    std::int64_t lLsatReqFinalListTime = -1;
    std::string strKey;
    std::string strKey1;
    bool bFinal = false;
    bool bUseOverseasUrl = false;
    std::vector<std::string> lstGate;
    std::vector<std::string> lstGate2;
    std::vector<SPingVale> lstTemp;
    std::string downloadQR_;
    std::vector<std::string> downloadAddresses_;
    std::optional<std::string> ClubLandingPage_;
    bool bCheck = false;

    RandomSource random_;
};

}  // namespace tavelo
