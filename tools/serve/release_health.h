#pragma once
// Each release's health on the devices, counted from the failure reports in ROOT/reports.jsonl:
// a launcher posts, once per device and release, the first hand-off of a release on trial
// (type 7, "release VERSION installed on DEVICE"), a failed trial that it retries
// ("release VERSION failed on DEVICE: ERROR"), the confirmation ("release VERSION confirmed on
// DEVICE"), and a rollback (type 6, "release VERSION rolled back on DEVICE: ERROR"); without an
// error text there is no ": ERROR". DEVICE is 16 hex digits that stand for the device and tell
// nothing of it.
//
// Each Update counts the lines added since the last one (LinesTail). Not thread-safe: the
// operator page calls it under its lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "tools/serve/lines_tail.h"

namespace tavelo::tools {

class ReleaseHealth {
public:
    // Distinct devices each. A device that reported anything of a release has installed it.
    struct Counts {
        std::uint64_t installed = 0;
        std::uint64_t confirmed = 0;
        std::uint64_t failedTrial = 0;  // a failed trial, retried or rolled back
        std::uint64_t rolledBack = 0;
        // Whether the release is marked for the operator: it rolled back on kMarkDevices or more,
        // and on kMarkPercent % or more of those that installed it.
        bool Marked() const;
    };
    static constexpr std::uint64_t kMarkDevices = 3;
    static constexpr std::uint64_t kMarkPercent = 10;
    // The devices counted, of all releases together; the reports of others are passed over, so
    // that a flood of made-up devices costs a bounded memory.
    static constexpr std::size_t kDevicesKept = 1'000'000;

    explicit ReleaseHealth(std::filesystem::path reports);

    void Update();
    Counts Of(const std::string& version) const;
    // Whether devices went uncounted for kDevicesKept.
    bool Full() const { return full_; }

private:
    void Take(std::string_view line);
    void Reset();

    LinesTail tail_;
    std::map<std::string, std::unordered_map<std::uint64_t, std::uint8_t>> steps_;  // by release
    std::map<std::string, Counts> counts_;
    std::size_t devices_ = 0;
    bool full_ = false;
};

}  // namespace tavelo::tools
