#pragma once
// A domain manager on a test player with fake HTTP, resolver and ICMP echo, short domain names,
// scripted gateway draws, and access to the manager's lists for the assertions.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "engine/log.h"
#include "support/fakes.h"
#include "support/statics.h"
#include "support/test_player.h"

namespace tavelo {

using Strings = std::vector<std::string>;

// Text of a domain file: one line of the general cipher per entry, each ended by `end`.
inline std::string DomainFile(const Strings& entries, const std::string& end = "\n") {
    std::string text;
    for (const auto& e : entries) {
        text += qx::Utility::Encrypt(std::string_view(e)) + end;
    }
    return text;
}

class DomainNameMgrTest : public ::testing::Test {
protected:
    DomainNameMgrTest() {
        testing::ResetStatics();
        auto& domains = test.config().domains;
        domains.primary = {"a.test", "b.test", "c.test", "d.test"};
        domains.overseas = {"sea1.test", "sea2.test"};
        domains.switch_host = "switch.test";
        domains.switch_answer_v4 = "203.0.113.77";
        domains.switch_answer_v6 = "2001:0db8:0077:0000::aa";
        domains.probe_host = "probe.test";
        domains.list_host = "list.test";
        domains.fallback_host = "fallback.test";
    }

    // A new manager, as the launcher scene creates it.
    DomainNameMgr& Create() {
        auto& object = test.player().CreateObject("DomainNameMgr");
        return object.AddComponent<DomainNameMgr>([this](int bound) {
            EXPECT_FALSE(draws.empty()) << "an unscripted draw below " << bound;
            int r = draws.empty() ? 0 : draws.front();
            if (!draws.empty()) {
                draws.pop_front();
            }
            EXPECT_LT(r, bound);
            return r;
        });
    }
    void Destroy(DomainNameMgr& mgr) { test.player().Destroy(mgr.sceneObject()); }

    void WriteFile(const std::string& name, const std::string& text) {
        engine::Files::WriteAtomic(test.Path(name), text);
    }
    // The entries of a domain file as the next run will read them.
    Strings ReadFile(const std::string& name) {
        Strings entries;
        auto text = engine::Files::ReadAll(test.Path(name));
        EXPECT_TRUE(text.has_value()) << name;
        std::size_t start = 0;
        while (text && start < text->size()) {
            auto end = text->find('\n', start);
            EXPECT_NE(end, std::string::npos) << "a line without its line feed in " << name;
            if (end == std::string::npos) {
                break;
            }
            entries.push_back(
                qx::Utility::Decrypt(std::string_view(*text).substr(start, end - start)));
            start = end + 1;
        }
        return entries;
    }

    // A value enciphered as the servers send it.
    std::string Server(const std::string& plain) {
        return qx::Utility::EncryptServerValue(plain, test.config().keys.server_values);
    }

    // The manager's own state.
    static const Strings& Domains(const DomainNameMgr& m) { return m.lstDomainNames; }
    static const Strings& FastLinks(const DomainNameMgr& m) { return m.lstFastLinks; }
    static Strings& FastGates(DomainNameMgr& m) { return m.lstGate; }
    static Strings& SlowGates(DomainNameMgr& m) { return m.lstGate2; }
    static const std::vector<DomainNameMgr::SPingVale>& Results(const DomainNameMgr& m) {
        return m.lstTemp;
    }
    static bool Overseas(const DomainNameMgr& m) { return m.bUseOverseasUrl; }
    static std::int64_t UpdateTime(const DomainNameMgr& m) { return m.lLastReqUpdateListTime; }
    static std::int64_t FinalTime(const DomainNameMgr& m) { return m.lLsatReqFinalListTime; }
    static std::string PokerDomain(const DomainNameMgr& m) { return m.strCurUsePokerDomain; }
    static bool Write(DomainNameMgr& m, const Strings& fastLinks, const Strings& links) {
        return m.WriteDateInToFile(fastLinks, links);
    }
    static void SetDomainList(DomainNameMgr& m, Strings list) {
        m.lstDomainNames = std::move(list);
    }

    testing::FakeHttpClient http;
    testing::FakeResolver resolver;
    testing::FakeIcmpEcho icmp;
    testing::TestPlayer test{{&http, &resolver, &icmp}};
    engine::ScopedMemoryLog log;
    std::deque<int> draws;
};

}  // namespace tavelo
