/*
 * Sets up launcher runs for unit tests: it fills in the fake services, resets the process-wide
 * values, writes files into the player's folders and turns lists of bundles into manifests and
 * HTTP routes. The same bundle list can feed the packaged files and the served release, so their
 * names, digests and sizes agree. Routes are keyed by exact URL, so they are set through the URL
 * builders here. Files and routes should be in place before Build, since the scene's creation
 * steps run inside it.
 */
#include "support/launcher_harness.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/server_time.h"
#include "common/utility.h"
#include "common/values.h"
#include "embed/launcher_scene.h"
#include "launcher/content_folder.h"
#include "sdk/sdk_const_value.h"
#include "support/statics.h"

namespace tavelo::testing {
namespace {

// One check after the write covers a failed open too, as a stream that did not open stays in a
// failed state.
std::string Write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

// Runs in the constructor's initializer list. The fakes are declared before the player, so they
// exist by then and outlive it.
TestPlayerOptions WithFakes(TestPlayerOptions options, FakeHttpClient& http, FakeResolver& resolver,
                            FakeIcmpEcho& icmp) {
    if (options.http == nullptr) {
        options.http = &http;
    }
    if (options.resolver == nullptr) {
        options.resolver = &resolver;
    }
    if (options.icmp == nullptr) {
        options.icmp = &icmp;
    }
    return options;
}

}  // namespace

LauncherHarness::LauncherHarness(TestPlayerOptions options)
    : test_(WithFakes(options, http_, resolver_, icmp_)) {
    const auto& config = test_.config();
    ResetStatics();
    // Has to precede VersionUrl below, which puts BundleVersionCode into the route's key.
    qx::Values::Reset(config.app.bundle_version, config.app.bundle_version_code);
    resolver_.Set(config.domains.switch_host, {"198.51.100.7"});
    FakeHttpClient::Response held;
    held.hold = true;
    http_.On(VersionUrl(domain()), held);
}

std::string LauncherHarness::domain() { return test_.config().domains.primary.front(); }

std::string LauncherHarness::WriteData(const std::string& relative, std::string_view bytes) {
    // An absolute `relative` would replace the folder instead of extending it.
    return Write(std::filesystem::path(test_.files().persistentDataPath()) / relative, bytes);
}

std::string LauncherHarness::WriteAsset(const std::string& relative, std::string_view bytes) {
    return Write(std::filesystem::path(test_.files().assetsPath()) / relative, bytes);
}

std::string LauncherHarness::WritePackage(const std::string& relative, std::string_view bytes) {
    return Write(std::filesystem::path(test_.files().packagePath()) / relative, bytes);
}

std::vector<std::string> LauncherHarness::BundleFiles() {
    std::vector<std::string> names;
    // Throws when the folder does not exist; subfolders are listed like files.
    for (const auto& e : std::filesystem::directory_iterator(test_.Path("Bundles"))) {
        if (e.path().filename() != ContentFolder::kSettledName) {
            names.push_back(e.path().filename().string());
        }
    }
    // Directory iteration has no specified order, so tests can compare the result only once it is
    // sorted.
    std::sort(names.begin(), names.end());
    return names;
}

void LauncherHarness::WritePackageRelease(const std::vector<Bundle>& bundles) {
    WritePackage("assetinfo.bundle", ManifestText(bundles));
    for (const Bundle& bundle : bundles) {
        WritePackage(bundle.name + ".bundle", bundle.bytes);
    }
}

std::string LauncherHarness::VersionUrl(const std::string& domain) {
    return test_.config().domains.protocol + "://gm." + domain +
           "/v?channel=android_quiver&version=" + std::to_string(qx::Values::BundleVersionCode);
}

// Ends with a slash because ServeRelease appends file names directly to its base.
std::string LauncherHarness::ContentUrl(const std::string& domain, const std::string& version) {
    return test_.config().domains.protocol + "://update." + domain + "/release/" + version +
           "/android/";
}

// A bundle "ui" of version 3 with the bytes "abc" gives the line "0:ui:3:", its SHA-1 in hex, then
// ":3" for the size.
std::string LauncherHarness::ManifestText(const std::vector<Bundle>& bundles,
                                          const std::string& version) {
    std::string text = "JWGame Version = " + version + "|android|1\n";
    for (const Bundle& bundle : bundles) {
        std::istringstream in(bundle.bytes);
        const std::string digest =
            qx::Utility::ByteArrayToHexString(qx::Utility::HashData(in, "sha1"));
        text += "0:" + bundle.name + ":" + std::to_string(bundle.version) + ":" + digest + ":" +
                std::to_string(bundle.bytes.size()) + "\n";
    }
    return text;
}

// Replaces the held route of the first domain; a request already held still waits for Release.
void LauncherHarness::ServeVersion(const std::string& domain, const std::string& record) {
    http_.On(VersionUrl(domain), FakeHttpClient::Ok("[" + record + "]"));
}

// `version` changes only the manifest's first line, so a versioned `base` must be built with the
// same one.
void LauncherHarness::ServeRelease(const std::string& base, const std::vector<Bundle>& bundles,
                                   const std::string& version) {
    http_.On(base + "assetinfo.bundle", FakeHttpClient::Ok(ManifestText(bundles, version)));
    for (const Bundle& bundle : bundles) {
        http_.On(base + bundle.name + ".bundle", FakeHttpClient::Ok(bundle.bytes));
    }
}

// The harness keeps only a pointer to the movie and does not own it.
OpenMovie& LauncherHarness::Build() {
    if (movie_ != nullptr) {
        throw std::logic_error("the launcher scene is built already");
    }
    movie_ = &BuildLauncherScene(test_.player());
    return *movie_;
}

bool IsReleaseLifeReport(const FakeHttpClient::Sent& sent) {
    // Requests without form fields, such as a GET, have no first field to look at.
    return !sent.fields.empty() &&
           sent.fields.front().second.find("_7_release ") != std::string::npos;
}

std::vector<FakeHttpClient::Sent> LauncherHarness::FailureReports() {
    std::vector<FakeHttpClient::Sent> reports = http_.SentTo(test_.config().report.url);
    // Filters a copy; the client's own log keeps every report.
    std::erase_if(reports, IsReleaseLifeReport);
    return reports;
}

OpenMovie& LauncherHarness::Relaunch(bool killed) {
    // Cleared first, or Build would refuse to run again.
    movie_ = nullptr;
    test_.Restart(killed);
    // Comes after the restart, so whatever the ending run left in the statics is wiped too.
    ResetStatics();
    qx::Values::Reset(test_.config().app.bundle_version, test_.config().app.bundle_version_code);
    return Build();
}

OpenMovie& LauncherHarness::movie() {
    if (movie_ == nullptr) {
        throw std::logic_error("build the launcher scene first");
    }
    return *movie_;
}

// Sleeps in real time, not on the test clock: 10,000 frames add at least 0.2 seconds.
void LauncherHarness::Breathe() { std::this_thread::sleep_for(std::chrono::microseconds(20)); }

}  // namespace tavelo::testing
