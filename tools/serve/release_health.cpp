// Each release's health, counted from the failure reports as the file grows.
#include "tools/serve/release_health.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "engine/json_text.h"
#include "tools/content/content_tools.h"

namespace tavelo::tools {
namespace {

// Turns failure reports into counts of distinct devices per release. Update has the tail pass new
// lines to Take, which splits the "uri", lets ReportOf read version, device and steps from it, and
// counts only the steps that are new for that device. The steps are single bits, so one byte per
// device and release remembers them all. The remembered steps, the counts and the device total
// belong together, and Reset clears them as one.
enum Step : std::uint8_t { kInstalled = 1, kConfirmed = 2, kFailed = 4, kRolledBack = 8 };

struct Report {
    std::string version;
    std::uint64_t device = 0;
    std::uint8_t step = 0;
};

// What the data of a report of `type` says, when it is one of a release's steps on a device.
std::optional<Report> ReportOf(std::string_view type, std::string_view data) {
    struct Phrase {
        std::string_view type;
        std::string_view words;
        bool error;  // may be followed by ": ERROR"
        std::uint8_t step;
    };
    static constexpr std::array<Phrase, 4> kPhrases{{
        {"7", " installed on ", false, kInstalled},
        {"7", " confirmed on ", false, kConfirmed},
        {"7", " failed on ", true, kFailed},
        {"6", " rolled back on ", true, kFailed | kRolledBack},
    }};
    constexpr std::string_view kRelease = "release ";
    constexpr std::size_t kDeviceDigits = 16;
    if (!data.starts_with(kRelease)) {
        return std::nullopt;
    }
    data.remove_prefix(kRelease.size());
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos || !IsBundleName(std::string(data.substr(0, space)))) {
        return std::nullopt;
    }
    Report report{std::string(data.substr(0, space))};
    // The space stays in front, because each phrase begins with one.
    data.remove_prefix(space);
    for (const Phrase& phrase : kPhrases) {
        if (type != phrase.type || !data.starts_with(phrase.words)) {
            continue;
        }
        std::string_view device = data.substr(phrase.words.size());
        // The min keeps substr from throwing when fewer than 16 characters are left; the size test
        // below then refuses the report.
        const std::string_view rest = device.substr(std::min(device.size(), kDeviceDigits));
        device = device.substr(0, kDeviceDigits);
        if (device.size() != kDeviceDigits ||
            (!rest.empty() && !(phrase.error && rest.starts_with(": ")))) {
            return std::nullopt;
        }
        for (char c : device) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            // Sixteen digits of four bits fill the 64-bit number exactly. Upper and lower case
            // give the same device.
            report.device = report.device << 4 | static_cast<std::uint64_t>(digit);
        }
        report.step = phrase.step;
        return report;
    }
    return std::nullopt;
}

}  // namespace

bool ReleaseHealth::Counts::Marked() const {
    // Whole numbers avoid rounding: 3 of 30 gives 300 >= 300 and is marked, while 3 of 31 gives
    // 300 against 310 and is not. The minimum keeps one or two devices from marking a release.
    return rolledBack >= kMarkDevices && rolledBack * 100 >= installed * kMarkPercent;
}

ReleaseHealth::ReleaseHealth(std::filesystem::path reports) : tail_(std::move(reports)) {}

ReleaseHealth::Counts ReleaseHealth::Of(const std::string& version) const {
    auto it = counts_.find(version);
    // An unknown version gives zero counts, and the lookup adds no entry.
    return it == counts_.end() ? Counts() : it->second;
}

void ReleaseHealth::Reset() {
    steps_.clear();
    counts_.clear();
    devices_ = 0;
    full_ = false;
}

void ReleaseHealth::Update() {
    tail_.Read([this] { Reset(); }, [this](std::string_view line) { Take(line); });
}

void ReleaseHealth::Take(std::string_view line) {
    const auto report = engine::ParseJson<nlohmann::json>(line);
    if (!report.is_object() || !report.contains("uri") || !report["uri"].is_string()) {
        return;
    }
    // The "uri" is the domain, the report's type and its data, joined by "_".
    const std::string& uri = report["uri"].get_ref<const std::string&>();
    const std::size_t first = uri.find('_');
    const std::size_t second = first == std::string::npos ? first : uri.find('_', first + 1);
    if (second == std::string::npos) {
        return;
    }
    // The views point into `report`, which outlives them; ReportOf copies the version it returns.
    const std::string_view whole(uri);
    const std::optional<Report> step =
        ReportOf(whole.substr(first + 1, second - first - 1), whole.substr(second + 1));
    if (!step) {
        return;
    }
    auto& devices = steps_[step->version];
    auto known = devices.find(step->device);
    if (known == devices.end()) {
        // The limit counts pairs of device and release, so a device seen on two releases takes two
        // places. Devices already known are still updated when it is reached.
        if (devices_ >= kDevicesKept) {
            full_ = true;
            // The lookup above created an entry for this version, so an empty one is removed, or
            // invented versions would grow the map.
            if (devices.empty()) {
                steps_.erase(step->version);
            }
            return;
        }
        known = devices.emplace(step->device, 0).first;
        ++devices_;
    }
    // A device that reports a failure (4) and then a rollback (4 and 8) adds only 8 the second
    // time, so its failure is counted once.
    const std::uint8_t added = step->step & ~known->second;
    Counts& counts = counts_[step->version];
    // Any first step counts as an installation, even when the installation report itself was lost.
    // This reads the old steps, so they are updated last.
    counts.installed += known->second == 0;
    counts.confirmed += (added & kConfirmed) != 0;
    counts.failedTrial += (added & kFailed) != 0;
    counts.rolledBack += (added & kRolledBack) != 0;
    known->second |= step->step;
}

}  // namespace tavelo::tools
