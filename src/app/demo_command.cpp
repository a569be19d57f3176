// tavelo demo: the whole start-up path on one machine with nothing but loopback. Builds a signed
// content release from the demo sources, serves it with the development server on a free
// loopback port, and runs `tavelo launch` against it with a configuration whose name overrides
// point every demo host at that port. The data folder stays between runs, so the first run
// downloads the content and the next finds it up to date.
//
// Layout of the work folder:
//   signing-key.txt   the demo's Ed25519 key pair, made on the first run
//   content.json      the release now served and the fingerprint of the sources it was built from
//   server/           the served root: version.json and release/VERSION/android/
//   package/          the content packaged with the app: the bundles of the first release but
//                     the game logic, which always comes from the server
//   data/             the app's persistent data folder
//   demo.toml         the launch's configuration (rewritten every run: the port changes)
//   launch-trace.json the last launch as a Chrome trace-event file
//   server.log        what the server did
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "app/command.h"
#include "app/launch_summary.h"
#include "app/terminal_view.h"
#include "common/content_signature.h"
#include "common/utility.h"
#include "engine/config.h"
#include "engine/files.h"
#include "engine/log.h"
#include "platform/desktop/sqlite_settings_store.h"
#include "tools/content_tools.h"
#include "tools/dev_server.h"
#include "tools/release_statement.h"

namespace tavelo::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct DemoOptions {
    std::string source = "demo";
    std::string work = "tavelo-demo";
    std::string javaClassPath;  // handed to the launch with javaHost, when set
    std::string javaHost;
};

// Each content file takes this long to serve on a terminal, so that a person can watch the
// progress bar; tiny demo bundles over loopback would otherwise come in within a few frames.
constexpr double kPaceSeconds = 0.25;
std::string Absolute(const std::string& path) {
    return fs::absolute(path).lexically_normal().string();
}

void Say(const std::string& line) { std::cout << "tavelo demo: " << line << std::endl; }

// The demo's key pair, made once so that the release and the configuration agree across runs.
ContentSignature::KeyPair SigningKey(const std::string& path) {
    if (!engine::Files::IsRegularFile(path)) {
        tools::WriteKeyFile(path, ContentSignature::GenerateKeyPair());
    }
    ContentSignature::KeyPair pair;
    try {
        pair.privateKey = tools::ReadSigningKey(path);
    } catch (const std::invalid_argument& e) {
        throw CommandError(kFailure, std::string(e.what()) + ": delete it and run the demo again");
    }
    pair.publicKey = ContentSignature::PublicKeyOf(pair.privateKey);
    return pair;
}

