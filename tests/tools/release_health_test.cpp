// Each release's health counted from the failure reports: distinct devices per step, the mark at
// 3 rollbacks and 10 % of the installs, reports of other forms passed over, and the file read on
// from where the last count stopped.
#include "tools/serve/release_health.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

using tools::ReleaseHealth;

// A report line as the failure collector stores it.
std::string Line(const std::string& type, const std::string& data) {
    return nlohmann::json{{"uri", "a.test_" + type + "_" + data},
                          {"code", "77"},
                          {"channel", "android_quiver"},
                          {"version", "1.14.223"},
                          {"time", "1766650000"},
                          {"sign", "x"}}
               .dump() +
           "\n";
}

// The 16 hex digits that stand for device `n`.
std::string Device(int n) {
    char text[17];
    std::snprintf(text, sizeof text, "%016x", n);
    return text;
}

std::string Installed(const std::string& version, int device) {
    return Line("7", "release " + version + " installed on " + Device(device));
}
std::string RolledBack(const std::string& version, int device) {
    return Line("6", "release " + version + " rolled back on " + Device(device) +
                         ": [string \"hybridscripts.bundle\"]:1: the table service is down");
}

bool operator==(const ReleaseHealth::Counts& a, const ReleaseHealth::Counts& b) {
    return a.installed == b.installed && a.confirmed == b.confirmed &&
           a.failedTrial == b.failedTrial && a.rolledBack == b.rolledBack;
}

TEST(ReleaseHealthTest, CountsEachDeviceOncePerStepAndMarksFromThreeRollbacksAndTenPercent) {
    TempDir root;
    std::string reports;
    // 1.14.224: 30 devices, 3 of them rolled back (10 %): marked. 1.14.225: 31 and 3 (under
    // 10 %). 1.14.226: 2 of 2 rolled back (under 3 devices).
    for (int device = 0; device < 31; ++device) {
        reports +=
            Installed("1.14.225", device) + (device < 30 ? Installed("1.14.224", device) : "");
    }
    for (int device = 0; device < 3; ++device) {
        reports += RolledBack("1.14.224", device) + RolledBack("1.14.225", device);
    }
    reports += Installed("1.14.226", 1) + RolledBack("1.14.226", 1) + RolledBack("1.14.226", 2);
    // Each step counts once per device: reports again, a failed trial before its rollback; a
    // failure without an error text.
    reports += Installed("1.14.224", 0) + RolledBack("1.14.224", 0) +
               Line("7", "release 1.14.224 failed on " + Device(0) + ": killed") +
               Line("7", "release 1.14.224 failed on " + Device(5)) +
               Line("7", "release 1.14.224 confirmed on " + Device(6)) +
               Line("7", "release 1.14.224 confirmed on " + Device(6));
    // Nothing of other forms: another type, a device of other digits, an error where none goes,
    // a release that is no release name, another report, text that is no report.
    for (const std::string& other :
         {Line("6", "release 1.14.224 installed on " + Device(40)),
          Line("7", "release 1.14.224 installed on 00000000000000zz"),
          Line("7", "release 1.14.224 installed on " + Device(41).substr(1)),
          Line("7", "release 1.14.224 installed on " + Device(43) + ": more"),
          Line("7", "release ../1.14.224 installed on " + Device(44)), Line("4", ""),
          std::string("not a report\n"), std::string("{\"uri\": 7}\n")}) {
        reports += other;
    }
    root.Write("reports.jsonl", reports);

    ReleaseHealth health(root.path() + "/reports.jsonl");
    health.Update();
    struct Expected {
        const char* version;
        ReleaseHealth::Counts counts;
        bool marked;
    };
    const Expected expected[] = {
        {"1.14.224", {30, 1, 4, 3}, true},  // device 5 failed a trial, device 6 confirmed
        {"1.14.225", {31, 0, 3, 3}, false},
        {"1.14.226", {2, 0, 2, 2}, false},
        {"1.14.227", {0, 0, 0, 0}, false},
    };
    for (const Expected& e : expected) {
        const ReleaseHealth::Counts counts = health.Of(e.version);
        EXPECT_TRUE(counts == e.counts) << e.version << ": " << counts.installed << " installed, "
                                        << counts.confirmed << " confirmed, " << counts.failedTrial
                                        << " failed, " << counts.rolledBack << " rolled back";
        EXPECT_EQ(counts.Marked(), e.marked) << e.version;
    }
    EXPECT_FALSE(health.Full());
}

TEST(ReleaseHealthTest, ReadsOnFromTheLastCountAndAfreshWhenTheFileIsReplaced) {
    TempDir root;
    const std::string file = root.Write("reports.jsonl", Installed("1.14.224", 1));
    ReleaseHealth health(file);
    health.Update();
    health.Update();  // nothing new: nothing counted twice
    EXPECT_EQ(health.Of("1.14.224").installed, 1u);

    // A line still being written is counted once it is whole.
    const std::string second = Installed("1.14.224", 2);
    root.Write("reports.jsonl", Installed("1.14.224", 1) + second.substr(0, 20));
    health.Update();
    EXPECT_EQ(health.Of("1.14.224").installed, 1u);
    root.Write("reports.jsonl", Installed("1.14.224", 1) + second + Installed("1.14.224", 3));
    health.Update();
    EXPECT_EQ(health.Of("1.14.224").installed, 3u);

    // Another file in its place (reports moved aside and begun anew) is counted from its start.
    const std::string fresh = root.Write("fresh.jsonl", Installed("1.14.225", 9));
    std::filesystem::rename(fresh, file);
    health.Update();
    EXPECT_EQ(health.Of("1.14.224").installed, 0u);
    EXPECT_EQ(health.Of("1.14.225").installed, 1u);
    std::filesystem::remove(file);
    health.Update();
    EXPECT_EQ(health.Of("1.14.225").installed, 0u);
}

}  // namespace
}  // namespace tavelo::testing
