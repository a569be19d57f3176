#pragma once
// One end-to-end world in a temporary folder: a signed release built with `tavelo content build`
// from the demo's content, served by `tavelo serve` on a free loopback port (with the account
// service that the demo's game logic logs in to), and an app that
// `tavelo launch` runs with a configuration whose name overrides point every host of the world
// at that server. Everything runs as the real binaries, over loopback only.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tavelo::testing {

class LaunchWorld {
public:
    // The world's domains, in the order the launcher tries them, and two that only a fallback
    // list names.
    static inline const std::vector<std::string> kPrimary = {"a.e2e.test", "b.e2e.test",
                                                             "c.e2e.test", "d.e2e.test"};
    static inline const std::vector<std::string> kOverseas = {"sea-a.e2e.test", "sea-b.e2e.test"};
    static inline const std::vector<std::string> kListed = {"e.e2e.test", "f.e2e.test"};
    static constexpr const char* kFallbackHost = "fallback.e2e.test";
    static constexpr const char* kReportToken = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    static constexpr const char* kDownloadLink = "http://www.e2e.test/download/tavelo.apk";
    static constexpr const char* kAppVersion = "1.14.222";  // the built-in content version
    static constexpr int kAppBuild = 77;                    // the built-in build code
    // Every verification code of the world's account service: the one that the demo's game
    // logic registers its account with.
    static constexpr const char* kVerificationCode = "246810";

    // Copies the demo's bundles as the release's sources and makes a signing key.
    LaunchWorld();

    // Adds a bundle file to the sources of the next Publish.
    void AddBundle(const std::string& fileName, const std::string& bytes) const;
    // Builds and signs release `version` of the sources and serves it: the version record offers
    // it with `major` as the lowest build that may run.
    void Publish(const std::string& version = "1.14.223", int major = kAppBuild);
    // Writes `text` to `relative` under the served folder (a domain list, for example).
    void WriteServed(const std::string& relative, const std::string& text) const;
    // Serves `text` as the manifest of the release now served, signed with the release's key,
    // and signs the version record anew as the next release, naming it.
    void ServeManifest(const std::string& text) const;
    // Serves `record` as the version record, its release statement signed anew as the operator
    // renews it: what a record says is the operator's, and the launcher's checks of it are the
    // test.
    void ServeRecord(const nlohmann::ordered_json& record) const;
    // Signs the served record anew as the release after the one of `previousRecord` (a version
    // record's text), as an operator brings a release back over one served since.
    void SignAfter(const std::string& previousRecord) const;
    // The served version record's text.
    std::string RecordText() const;

    // A [content] key of the app's configuration with its TOML value, from the next Serve on.
    void SetContent(const std::string& key, const std::string& value);

    // Name overrides of the app in place of the world's: host to address, where "" leaves the
    // host to the system's resolver, which does not know the world's names.
    using Resolve = std::map<std::string, std::string>;

    // Starts `tavelo serve` on a free port with these --fault options; the next launches use it,
    // with these name overrides.
    void Serve(const std::vector<std::string>& faults = {}, const Resolve& resolve = {});

    // Runs `tavelo launch` with `args` after the configuration and waits for it to end.
    ProcessResult Launch(const std::vector<std::string>& args = {}) const;
    // Starts it and returns at once.
    std::unique_ptr<ChildProcess> StartLaunch(const std::vector<std::string>& args = {}) const;

    // The app's persistent "Bundles" folder and the folder of the release now served.
    std::string bundlesDir() const { return dir_.path() + "/data/Bundles"; }
    std::string releaseDir() const;
    std::string dataDir() const { return dir_.path() + "/data"; }
    // The world's folder: the app's data folder, its package, the served folder, the logs.
    std::string path() const { return dir_.path(); }
    std::string servedDir() const { return dir_.path() + "/served"; }
    std::string sourceDir() const { return dir_.path() + "/source"; }
    // The app's configuration, written by Serve: the world's hosts point at its server.
    std::string ConfigPath() const { return dir_.path() + "/app.toml"; }

    // ContentProblems of the app's data folder against the release now served.
    std::vector<std::string> ContentProblems(bool complete) const;

    // The accepted failure reports, one JSON object each, fields in the form's order; without
    // the reports of a release's life on the device (type 7), which LifeReports gives.
    std::vector<nlohmann::ordered_json> Reports() const;
    std::vector<nlohmann::ordered_json> LifeReports() const;

private:
    void WriteConfig(int port, const Resolve& overrides) const;

    TempDir dir_;
    std::string privateKey_;
    std::string publicKey_;
    std::map<std::string, std::string> content_;
    std::string version_;
    std::unique_ptr<ChildProcess> server_;
    mutable int launches_ = 0;
};

// What keeps the content in `bundlesDir` (an app's persistent "Bundles" folder) from being the
// release in `releaseDir`, one line per problem. `complete` asks for every bundle, the manifest
// and its signature to be installed; otherwise whatever is installed must be whole (a bundle
// file with the size and digest listed for it, a manifest and signature equal to the
// server's), but any of them may be missing.
std::vector<std::string> ContentProblems(const std::string& bundlesDir,
                                         const std::string& releaseDir, bool complete);

// Whether this process may send ICMP echoes (a ping socket or a raw socket), which the
// launcher's reachability probe needs to find the network up.
bool IcmpAvailable();

}  // namespace tavelo::testing
