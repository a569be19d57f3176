#pragma once
// The launcher scene on a test player in a temporary folder: write the files the launcher
// reads, script the servers it talks to, build the scene (the creation steps run then), and
// step frames until a condition holds.
//
// Unless a test passes its own, the player talks to the harness's fake HTTP client, resolver
// and ICMP echo. The switch host resolves to an address that is no switch answer (the primary
// domains are used), and the version service of the first primary domain holds its answer, so
// a launcher that nobody scripts waits at its first network step (until the check's 5-second
// time-out on the test clock).
#include <string>
#include <string_view>
#include <vector>

#include "launcher/open_movie.h"
#include "support/fakes.h"
#include "support/test_player.h"

namespace tavelo::testing {

// Whether `sent` is a report of a release's life on the device.
bool IsReleaseLifeReport(const FakeHttpClient::Sent& sent);

class LauncherHarness {
public:
    // A bundle of a scripted release: its manifest line and its bytes.
    struct Bundle {
        std::string name;
        int version = 1;
        std::string bytes;
    };

    explicit LauncherHarness(TestPlayerOptions options = {});

    TestPlayer& test() { return test_; }
    engine::Player& player() { return test_.player(); }
    FakeHttpClient& http() { return http_; }
    FakeResolver& resolver() { return resolver_; }
    FakeIcmpEcho& icmp() { return icmp_; }
    // The first primary domain, which the launcher starts with.
    std::string domain();

    // Writes `bytes` to `relative` under the persistent data folder, the assets folder or the
    // packaged content folder, creating the folders on the way; returns the full path.
    std::string WriteData(const std::string& relative, std::string_view bytes);
    std::string WriteAsset(const std::string& relative, std::string_view bytes);
    std::string WritePackage(const std::string& relative, std::string_view bytes);
    // The packaged content: "assetinfo.bundle" listing `bundles`, and their files.
    void WritePackageRelease(const std::vector<Bundle>& bundles);
    // The names of the files in the persistent "Bundles" folder, sorted, without the mark of a
    // settled folder (the tests of that mark look for it themselves).
    std::vector<std::string> BundleFiles();

    // The launcher's addresses on `domain`: its version check and the content of `version`.
    std::string VersionUrl(const std::string& domain);
    std::string ContentUrl(const std::string& domain, const std::string& version);
    // A manifest of content version `version` listing `bundles` with the digests and sizes of
    // their bytes.
    static std::string ManifestText(const std::vector<Bundle>& bundles,
                                    const std::string& version = "1.14.222");
    // The version service of `domain` answers `record`, one JSON object, as the only element
    // of the answer's array.
    void ServeVersion(const std::string& domain, const std::string& record);
    // `base` + "assetinfo.bundle" answers the manifest of `bundles`, and each bundle its bytes.
    void ServeRelease(const std::string& base, const std::vector<Bundle>& bundles,
                      const std::string& version = "1.14.222");

    // The failure reports posted, without the reports of a release's life on the device (its
    // install, failed trial and confirmation), which the trial's own tests look at.
    std::vector<FakeHttpClient::Sent> FailureReports();

    OpenMovie& Build();
    OpenMovie& movie();

    // Steps frames until `done` holds; false when it still fails after `maxFrames`. Each frame
    // leaves the launcher's worker threads (file hashing) a moment to run.
    template <typename Predicate>
    bool StepUntil(Predicate done, int maxFrames = 10'000) {
        return test_.StepUntil(
            [&] {
                Breathe();
                return done();
            },
            maxFrames);
    }

    // Builds the scene again on a player that has the same data folder, settings and services,
    // as the next start of the app after this one ended (the statics back as at load). With
    // `killed`, this run ends as a killed process does: its objects never hear of it.
    OpenMovie& Relaunch(bool killed = false);

private:
    static void Breathe();

    FakeHttpClient http_;
    FakeResolver resolver_;
    FakeIcmpEcho icmp_;
    TestPlayer test_;
    OpenMovie* movie_ = nullptr;
};

}  // namespace tavelo::testing
