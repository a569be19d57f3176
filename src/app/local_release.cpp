// LocalRelease: a folder of bundles built, signed and served on loopback for a launch.
#include "app/local_release.h"

#include <toml++/toml.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "app/command.h"
#include "common/settings_keys.h"
#include "platform/desktop/sqlite_settings_store.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"
#include "tools/content/release_statement.h"

namespace tavelo::app {
namespace {

namespace fs = std::filesystem;

// How long the delay rule in Serve is set to when pacing is asked for.
constexpr double kPaceSeconds = 0.25;

// English's number among the loading screen's languages.
constexpr int kEnglish = 2;

// The configuration as a TOML file for `tavelo launch --config`: the tables that are set here.
std::string ConfigText(const engine::Config& config) {
    // toml++ takes its own array type, so each list of strings is copied into one.
    auto texts = [](const std::vector<std::string>& list) {
        toml::array array;
        for (const std::string& text : list) {
            array.push_back(text);
        }
        return array;
    };
    const auto& d = config.domains;
    toml::table resolve;
    for (const auto& [host, address] : config.resolve) {
        resolve.insert(host, address);
    }
    // A setting changed in the config reaches the written file just when it is listed here, so a
    // new one that the launch needs must be added. Of the public keys the first alone is written,
    // and front() requires that the list is not empty.
    toml::table root{
        {"paths", toml::table{{"data_dir", config.paths.data_dir},
                              {"package_dir", config.paths.package_dir},
                              {"assets_dir", config.paths.assets_dir}}},
        {"domains", toml::table{{"primary", texts(d.primary)},
                                {"overseas", texts(d.overseas)},
                                {"official_site", d.official_site},
                                {"icon_host", d.icon_host},
                                {"switch_host", d.switch_host},
                                {"probe_host", d.probe_host},
                                {"list_host", d.list_host},
                                {"fallback_host", d.fallback_host}}},
        {"report", toml::table{{"url", config.report.url}}},
        {"sdk", toml::table{{"test_address", config.sdk.test_address},
                            {"inprocess_url", config.sdk.inprocess_url},
                            {"service_system", config.sdk.service_system}}},
        {"content", toml::table{{"public_key", config.content.public_key.front()}}},
        {"resolve", resolve},
    };
    std::ostringstream text;
    text << "# Written by tavelo: the hosts on this run's local server.\n" << root << "\n";
    return text.str();
}

}  // namespace

// Works on the text of the path, starting from the current folder, so the path need not exist. A
// ".." is dropped together with the name before it, without following symbolic links. The length
// check keeps the root "/" from becoming an empty string.
std::string AbsolutePath(const std::string& path) {
    std::string absolute = fs::absolute(path).lexically_normal().string();
    if (absolute.size() > 1 && absolute.ends_with('/')) {
        absolute.pop_back();  // "game/." is "game", so that paths under it read as they should
    }
    return absolute;
}

// Prepares folders, key and config but starts nothing. Build comes next and then Serve, because
// Serve writes out the package folder that Build sets.
LocalRelease::LocalRelease(Options options) : options_(std::move(options)) {
    std::error_code ec;
    // Creates the work folder as the parent of "server", so the files put directly into it later
    // have a place. A folder that exists already is no error.
    fs::create_directories(options_.work + "/server", ec);
    if (ec) {
        throw CommandError(kFailure,
                           "cannot create the work folder " + options_.work + ": " + ec.message());
    }
    key_ = tools::DemoSigningKey(options_.work + "/signing-key.txt");
    // Without text assets of its own the launcher shows its built-in texts: it reads them from
    // an empty folder of the work folder.
    std::string assets = options_.assets;
    // The fallback must be settled before DemoConfig, which takes the assets folder as an
    // argument.
    if (assets.empty()) {
        assets = options_.work + "/no-assets";
        fs::create_directories(assets, ec);
    }
    config_ = tools::DemoConfig(options_.work, assets, key_.publicKey);
    // Just the path is set here. Serve writes the file once the port is known.
    configFile_ = options_.work + "/" + options_.configName;
}

// There is no server when Serve was not called or failed before making one.
LocalRelease::~LocalRelease() {
    if (server_) {
        server_->Stop();
    }
}

// Builds the bundles, then signs a version record that names the new content version. The config
// is read for the build and changed after it, since the package folder is known from the result.
tools::DemoContent LocalRelease::Build() {
    tools::DemoContent content;
    try {
        content = tools::BuildDemoContent(config_, options_.work, options_.bundles, key_);
    } catch (const std::invalid_argument& e) {
        // An invalid argument is put down to the bundles folder the user named, hence a usage
        // error and not a plain failure. Other exceptions pass through unchanged.
        throw CommandError(kUsageError,
                           "the content of " + options_.bundles + " makes no release: " + e.what());
    }
    config_.paths.package_dir = content.packageFolder;
    const std::string root = options_.work + "/server";
    // Read before the new record is signed, because both the new text and the signing take the
    // earlier record. On a first build there is none and it is "".
    const std::string previousRecord = engine::Files::ReadAll(root + "/version.json").value_or("");
    tools::SignVersionRecord(
        root, config_.keys.server_values,
        tools::VersionRecordText(
            content.version,
            {config_.app.bundle_version_code, "http://www.demo.test/download/tavelo.apk"},
            previousRecord),
        previousRecord, {key_.privateKey, std::nullopt}, {std::time(nullptr), 14});
    return content;
}

// The order matters: the server starts, its port goes into the config's hosts, and then the config
// file is written. Written any earlier, the file would lack the port that the launch has to
// connect to.
int LocalRelease::Serve() {
    serverLog_.emplace(std::make_shared<engine::FileLogSink>(options_.work + "/server.log"));
    // Stays empty without pacing, and the server then gets no delay rule.
    std::vector<tools::ServerFault> pacing;
    if (options_.pace) {
        tools::ServerFault pace;
        pace.path = "/release/";
        // Matches by the start of the path, so that one rule covers what lies under the release
        // folder.
        pace.prefix = true;
        pace.kind = tools::ServerFault::Kind::Delay;
        pace.seconds = kPaceSeconds;
        pacing.push_back(pace);
    }
    tools::AccountService::Options accounts;
    accounts.fixedCode = tools::kDemoVerificationCode;
    server_ = std::make_unique<tools::DevServer>(options_.work + "/server", config_, pacing,
                                                 tools::ServerLimits{}, accounts);
    int port = 0;
    try {
        // Port 0 lets the system pick a free one, so several releases can be served side by side.
        // Start returns the port picked. Listening on loopback keeps the server out of reach of
        // other machines.
        port = server_->Start("127.0.0.1", 0);
    } catch (const std::runtime_error& e) {
        throw CommandError(kFailure, std::string("cannot start the local server: ") + e.what());
    }
    tools::PointDemoHostsAt(config_, port);
    engine::Files::WriteAtomic(configFile_, ConfigText(config_));

    // The player has chosen English, the language of the tip line's download texts, so that the
    // boxes and the tips speak one language; a choice stored before stays.
    std::error_code ec;
    // SQLite creates a missing database file but not a missing folder, so the folder has to come
    // first. The launch finds the same settings because the config file just written names this
    // data folder.
    fs::create_directories(config_.paths.data_dir, ec);
    engine::SqliteSettingsStore settings(config_.paths.data_dir + "/" +
                                         engine::SqliteSettingsStore::kFileName);
    if (!settings.HasKey(settings_keys::kLanguage)) {
        settings.SetInt(settings_keys::kLanguage, kEnglish);
    }
    return port;
}

}  // namespace tavelo::app
