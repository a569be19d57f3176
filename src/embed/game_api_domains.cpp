// The game API of the domain manager: tavelo.DomainNameMgr, the domain in use and every service
// address composed on it, read afresh at each access.
#include <optional>
#include <string>
#include <utility>

#include "domains/domain_name_mgr.h"
#include "embed/game_api_internal.h"

namespace tavelo::game_api {
namespace {

using engine::LuaClass;

// Looks the manager up anew on each call and keeps no pointer, so one created after the binding is
// found. A null instance ends in the exception from Present, not in a null dereference.
DomainNameMgr& Domains() {
    return Present(DomainNameMgr::Instance(),
                   "no domain manager: the launcher scene has not created it yet");
}

// The read-only addresses, each with what the game logic fills its {0}, {1}, ... with.
struct Address {
    const char* name;
    // A pointer to a const member function, not tied to an object. A getter that takes arguments,
    // is not const or returns something other than a std::string does not fit here and needs its
    // own registration, as at the end of BindDomains.
    std::string (DomainNameMgr::*get)() const;
    // Help text only: no code here fills the placeholders. "{0} to {2}" tells the game logic to
    // supply three values.
    const char* description;
};
// A new row is all that a further read-only address needs, since BindDomains walks the whole
// table. Names and descriptions are string literals, so they outlive the binding.
constexpr Address kAddresses[] = {
    {"CheckVersionUrl", &DomainNameMgr::CheckVersionUrl, "The version check's address"},
    {"CheckLimitUrl", &DomainNameMgr::CheckLimitUrl, "The limited-mode check's address"},
    {"UrlGMNotice", &DomainNameMgr::UrlGMNotice, "The notice address; {0} channel, {1} version"},
    {"UrlNoticeConfig", &DomainNameMgr::UrlNoticeConfig,
     "The notice configuration address; {0} channel, {1} version, {2} language"},
    {"UrlFeedback", &DomainNameMgr::UrlFeedback, "The feedback address"},
    {"UrlNoticeList", &DomainNameMgr::UrlNoticeList, "The notice list page; {0} folder, {1} page"},
    {"AssetURL", &DomainNameMgr::AssetURL, "The content folder of the content version"},
    {"AssetURL2", &DomainNameMgr::AssetURL2, "The second content source's folder"},
    {"GetMaskWordUrl", &DomainNameMgr::GetMaskWordUrl, "The word-filter list"},
    {"GetMaskWordTestUrl", &DomainNameMgr::GetMaskWordTestUrl, "The test word-filter list"},
    {"UrlPokerRecord", &DomainNameMgr::UrlPokerRecord, "The hand records' sign-in; {0} to {2}"},
    {"UrlTestPokerRecord", &DomainNameMgr::UrlTestPokerRecord,
     "The test hand records' sign-in; {0} to {2}"},
    {"UrlPokerRecordOpen", &DomainNameMgr::UrlPokerRecordOpen, "A hand record page; {0} to {4}"},
    {"UrlTestPokerRecordOpen", &DomainNameMgr::UrlTestPokerRecordOpen,
     "A hand record page (as UrlPokerRecordOpen); {0} to {4}"},
    {"UrlHandsPokerRecordOpen", &DomainNameMgr::UrlHandsPokerRecordOpen,
     "A hand's replay page; {0} to {7}"},
    {"UrlTestHandsPokerRecordOpen", &DomainNameMgr::UrlTestHandsPokerRecordOpen,
     "A hand's replay page (as UrlHandsPokerRecordOpen); {0} to {7}"},
    {"UrlPokerHandMap", &DomainNameMgr::UrlPokerHandMap, "A hand-type chart; {0} to {8}"},
    {"UrlTestPokerHandMap", &DomainNameMgr::UrlTestPokerHandMap,
     "A test hand-type chart; {0} to {8}"},
    {"UrlPokerRecordCollect", &DomainNameMgr::UrlPokerRecordCollect, "The hand records' API"},
    {"UrlTestPokerRecordCollect", &DomainNameMgr::UrlTestPokerRecordCollect,
     "The hand records' API (as UrlPokerRecordCollect)"},
    {"UrlDownLoadPortrait", &DomainNameMgr::UrlDownLoadPortrait, "The portraits' host"},
    {"UrlTestDownLoadPortrait", &DomainNameMgr::UrlTestDownLoadPortrait,
     "The portraits' host (as UrlDownLoadPortrait)"},
    {"GetShareUrl", &DomainNameMgr::GetShareUrl, "The official site that shares link to"},
    {"account", &DomainNameMgr::account, "The account sender's address"},
    {"notificationAddress", &DomainNameMgr::notificationAddress,
     "The push server; empty keeps push notifications off"},
};

}  // namespace

void BindDomains(engine::LuaRuntime& runtime) {
    LuaClass<DomainNameMgr> domains(
        runtime, "DomainNameMgr",
        "The domain manager: the domain in use, the service addresses composed on it (a change "
        "of domain shows at once; {0}, {1}, ... are left for the game logic to fill), the "
        "gateways and the domain settings",
        Domains);
    domains.Field(
        "GetDomainName", +[] { return Domains().GetDomainName(); }, "The domain in use");
    for (const Address& address : kAddresses) {
        domains.Field(address.name, address.get, address.description);
    }
    domains.Field("downloadQR", &DomainNameMgr::downloadQR, "The app download QR image")
        .Field("downloadAddresses", &DomainNameMgr::downloadAddresses,
               "The app's download addresses")
        .Field("lstUrlForU", &DomainNameMgr::lstUrlForU,
               "The payment pages: name, address, name, address, ... (at most five pairs)")
        .Field(
            "ClubLandingPage", [] { return Domains().ClubLandingPage(); },
            [](const std::optional<std::string>& page) { Domains().SetClubLandingPage(page); },
            "The club invitation page; nil until the domain settings come, or once assigned nil")
        .Operation("SetGateList", &DomainNameMgr::SetGateList,
                   "Probes the gateway \"gate.\" + domain of every listed domain side by side "
                   "(about a second); GetGateURl then picks among those that answered")
        .Operation("PingIP", &DomainNameMgr::PingIP,
                   {"Probes a host or address at once (blocking, at most a second) and adds "
                    "its result to the gateway probe under way, where it counts as one of the "
                    "listed domains' results",
                    {"IP"}})
        // Reading a gateway moves the manager's place among them, as the property does.
        .Field(
            "GetGateURl", +[] { return Domains().GetGateURl(); },
            "A gateway, picked anew at each read at random among the fast, then the slow, ones "
            "of the last probe; \"gate.\" + the domain in use while no probe has sorted any")
        .Field(
            "GetNewGateUrl", +[] { return Domains().GetNewGateUrl(); },
            "The next gateway to try after the last one failed, or \"\" when none is left")
        .Field(
            "iCurPortIdx", +[] { return Domains().iCurPortIdx; },
            "The place of the gateway last handed out: fast ones first, then slow; -1 before "
            "the first")
        .Field(
            "iCurTyeNum", +[] { return Domains().iCurTyeNum; },
            "The attempt counter of GetNewGateUrl, set to 0 by a GetGateURl that finds fast "
            "gateways")
        .Operation("UpdateDomains", &DomainNameMgr::UpdateDomains,
                   "Fetches the version record again and applies its domain settings (the "
                   "addresses change when it has come)");
}

}  // namespace tavelo::game_api
