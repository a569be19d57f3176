// The demo's content and configuration: its key, its signed release and package, its hosts.
#include "tools/content/demo_content.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/utility.h"
#include "launcher/asset_bundle_info.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"

namespace tavelo::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The demo's hosts: reserved ".test" names that the configuration points at the local server.
constexpr const char* kReportHost = "collect.demo.test";
// Used twice, in the URL that DemoConfig builds and in the entry that PointDemoHostsAt adds for
// it; the shared constant keeps the two in agreement.
constexpr const char* kAccountTestHost = "nuva-test.demo.test";
constexpr const char* kInProcessHost = "sdk.demo.test";

// Names and digests of the source bundles: a change to any of them makes a new release.
std::string Fingerprint(const std::string& bundles) {
    // A map, because directory_iterator gives entries in no particular order: sorted by name, the
    // same folder yields the same text, and so the same fingerprint, on every run.
    std::map<std::string, std::string> digests;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundles)) {
        // A subfolder counts by name only, with an empty digest: adding or renaming one changes
        // the fingerprint, while a change inside it does not.
        digests[entry.path().filename().string()] =
            entry.is_regular_file() ? qx::Utility::SHA1File(entry.path().string()) : "";
    }
    std::string text;
    for (const auto& [name, digest] : digests) {
        text += name + ":" + digest + "\n";
    }
    return qx::Utility::MD5Str(text);
}

// The bundles that the app ships in its package: all but the game logic (the game assembly, its
// list of metadata images and those images), which comes over the air.
std::vector<fs::path> PackagedBundles(const std::string& bundles) {
    // These two are left out by name, whatever the list says and even when it cannot be read.
    std::set<std::string> code = {"hybridscripts.bundle", "hybrid.bundle"};
    std::string list = engine::Files::ReadAll(bundles + "/hybrid.bundle").value_or("");
    // Splits the list at ":" and adds ".bundle" to each piece. For "a:b", start goes 0, 2, 4 and
    // the names are "a.bundle" and "b.bundle"; the min() makes the last piece end at the end of
    // the text. An empty list takes one turn and adds just ".bundle".
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t colon = std::min(list.find(':', start), list.size());
        code.insert(list.substr(start, colon - start) + ".bundle");
        start = colon + 1;
    }
    std::vector<fs::path> packaged;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundles)) {
        if (entry.is_regular_file() && !code.contains(entry.path().filename().string())) {
            packaged.push_back(entry.path());
        }
    }
    return packaged;
}

}  // namespace

// The key is generated only when no file is there. A file that exists but does not read is
// reported, not replaced, since a new key would no longer match what earlier runs signed.
ContentSignature::KeyPair DemoSigningKey(const std::string& path) {
    if (!engine::Files::IsRegularFile(path)) {
        WriteKeyFile(path, ContentSignature::GenerateKeyPair());
    }
    ContentSignature::KeyPair pair;
    try {
        pair.privateKey = ReadSigningKey(path);
    } catch (const std::invalid_argument& e) {
        // ReadSigningKey reports a bad file as std::invalid_argument; it becomes the
        // std::runtime_error that the header promises, with the way out added.
        throw std::runtime_error(std::string(e.what()) + ": delete it and run the demo again");
    }
    pair.publicKey = ContentSignature::PublicKeyOf(pair.privateKey);
    return pair;
}

