// DomainNameMgr: the domain list refresh from the list hosts, and the fetch of the version record
// for its domain settings alone.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/server_time.h"
#include "common/settings_keys.h"
#include "common/text.h"
#include "common/utility.h"
#include "domains/domain_name_mgr.h"
#include "domains/domain_name_mgr_internal.h"
#include "engine/clock.h"
#include "engine/json_text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "tavelo/config.h"
#include "tavelo/http_client.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace domains;

// A list refresh of one kind waits 120 seconds after the last.
constexpr std::int64_t kRefreshSpacingTicks = 1'200'000'000;

constexpr const char* kUpdateListPath = "/domain/updateDomains.text";
constexpr const char* kPublicListPath = "/domain/updateDomainsPublic.text";
constexpr const char* kFinalListPath = "/domain/updateDomainFinal.text";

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

}  // namespace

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
        player().settings().SetString(settings_keys::kFinalTime, std::to_string(now));
    } else {
        lLastReqUpdateListTime = now;
        player().settings().SetString(settings_keys::kUpdateTime, std::to_string(now));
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
    StartTask(ExcuteGet(CheckVersionUrl(), [this](const nlohmann::ordered_json& record) {
        if (record.is_array() && !record.empty() && record[0].is_object() &&
            record[0].contains("domains")) {
            const auto& settings = record[0]["domains"];
            SetDomains(settings.is_object() ? &settings : nullptr);
        }
    }));
}

engine::Task DomainNameMgr::ExcuteGet(std::string url,
                                      std::function<void(const nlohmann::ordered_json&)> callback) {
    const auto request = player().http().Get(url);
    co_await *request;
    if (request->HasError() || request->Text().empty()) {
        co_return;
    }
    const auto value = engine::ParseJson<nlohmann::ordered_json>(request->Text());
    if (value.is_discarded()) {
        // Like an empty body, but with an error line: there is nothing to call back with.
        Log::Error("DomainNameMgr: the answer of " + url + " is not JSON (or nests deeper than " +
                   std::to_string(engine::kMaxJsonDepth) + " levels)");
        co_return;
    }
    if (callback) {
        callback(value);
    }
}

}  // namespace tavelo
