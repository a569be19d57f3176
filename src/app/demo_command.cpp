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
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/command.h"
#include "app/launch_summary.h"
#include "app/terminal_view.h"
#include "common/content_signature.h"
#include "engine/config.h"
#include "engine/files.h"
#include "engine/log.h"
#include "platform/desktop/sqlite_settings_store.h"
#include "tools/content_tools.h"
#include "tools/demo_content.h"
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

// The stored language choice of the loading screen, and English's number.
constexpr const char* kDemoLanguageKey = "JW_LastChooseLanguage";
constexpr int kDemoLanguage = 2;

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

    const ContentSignature::KeyPair key = tools::DemoSigningKey(work + "/signing-key.txt");
    engine::Config config = tools::DemoConfig(work, assets, key.publicKey);
    tools::DemoContent content;
    try {
        content = tools::BuildDemoContent(config, work, bundles, key);
        Say("content: release " + content.version + " of the " + std::to_string(content.served) +
            " bundles in " + bundles + ", signed; the app's package holds " +
            std::to_string(content.packaged) + " of them");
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
    accounts.fixedCode = tools::kDemoVerificationCode;
    tools::DevServer server(work + "/server", config, pacing, {}, accounts);
    int port = 0;
    try {
        port = server.Start("127.0.0.1", 0);
    } catch (const std::runtime_error& e) {
        engine::Log::RemoveSink(serverLog);
        throw CommandError(kFailure, std::string("cannot start the demo server: ") + e.what());
    }
    tools::PointDemoHostsAt(config, port);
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
        if (fetched.empty()) {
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
