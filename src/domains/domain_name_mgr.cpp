// DomainNameMgr, the domain list store: creation with the stored settings, and the two domain
// files that carry a refreshed domain list from one run to the next.
#include "domains/domain_name_mgr.h"

#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/settings_keys.h"
#include "common/text.h"
#include "common/utility.h"
#include "domains/domain_name_mgr_internal.h"
#include "engine/log.h"
#include "engine/player.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/settings_store.h"

namespace tavelo {
namespace {

using engine::Log;
using namespace domains;

DomainNameMgr::RandomSource UniformRandom() {
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    return [generator](int bound) {
        return std::uniform_int_distribution<int>(0, bound - 1)(*generator);
    };
}

// Lines of a domain file: a line ends at a line feed, a carriage return plus line feed, or a
// carriage return. A final line end opens no new line.
std::vector<std::string> SplitLines(std::string_view text) {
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

// The domains of a domain file; a missing file has none. A line that does not decipher is
// skipped with an error line so that the rest of the file still loads.
std::vector<std::string> ReadDomainFile(const std::string& path) {
    std::vector<std::string> entries;
    const auto text = engine::Files::ReadText(path);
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
    // Any number of primary domains may be configured, in order of preference; the overseas
    // set is the first two overseas domains. Fewer than one and two leave nothing to start on.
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
        ParseDecimal<std::int64_t>(settings.GetString(settings_keys::kUpdateTime, "")).value_or(0);
    lLsatReqFinalListTime =
        ParseDecimal<std::int64_t>(settings.GetString(settings_keys::kFinalTime, "")).value_or(0);
    SetCurrentDomain(settings.GetString(settings_keys::kFastDomain, builtInDomains.front()));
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

}  // namespace tavelo