DemoContent BuildDemoContent(const engine::Config& config, const std::string& work,
                             const std::string& bundles, const ContentSignature::KeyPair& key) {
    const std::string stateFile = work + "/content.json";
    const std::string fingerprint = Fingerprint(bundles);
    const std::string& appVersion = config.app.bundle_version;
    // Everything up to and including the last dot: "1.2.3" gives "1.2.". Without a dot, rfind
    // returns npos, which plus one wraps to 0, so the stem is empty and the whole version is taken
    // as the number.
    const std::string stem = appVersion.substr(0, appVersion.rfind('.') + 1);
    // Accepts a text only if all of it is a number that fits an int: "12" gives 12, while "",
    // "12a" and an overflowing number give nothing.
    auto number = [](std::string_view text) -> std::optional<int> {
        int value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return value;
    };
    // For the app version "1.2.3" this is 4; a last part that is no number counts as 0 and gives
    // 1.
    int release = number(std::string_view(appVersion).substr(stem.size())).value_or(0) + 1;
    DemoContent content;
    // Parsed without exceptions: a missing or broken state file gives a value that is no object,
    // and the run goes on as a first one.
    Json state = Json::parse(engine::Files::ReadAll(stateFile).value_or(""), nullptr, false);
    // State left by an app version with another stem is ignored, its package folder included, so
    // both the numbering and the package start anew.
    if (state.is_object() && state.value("version", "").starts_with(stem)) {
        std::optional<int> built = number(state.value("version", "").substr(stem.size()));
        // With release at 4 and "1.2.6" remembered, unchanged sources stay at 6 and changed ones
        // move to 7. A remembered number below 4 means that the app's own version has caught up
        // with it, and 4 stands.
        if (built && *built >= release) {
            release = state.value("fingerprint", "") == fingerprint ? *built : *built + 1;
        }
        content.packageFolder = state.value("package", "");
    }
    content.version = stem + std::to_string(release);
    std::vector<qx::AssetBundleInfo> served =
        BuildRelease(bundles, work + "/server", content.version, key.privateKey);

    // Captures by reference, so each call reads the folder that content.packageFolder names at
    // that moment: the remembered one below, the final one when the bundles are counted. The empty
    // case is caught first, as the bare file name would be looked up in the current directory.
    const auto packageManifest = [&] {
        return content.packageFolder.empty()
                   ? std::nullopt
                   : engine::Files::ReadAll(content.packageFolder + "assetinfo.bundle");
    };
    const std::vector<fs::path> packaged = PackagedBundles(bundles);
    if (packaged.empty()) {
        // Content of nothing but the game logic: the app ships no bundles.
        content.packageFolder = work + "/package/none/";
        // No manifest is written here, so if the sources later gain a bundle to package, the
        // manifest test below fails and the package is built then.
        fs::create_directories(content.packageFolder);
    } else if (!packageManifest()) {
        // Reached when no package is remembered or its manifest cannot be read. An existing
        // manifest is enough to leave the package as it is, even when the sources have changed.
        const std::string packageSource = work + "/package-source";
        // BuildRelease takes every file of its source folder, so leftovers of an earlier run would
        // end up in the package; copy_file would also fail on a file already there.
        fs::remove_all(packageSource);
        fs::create_directories(packageSource);
        for (const fs::path& bundle : packaged) {
            fs::copy_file(bundle, packageSource / bundle.filename());
        }
        BuildRelease(packageSource, work + "/package", content.version, key.privateKey);
        content.packageFolder = ReleaseFolder(work + "/package", content.version);
    }
    Json newState = {{"version", content.version},
                     {"fingerprint", fingerprint},
                     {"package", content.packageFolder}};
    // Written only after both builds: if one of them throws, the old state remains and the next
    // run compares with the last release that was completed.
    engine::Files::WriteAtomic(stateFile, newState.dump(2) + "\n");
    content.served = served.size();
    // Counted from the package's manifest and not from `packaged`, because the package may come
    // from an earlier run whose sources held other bundles.
    content.packaged = qx::ParseManifestText(packageManifest().value_or("")).size();
    return content;
}

engine::Config DemoConfig(const std::string& work, const std::string& assets,
                          const std::string& publicKey) {
    engine::Config config;
    config.paths.data_dir = work + "/data";
    config.paths.assets_dir = assets;
    auto& d = config.domains;
    // PointDemoHostsAt walks these two lists, so a domain added to either is sent to the local
    // server with no change there.
    d.primary = {"a.demo.test", "b.demo.test", "c.demo.test", "d.demo.test"};
    d.overseas = {"sea-a.demo.test", "sea-b.demo.test"};
    d.official_site = "http://www.demo.test";
    d.icon_host = "http://icon.demo.test";
    d.switch_host = "switch.demo.test";
    d.probe_host = "probe.demo.test";
    d.list_host = "list.demo.test";
    d.fallback_host = "fallback.demo.test";
    config.report.url = std::string("http://") + kReportHost + "/collect";
    config.content.public_key = {publicKey};
    config.sdk.test_address = std::string("http://") + kAccountTestHost;
    config.sdk.inprocess_url = std::string("http://") + kInProcessHost + "/";
    config.sdk.service_system = "service.demo.test";
    return config;
}

// Reads the domains out of `config`, so they must be set before this is called; a domain changed
// afterwards keeps no entry of its own.
void PointDemoHostsAt(engine::Config& config, int port) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    for (const auto* list : {&config.domains.primary, &config.domains.overseas}) {
        for (const std::string& domain : *list) {
            config.resolve["*." + domain] = server;
        }
    }
    // These hosts are used under their full names, so each gets an exact entry instead of a
    // wildcard.
    config.resolve[kAccountTestHost] = server;
    config.resolve[kInProcessHost] = server;
    config.resolve[config.domains.list_host] = server;
    config.resolve[config.domains.fallback_host] = server;
    config.resolve[kReportHost] = server;
    config.resolve[config.domains.switch_host] = "127.0.0.1";
    config.resolve[config.domains.probe_host] = "127.0.0.1";
}

}  // namespace tavelo::tools
