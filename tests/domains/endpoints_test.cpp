// The start-up choice of the domain set, the server's domain settings and the composed addresses.
#include <nlohmann/json.hpp>

#include "domain_name_mgr_fixture.h"

namespace tavelo {
namespace {

using engine::LogLevel;
// Settings keep the member order of their text, as the version record has it.
using json = nlohmann::ordered_json;

// Has to match the fixture's primary domains, just as the next list has to match its overseas
// domains.
const Strings kBuiltIn = {"a.test", "b.test", "c.test", "d.test"};
const Strings kOverseas = {"sea1.test", "sea2.test"};

// An absent answer and an empty one are different cases. Both leave the overseas set off, but only
// the host that does not resolve is logged as an error.
struct SwitchCase {
    const char* name;
    std::optional<Strings> answers;  // nothing: the switch host does not resolve
    std::optional<std::string> stored;
    bool overseas;
    std::string domain;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SdkSwitchTest : public DomainNameMgrTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SdkSwitchTest, ChoosesTheSetAndTheDomainToStartWith) {
    const auto& c = GetParam();
    if (c.answers) {
        // Without this call the fake resolver has no entry for the host, which is how the
        // unresolved cases arise.
        resolver.Set("switch.test", *c.answers);
    }
    if (c.stored) {
        test.settings().SetString("QX_FAST_DOMAIN", *c.stored);
    }
    auto& mgr = Create();
    mgr.CheckSdkSwitch();
    EXPECT_EQ(Overseas(mgr), c.overseas);
    // The switch replaces the domain list as a whole; the fast links keep the built-in names even
    // when the overseas set is chosen.
    EXPECT_EQ(Domains(mgr), c.overseas ? kOverseas : kBuiltIn);
    EXPECT_EQ(FastLinks(mgr), kBuiltIn);
    EXPECT_EQ(mgr.GetDomainName(), c.domain);
    EXPECT_EQ(PokerDomain(mgr), c.domain);
    EXPECT_EQ(log->Contains(LogLevel::Error, "switch"), !c.answers.has_value());
}

// A match moves to the overseas set, and a stored c.test gives way to sea1.test because it is not
// in that set. Without a match a stored primary domain stays, while gone.test or C.test falls back
// to a.test. When the host does not resolve, a stored sea2.test is kept although the list remains
// the primary one. IPv6 answers are compared by value and not by spelling, so leading zeros make
// no difference.
INSTANTIATE_TEST_SUITE_P(
    Answers, SdkSwitchTest,
    ::testing::Values(
        SwitchCase{"Ipv4Answer", Strings{"203.0.113.77"}, "c.test", true, "sea1.test"},
        SwitchCase{"Ipv6Answer", Strings{"2001:0db8:0077:0000::aa", "203.0.113.1"}, std::nullopt,
                   true, "sea1.test"},
        // The configured "2001:0db8:0077:0000::aa" in the resolver's own form.
        SwitchCase{"Ipv6AnswerInTheResolversForm", Strings{"2001:db8:77::aa"}, std::nullopt, true,
                   "sea1.test"},
        SwitchCase{"AnotherIpv6Address", Strings{"2001:db8:77::ab"}, std::nullopt, false, "a.test"},
        SwitchCase{"OnlyTheFirstAddressCounts", Strings{"198.51.100.1", "203.0.113.77"},
                   std::nullopt, false, "a.test"},
        SwitchCase{"NoAddress", Strings{}, "b.test", false, "b.test"},
        SwitchCase{"UnresolvedKeepsAListedStoredDomain", std::nullopt, "c.test", false, "c.test"},
        SwitchCase{"UnresolvedKeepsAStoredOverseasDomain", std::nullopt, "sea2.test", false,
                   "sea2.test"},
        SwitchCase{"StoredDomainOutsideTheListGivesTheFirst", Strings{"198.51.100.1"}, "gone.test",
                   false, "a.test"},
        SwitchCase{"StoredMatchIsCaseSensitive", Strings{"198.51.100.1"}, "C.test", false,
                   "a.test"}),
    [](const auto& c) { return std::string(c.param.name); });

// The second answer begins with the whole configured address and adds one more digit. A comparison
// of only the leading characters would wrongly take it for a match.
TEST_F(DomainNameMgrTest, SwitchAnswerOfAnotherLengthIsComparedWhole) {
    test.config().domains.switch_answer_v4 = "10.0.0.1";
    resolver.Set("switch.test", {"10.0.0.1"});
    auto& mgr = Create();
    mgr.CheckSdkSwitch();
    EXPECT_TRUE(Overseas(mgr));

    resolver.Set("switch.test", {"10.0.0.12"});
    // A fresh manager starts with the overseas flag unset, so the result cannot be left over from
    // the first check.
    auto& other = Create();
    other.CheckSdkSwitch();
    EXPECT_FALSE(Overseas(other));
}

TEST_F(DomainNameMgrTest, AddressesAreComposedFromTheDomainInUse) {
    // The protocol setting reaches only the hand record addresses on the hh hosts; the gm, notice,
    // update and sender addresses stay on plain http.
    test.config().domains.poker_protocol = "https";
    auto& mgr = Create();
    // Numbered placeholders such as {0} must come out untouched, as they are not filled in here. A
    // test variant does not imply a test host: UrlTestPokerRecord has one of its own, while
    // UrlTestPokerRecordOpen equals its live counterpart.
    const std::pair<std::string, std::string> table[] = {
        {mgr.CheckVersionUrl(), "http://gm.a.test/v?channel=android_quiver&version=77"},
        {mgr.CheckLimitUrl(), "http://gm.a.test/cl?channel=android_quiver&version=77"},
        {mgr.UrlGMNotice(), "http://gm.a.test/n?channel={0}&version={1}"},
        {mgr.UrlNoticeConfig(), "http://gm.a.test/gn?channel={0}&version={1}&lang={2}"},
        {mgr.UrlFeedback(), "http://gm.a.test/f"},
        {mgr.UrlNoticeList(), "http://notice.a.test/{0}/List{1}.htm"},
        {mgr.AssetURL(), "http://update.a.test/release/1.14.222/android/"},
        {mgr.AssetURL2(), "http://update.a.test/release/1.14.222/android/"},
        {mgr.GetMaskWordUrl(), "http://update.a.test/release/mask/word.dat"},
        {mgr.GetMaskWordTestUrl(), "http://update.a.test/test/mask/word.dat"},
        {mgr.UrlPokerRecord(), "https://hh.a.test/authenticate/{0}/{1}/{2}"},
        {mgr.UrlTestPokerRecord(), "https://test.hh.a.test/authenticate/{0}/{1}/{2}"},
        {mgr.UrlPokerRecordOpen(), "https://hh.a.test/view/{0}/{1}/{2}/{3}/{4}"},
        {mgr.UrlTestPokerRecordOpen(), "https://hh.a.test/view/{0}/{1}/{2}/{3}/{4}"},
        {mgr.UrlHandsPokerRecordOpen(), "https://hh.a.test/hand2/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}"},
        {mgr.UrlTestHandsPokerRecordOpen(),
         "https://hh.a.test/hand2/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}"},
        {mgr.UrlPokerHandMap(),
         "https://hh.a.test/one-type-card/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}/{8}"},
        {mgr.UrlTestPokerHandMap(),
         "https://test.hh.a.test/one-type-card/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}/{8}"},
        {mgr.UrlPokerRecordCollect(), "https://hh.a.test/api"},
        {mgr.UrlTestPokerRecordCollect(), "https://hh.a.test/api"},
        {mgr.UrlDownLoadPortrait(), "https://icon.tavelo.example"},
        {mgr.UrlTestDownLoadPortrait(), "https://icon.tavelo.example"},
        {mgr.GetShareUrl(), "https://www.tavelo.example"},
        {mgr.account(), "http://sender.a.test"},
        {mgr.notificationAddress(), ""},
    };
    for (const auto& [actual, expected] : table) {
        EXPECT_EQ(actual, expected);
    }

    // Addresses are composed at each call and not stored, so a new version and a new domain show
    // up in the same manager. UpdateCurDoainName moves from a.test to the next one in the list,
    // b.test.
    qx::Values::BundleVersion = "1.15.3";
    qx::Values::BundleVersionCode = 81;
    ASSERT_TRUE(mgr.UpdateCurDoainName());
    EXPECT_EQ(mgr.CheckVersionUrl(), "http://gm.b.test/v?channel=android_quiver&version=81");
    EXPECT_EQ(mgr.AssetURL(), "http://update.b.test/release/1.15.3/android/");
    EXPECT_EQ(mgr.UrlPokerRecord(), "https://hh.b.test/authenticate/{0}/{1}/{2}");
    EXPECT_EQ(mgr.account(), "http://sender.b.test");
}

TEST_F(DomainNameMgrTest, ContentRootsFromTheServer) {
    auto& mgr = Create();
    // Null settings are accepted and change nothing.
    mgr.SetDomains(nullptr);
    EXPECT_EQ(mgr.AssetURL(), "http://update.a.test/release/1.14.222/android/");

    // The second root alone: the first source stays on the domain in use.
    json second = {{"clientResource1", Server("https://cdn2.test")}};
    mgr.SetDomains(&second);
    EXPECT_EQ(mgr.AssetURL(), "http://update.a.test/release/1.14.222/android/");
    EXPECT_EQ(mgr.AssetURL2(), "https://cdn2.test/release/1.14.222/android/");

    json first = {{"clientResource", Server("https://cdn.test")}};
    mgr.SetDomains(&first);
    EXPECT_EQ(mgr.AssetURL(), "https://cdn.test/release/1.14.222/android/");
    // The first root sets both sources, so the second root applied a moment ago is gone. To keep
    // two different roots, both members have to come in the same settings.
    EXPECT_EQ(mgr.AssetURL2(), "https://cdn.test/release/1.14.222/android/");
    EXPECT_EQ(mgr.GetMaskWordUrl(), "https://cdn.test/release/mask/word.dat");

    // The second root stands first in the text, yet it must be applied last, or the first root
    // would overwrite it.
    json both = {{"clientResource1", Server("https://cdn2.test")},
                 {"clientResource", Server("https://cdn.test")}};
    mgr.SetDomains(&both);
    EXPECT_EQ(mgr.AssetURL(), "https://cdn.test/release/1.14.222/android/");
    EXPECT_EQ(mgr.AssetURL2(), "https://cdn2.test/release/1.14.222/android/");
}

TEST_F(DomainNameMgrTest, LandingPageQrCodeAndPushFollowTheSettingsApplied) {
    auto& mgr = Create();
    json settings = {{"qrcode", Server("img/qr.png")},
                     {"icon", Server("https://icon2.test")},
                     {"official", Server("https://www2.test")},
                     {"push_server_url", Server("http://push.test:9000")}};
    mgr.SetDomains(&settings);
    // The QR code value is only a path. It is joined with a slash to the icon host from the same
    // settings.
    EXPECT_EQ(mgr.downloadQR(), "https://icon2.test/img/qr.png");
    EXPECT_EQ(mgr.UrlDownLoadPortrait(), "https://icon2.test");
    EXPECT_EQ(mgr.GetShareUrl(), "https://www2.test");
    // The settings have no landing page member, so the official site takes its place.
    EXPECT_EQ(mgr.ClubLandingPage(), "https://www2.test");
    EXPECT_EQ(mgr.notificationAddress(), "http://push.test:9000");

    json landing = {{"clubInviteLandingPage", Server("https://club.test/invite")}};
    mgr.SetDomains(&landing);
    EXPECT_EQ(mgr.ClubLandingPage(), "https://club.test/invite");
    // Members that are absent leave earlier values alone, so the QR code address survives these
    // settings. The landing page is the exception, as the next step shows.
    EXPECT_EQ(mgr.downloadQR(), "https://icon2.test/img/qr.png");

    // Always set: without the member it is the official site again.
    json none = json::object();
    mgr.SetDomains(&none);
    EXPECT_EQ(mgr.ClubLandingPage(), "https://www2.test");
}

// The members apply in an order of their own, whatever the order of the settings' text: here
// every member that reads another one's result comes first in the text.
TEST_F(DomainNameMgrTest, SettingsApplyInTheirOwnOrderWhateverTheDocumentOrder) {
    auto& mgr = Create();
    json settings = {{"push_server_url", Server("http://push.test")},
                     {"qrcode", Server("img/qr.png")},
                     {"clientResource1", Server("https://cdn2.test")},
                     {"clientResource", Server("https://cdn.test")},
                     {"official", Server("https://www2.test")},
                     {"icon", Server("https://icon2.test")}};
    // Guards the premise of the test. The default json type of the library sorts its members,
    // which would put clientResource ahead of clientResource1 and let a manager that follows the
    // text order pass here.
    ASSERT_EQ(settings.begin().key(), "push_server_url");
    mgr.SetDomains(&settings);
    // Each dependent value would show a wrong order: a QR code applied before the icon would still
    // be on the old icon host, and a landing page applied before the official site would be the
    // old one.
    const std::pair<std::string, std::string> table[] = {
        {mgr.downloadQR(), "https://icon2.test/img/qr.png"},  // on the new icon host
        {mgr.AssetURL(), "https://cdn.test/release/1.14.222/android/"},
        {mgr.AssetURL2(), "https://cdn2.test/release/1.14.222/android/"},  // the second wins
        {mgr.ClubLandingPage().value_or(""), "https://www2.test"},         // the new official site
        {mgr.notificationAddress(), "http://push.test"},
    };
    for (const auto& [actual, expected] : table) {
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(DomainNameMgrTest, PaymentPagesAreAtMostFivePairs) {
    auto& mgr = Create();
    json pages = json::array();
    for (int i = 1; i <= 7; ++i) {
        pages.push_back({{"name", "p" + std::to_string(i)}, {"url", "u" + std::to_string(i)}});
    }
    // The array is turned into text first and then enciphered as one string; its entries are not
    // enciphered one by one.
    json settings = {{"chargeUrlCfg", Server(pages.dump())}};
    mgr.SetDomains(&settings);
    // Names and addresses alternate in one flat list, so five pairs are ten strings, and the sixth
    // and seventh pages are left out.
    EXPECT_EQ(mgr.lstUrlForU,
              (Strings{"p1", "u1", "p2", "u2", "p3", "u3", "p4", "u4", "p5", "u5"}));

    // Incomplete entries add nothing but still count towards the five.
    json mixed = json::array({{{"name", "p1"}, {"url", "u1"}},
                              "not an object",
                              {{"name", "only a name"}},
                              {{"url", 42}, {"name", "p4"}},
                              {{"name", "p5"}, {"url", "u5"}},
                              {{"name", "p6"}, {"url", "u6"}}});
    settings = {{"chargeUrlCfg", Server(mixed.dump())}};
    mgr.SetDomains(&settings);
    // The string and the entry without an address use up places two and three. The numeric address
    // is taken as the text "42", p5 fills the fifth place and p6 comes too late.
    EXPECT_EQ(mgr.lstUrlForU, (Strings{"p1", "u1", "p4", "42", "p5", "u5"}));

    settings = {{"chargeUrlCfg", Server("[]")}};
    mgr.SetDomains(&settings);
    // An empty array leaves the previous three pairs in place, unlike the download addresses,
    // which an empty array clears.
    EXPECT_EQ(mgr.lstUrlForU.size(), 6u);
}

TEST_F(DomainNameMgrTest, DownloadAddressesKeepMemberOrderAndSkipEmptyValues) {
    auto& mgr = Create();
    const std::string entries =
        R"([{"zh": "https://dl.test/zh", "empty": "", "none": null, "en": "https://dl.test/en"},)"
        R"( "skipped", {"apk": "https://dl.test/app.apk"}])";
    json settings = {{"downloadUrlCfg", Server(entries)}};
    mgr.SetDomains(&settings);
    // "zh" comes before "en" because the text has it so; sorted members would swap them. The empty
    // string, the null and the element that is no object add nothing.
    EXPECT_EQ(mgr.downloadAddresses(),
              (Strings{"https://dl.test/zh", "https://dl.test/en", "https://dl.test/app.apk"}));

    settings = {{"downloadUrlCfg", Server("[]")}};
    mgr.SetDomains(&settings);
    // Here the list is rebuilt even from an empty array, so the server can withdraw its download
    // addresses.
    EXPECT_TRUE(mgr.downloadAddresses().empty());
}

TEST_F(DomainNameMgrTest, FaultyMembersAreSkippedAndLaterMembersStillApply) {
    auto& mgr = Create();
    // Three different failures: the icon cannot be deciphered, the payment pages decipher to text
    // that is not JSON, and the download setting is a number where enciphered text belongs. Valid
    // members sit between and after them to show that the work goes on.
    json settings = {{"icon", "not a cipher text"},
                     {"official", Server("https://www2.test")},
                     {"chargeUrlCfg", Server("{not json")},
                     {"downloadUrlCfg", 12345},
                     {"push_server_url", Server("http://push.test")}};
    mgr.SetDomains(&settings);
    // A member that fails keeps the value from before, here the configured default icon host.
    EXPECT_EQ(mgr.UrlDownLoadPortrait(), "https://icon.tavelo.example");
    EXPECT_EQ(mgr.GetShareUrl(), "https://www2.test");
    EXPECT_TRUE(mgr.lstUrlForU.empty());
    EXPECT_TRUE(mgr.downloadAddresses().empty());
    EXPECT_EQ(mgr.notificationAddress(), "http://push.test");
    // The quotes are part of the searched text, so a log line has to name the member itself; the
    // bare word "icon" inside some other message would not count.
    for (const char* member : {"\"icon\"", "\"chargeUrlCfg\"", "\"downloadUrlCfg\""}) {
        EXPECT_TRUE(log->Contains(LogLevel::Error, member)) << member;
    }
}

}  // namespace
}  // namespace tavelo
