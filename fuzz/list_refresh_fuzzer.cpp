// The domain-list refresh through the domain manager. The input holds the bodies of the update
// list, the public list and the fallback list, separated by NUL bytes, after one byte that
// tells whether they go out as they are or enciphered as the list hosts send them. The manager
// asks for the update lists, then for the fallback list, takes every domain in turn, and a
// second manager reads the domain files that the refresh wrote.
#include <array>
#include <string>

#include "common/utility.h"
#include "domains/domain_name_mgr.h"
#include "fuzz_targets.h"
#include "support/fakes.h"
#include "support/test_player.h"

namespace tavelo::fuzz {
namespace {

// Frames of one second each: every request of the fake answers in the frame that sent it.
constexpr int kMaxFrames = 10;

void Refresh(testing::TestPlayer& test, DomainNameMgr& mgr, bool bFinal) {
    bool answered = false;
    mgr.GetNewDomainNames([&answered](bool) { answered = true; }, bFinal);
    for (int frame = 0; frame < kMaxFrames && !answered; ++frame) {
        test.Step(1);
    }
    Require(answered, "a domain list refresh was not answered");
}

DomainNameMgr& Create(testing::TestPlayer& test) {
    return test.player().CreateObject("DomainNameMgr").AddComponent<DomainNameMgr>([](int) {
        return 0;
    });
}

}  // namespace

void ListRefresh(std::string_view input) {
    if (input.empty()) {
        return;
    }
    const bool encipher = (input.front() & 1) == 0;
    input.remove_prefix(1);

    testing::FakeHttpClient http;
    testing::FakeResolver resolver;
    testing::FakeIcmpEcho icmp;
    testing::TestPlayer test({&http, &resolver, &icmp});
    const auto& domains = test.config().domains;
    const std::array<std::string, 3> urls = {
        "http://" + domains.list_host + "/domain/updateDomains.text",
        "http://" + domains.list_host + "/domain/updateDomainsPublic.text",
        "http://" + domains.fallback_host + "/domain/updateDomainFinal.text"};
    for (const std::string& url : urls) {
        const std::size_t end = input.find('\0');
        const std::string body(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        http.On(url,
                testing::FakeHttpClient::Ok(encipher ? qx::Utility::EncryptServerValue(
                                                           body, test.config().keys.server_values)
                                                     : body));
    }

    DomainNameMgr& mgr = Create(test);
    Refresh(test, mgr, false);
    Refresh(test, mgr, true);
    do {
        mgr.CheckVersionUrl();
    } while (mgr.UpdateCurDoainName());
    test.player().Destroy(mgr.sceneObject());
    test.Step();

    DomainNameMgr& next = Create(test);
    next.CheckVersionUrl();
    test.player().Destroy(next.sceneObject());
    test.Step();
}

}  // namespace tavelo::fuzz
