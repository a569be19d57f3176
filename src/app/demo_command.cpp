// tavelo demo: the whole start-up path on one machine with nothing but loopback. Builds a signed
// content release from the demo sources, serves it with the development server on a free
// loopback port, and runs `tavelo launch` against it with a configuration whose name overrides
// point every demo host at that port (app/local_release.h lays out the work folder, whose
// configuration is demo.toml and whose last launch's trace is launch-trace.json). The data
// folder stays between runs, so the first run downloads the content and the next finds it up to
// date.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <ostream>

#include "app/command.h"
#include "app/launch_process.h"
#include "app/launch_summary.h"
#include "app/local_release.h"
#include "app/terminal_view.h"

namespace tavelo::app {
namespace {

namespace fs = std::filesystem;

struct DemoOptions {
    std::string source = "demo";
    std::string work = "tavelo-demo";
    std::string javaClassPath;  // handed to the launch with javaHost, when set
    std::string javaHost;
};

void Say(std::ostream& out, const std::string& line) {
    out << "tavelo demo: " << line << std::endl;
}

int RunDemo(const DemoOptions& options, std::ostream& out) {
    const std::string source = AbsolutePath(options.source);
    const std::string bundles = source + "/bundles";
    const std::string assets = source + "/assets";
    std::error_code ec;
    if (!fs::is_directory(bundles, ec) || !fs::is_directory(assets, ec)) {
        throw CommandError(kUsageError, "no demo sources in " + source +
                                            " (bundles/ and assets/): run from the repository's "
                                            "root or pass --source");
    }
    const std::string work = AbsolutePath(options.work);
    LocalRelease release({bundles, assets, work, "demo.toml", TerminalView::StdioIsTerminal()});
    const tools::DemoContent content = release.Build();
    Say(out, "content: release " + content.version + " of the " + std::to_string(content.served) +
                 " bundles in " + bundles + ", signed; the app's package holds " +
                 std::to_string(content.packaged) + " of them");
    const int port = release.Serve();
    Say(out, "serving release " + content.version + " on 127.0.0.1:" + std::to_string(port) +
                 " for the demo hosts (*.demo.test)" +
                 (TerminalView::StdioIsTerminal()
                      ? ", each content file slowed to a quarter second so that the progress shows"
                      : ""));
    const std::string& configFile = release.configFile();
    const engine::Config& config = release.config();
    Say(out, "launching with " + configFile + "; the data folder is " + config.paths.data_dir);

    const std::string trace = work + "/launch-trace.json";
    const LaunchLog log(config.paths.data_dir + "/launcher.log");
    std::vector<std::string> launch = {"launch", "--config", configFile, "--trace", trace};
    if (!options.javaClassPath.empty()) {
        launch.insert(launch.end(),
                      {"--java-classpath", options.javaClassPath, "--java-host", options.javaHost});
    }
    int status = 0;
    {
        ForwardedStopSignals signals;
        status = LaunchProcess(launch, signals).Wait();
    }

    // What the game logic said, when the launcher's view had the screen.
    if (const std::string added = log.Added(); !added.empty()) {
        Say(out, "the launcher's log of this run (" + log.path() + "):");
        out << added << std::flush;
    }

    // The launch said how it ended and what it fetched; what is left is what to try next.
    if (status == 0) {
        const FetchedBundles fetched = FetchedFromTraceFile(trace);
        if (fetched.empty()) {
            Say(out, "everything was up to date. Edit a file in " + bundles +
                         " and the next run downloads only that one");
        } else {
            Say(out, "run it again and it finds everything up to date");
        }
        Say(out, "the launch's trace is " + trace + " (open it in https://ui.perfetto.dev)");
    } else {
        Say(out, "the launcher's log is " + log.path() + ", the server's " + work + "/server.log");
    }
    return status;
}

}  // namespace

void AddDemoCommand(CLI::App& app, CommandContext& context) {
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
    demo->callback([options, &context] { context.status = RunDemo(*options, context.out); });
}

}  // namespace tavelo::app