// Names and digests of the source bundles: a change to any of them makes a new release.
std::string Fingerprint(const std::string& bundles) {
    std::map<std::string, std::string> digests;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundles)) {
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
    std::set<std::string> code = {"hybridscripts.bundle", "hybrid.bundle"};
    std::string list = engine::Files::ReadAll(bundles + "/hybrid.bundle").value_or("");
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

struct DemoContent {
    std::string version;        // the release served
    std::string packageFolder;  // the app's packaged content
};

// The release that the server offers, and the app's package. The release's number is at first
// one past the app's own content version, so that the launcher compares manifests; it moves on
// whenever the sources changed since the last run, so that an edited bundle reaches the app on
// the next run, and only that bundle is downloaded: the others keep their digests. Building is
// repeatable (same bytes, same signature), so an unchanged release is simply written again.
// The package is made once, from the first release, as the app was installed once; its bundles
// carry that release's number, so the launcher copies them instead of downloading them.
DemoContent BuildDemoContent(const engine::Config& config, const std::string& work,
                             const std::string& bundles, const ContentSignature::KeyPair& key) {
    const std::string stateFile = work + "/content.json";
    const std::string fingerprint = Fingerprint(bundles);
    const std::string& appVersion = config.app.bundle_version;
    const std::string stem = appVersion.substr(0, appVersion.rfind('.') + 1);
    auto number = [](std::string_view text) -> std::optional<int> {
        int value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return value;
    };
    int release = number(std::string_view(appVersion).substr(stem.size())).value_or(0) + 1;
    DemoContent content;
    Json state = Json::parse(engine::Files::ReadAll(stateFile).value_or(""), nullptr, false);
    if (state.is_object() && state.value("version", "").starts_with(stem)) {
        std::optional<int> built = number(state.value("version", "").substr(stem.size()));
        if (built && *built >= release) {
            release = state.value("fingerprint", "") == fingerprint ? *built : *built + 1;
        }
        content.packageFolder = state.value("package", "");
    }
    content.version = stem + std::to_string(release);
    std::vector<qx::AssetBundleInfo> served =
        tools::BuildRelease(bundles, work + "/server", content.version, key.privateKey);

    const auto packageManifest = [&] {
        return content.packageFolder.empty()
                   ? std::nullopt
                   : engine::Files::ReadAll(content.packageFolder + "assetinfo.bundle");
    };
    if (!packageManifest()) {
        const std::string packageSource = work + "/package-source";
        fs::remove_all(packageSource);
        fs::create_directories(packageSource);
        for (const fs::path& bundle : PackagedBundles(bundles)) {
            fs::copy_file(bundle, packageSource / bundle.filename());
        }
        tools::BuildRelease(packageSource, work + "/package", content.version, key.privateKey);
        content.packageFolder = tools::ReleaseFolder(work + "/package", content.version);
    }
    Json newState = {{"version", content.version},
                     {"fingerprint", fingerprint},
                     {"package", content.packageFolder}};
    engine::Files::WriteAtomic(stateFile, newState.dump(2) + "\n");
    const std::size_t packaged = qx::ParseManifestText(packageManifest().value_or("")).size();
    Say("content: release " + content.version + " of the " + std::to_string(served.size()) +
        " bundles in " + bundles + ", signed; the app's package holds " + std::to_string(packaged) +
        " of them");
    return content;
}

// The demo's hosts: reserved ".test" names that the configuration points at the local server.
constexpr const char* kReportHost = "collect.demo.test";
constexpr const char* kAccountTestHost = "nuva-test.demo.test";
constexpr const char* kInProcessHost = "sdk.demo.test";
// The stored language choice of the loading screen, and English's number.
constexpr const char* kDemoLanguageKey = "JW_LastChooseLanguage";
constexpr int kDemoLanguage = 2;

// Every verification code of the demo's account service: the demo's game logic registers with
// it, as a player would type the code that came by text message.
constexpr const char* kDemoVerificationCode = "246810";

engine::Config DemoConfig(const std::string& work, const std::string& assets,
                          const std::string& publicKey) {
    engine::Config config;
    config.paths.data_dir = work + "/data";
    config.paths.assets_dir = assets;
    auto& d = config.domains;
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

// Every host that the launcher may reach goes to the local server, one line per domain for all
// of its services; the switch and probe hosts are only looked up (and echoed), so they get the
// loopback address itself.
void PointHostsAt(engine::Config& config, int port) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    for (const auto* list : {&config.domains.primary, &config.domains.overseas}) {
        for (const std::string& domain : *list) {
            config.resolve["*." + domain] = server;
        }
    }
    config.resolve[kAccountTestHost] = server;
    config.resolve[kInProcessHost] = server;
    config.resolve[config.domains.list_host] = server;
    config.resolve[config.domains.fallback_host] = server;
    config.resolve[kReportHost] = server;
    config.resolve[config.domains.switch_host] = "127.0.0.1";
    config.resolve[config.domains.probe_host] = "127.0.0.1";
}

// The configuration as a TOML file for `tavelo launch --config`: the tables that the demo sets.
std::string ConfigText(const engine::Config& config) {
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
    text << "# Written by tavelo demo: the demo hosts on this run's local server.\n"
         << root << "\n";
    return text.str();
}

volatile sig_atomic_t g_launchPid = 0;

extern "C" void ForwardToLaunch(int signal) {
    if (g_launchPid > 0) {
        kill(g_launchPid, signal);
    }
}

// Runs this same binary as `tavelo launch` on the inherited terminal and returns its status.
// SIGINT and SIGTERM go on to it, so that it ends the way a launch ends on them.
int RunLaunchProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    struct sigaction forward {};
    forward.sa_handler = ForwardToLaunch;
    sigemptyset(&forward.sa_mask);
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    sigaction(SIGINT, &forward, &previousInt);
    sigaction(SIGTERM, &forward, &previousTerm);

    std::cout.flush();
    pid_t pid = fork();
    if (pid == 0) {
        // Should the demo itself be killed, the launch ends too rather than go on without its
        // server.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    int status = 1;
    if (pid > 0) {
        g_launchPid = pid;
        int raw = 0;
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        g_launchPid = 0;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    if (pid < 0) {
        throw CommandError(kFailure, "cannot start the launcher: fork failed");
    }
    return status;
}

int RunDemo(const DemoOptions& options) {
    const std::string source = Absolute(options.source);
    const std::string bundles = source + "/bundles";
    const std::string assets = source + "/assets";
    std::error_code ec;
    if (!fs::is_directory(bundles, ec) || !fs::is_directory(assets, ec)) {
        throw CommandError(kUsageError, "no demo sources in " + source +
                                            " (bundles/ and assets/): run from the repository's "
                                            "root or pass --source");
    }
    const std::string work = Absolute(options.work);
    fs::create_directories(work + "/server", ec);
    if (ec) {
        throw CommandError(kFailure, "cannot create the work folder " + work + ": " + ec.message());
    }

    const ContentSignature::KeyPair key = SigningKey(work + "/signing-key.txt");
    engine::Config config = DemoConfig(work, assets, key.publicKey);
    DemoContent content;
    try {
        content = BuildDemoContent(config, work, bundles, key);
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError,
                           std::string("the demo content cannot be built: ") + e.what());
    }
    config.paths.package_dir = content.packageFolder;
    const std::string& version = content.version;
    const std::string previousRecord =
        engine::Files::ReadAll(work + "/server/version.json").value_or("");
    tools::WriteVersionRecord(
        work + "/server", version,
        {config.app.bundle_version_code, "http://www.demo.test/download/tavelo.apk"});
    tools::SignVersionRecord(work + "/server", previousRecord, {key.privateKey, std::nullopt},
                             {std::time(nullptr), 14});

    auto serverLog = std::make_shared<engine::FileLogSink>(work + "/server.log");
    engine::Log::AddSink(serverLog);
    std::vector<tools::ServerFault> pacing;
    if (TerminalView::StdioIsTerminal()) {
        tools::ServerFault pace;
        pace.path = "/release/";
        pace.prefix = true;
        pace.kind = tools::ServerFault::Kind::Delay;
        pace.seconds = kPaceSeconds;
        pacing.push_back(pace);
    }
    tools::AccountService::Options accounts;
    accounts.fixedCode = kDemoVerificationCode;
    tools::DevServer server(work + "/server", config, pacing, {}, accounts);
    int port = 0;
    try {
        port = server.Start("127.0.0.1", 0);
    } catch (const std::runtime_error& e) {
        engine::Log::RemoveSink(serverLog);
        throw CommandError(kFailure, std::string("cannot start the demo server: ") + e.what());
    }
    PointHostsAt(config, port);
    const std::string configFile = work + "/demo.toml";
    engine::Files::WriteAtomic(configFile, ConfigText(config));
    Say("serving release " + version + " on 127.0.0.1:" + std::to_string(port) +
        " for the demo hosts (*.demo.test)" +
        (pacing.empty() ? ""
                        : ", each content file slowed to a quarter second so that the "
                          "progress shows"));
    Say("launching with " + configFile + "; the data folder is " + config.paths.data_dir);

    // The demo's player has chosen English, the language of the tip line's download texts, so
    // that the boxes and the tips speak one language; a choice stored before stays.
    {
        fs::create_directories(config.paths.data_dir, ec);
        engine::SqliteSettingsStore settings(config.paths.data_dir + "/" +
                                             engine::SqliteSettingsStore::kFileName);
        if (!settings.HasKey(kDemoLanguageKey)) {
            settings.SetInt(kDemoLanguageKey, kDemoLanguage);
        }
    }
    const std::string trace = work + "/launch-trace.json";
    const std::string launcherLog = config.paths.data_dir + "/launcher.log";
    const std::size_t logBefore = engine::Files::ReadAll(launcherLog).value_or("").size();
    std::vector<std::string> launch = {"launch", "--config", configFile, "--trace", trace};
    if (!options.javaClassPath.empty()) {
        launch.insert(launch.end(),
                      {"--java-classpath", options.javaClassPath, "--java-host", options.javaHost});
    }
    int status = RunLaunchProcess(launch);
    server.Stop();
    engine::Log::RemoveSink(serverLog);

    // On a terminal the launcher's view owns the screen and its log goes to the file only, so
    // what the game logic said is shown here; without one it went to stderr already.
    if (TerminalView::StdioIsTerminal()) {
        std::string log = engine::Files::ReadAll(launcherLog).value_or("");
        if (log.size() > logBefore) {
            Say("the launcher's log of this run (" + launcherLog + "):");
            std::cout << log.substr(logBefore) << std::flush;
        }
    }

    // The launch said how it ended and what it fetched; what is left is what to try next.
    if (status == 0) {
        const FetchedBundles fetched = FetchedFromTraceFile(trace);
        if (fetched.downloaded.empty() && fetched.copied.empty()) {
            Say("everything was up to date. Edit a file in " + bundles +
                " and the next run downloads only that one");
        } else {
            Say("run it again and it finds everything up to date");
        }
        Say("the launch's trace is " + trace + " (open it in https://ui.perfetto.dev)");
    } else {
        Say("the launcher's log is " + launcherLog + ", the server's " + work + "/server.log");
    }
    return status;
}

}  // namespace

void AddDemoCommand(CLI::App& app, int& status) {
    auto options = std::make_shared<DemoOptions>();
    CLI::App* demo = app.add_subcommand(
        "demo",
        "Build the demo content, serve it on a free loopback port and run the launcher against "
        "it; a second run finds the content up to date");
    demo->add_option("--source", options->source,
                     "The demo sources: bundles/ (the content) and assets/ (the text assets)")
        ->type_name("DIR")
        ->capture_default_str();
    demo->add_option("--work", options->work,
                     "The work folder: the release, the app's data folder and the configuration; "
                     "kept between runs")
        ->type_name("DIR")
        ->capture_default_str();
    CLI::Option* classPath =
        demo->add_option(
                "--java-classpath", options->javaClassPath,
                "Launch with the app's native side from these Java classes (see tavelo launch)")
            ->type_name("PATH");
    CLI::Option* host =
        demo->add_option("--java-host", options->javaHost, "The host activity's class")
            ->type_name("CLASS");
    classPath->needs(host);
    host->needs(classPath);
    demo->footer("Example:\n  tavelo demo --source demo --work build/demo");
    demo->callback([options, &status] { status = RunDemo(*options); });
}

}  // namespace tavelo::app
