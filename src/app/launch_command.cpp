#include "app/launch_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/command.h"
#include "app/config_file.h"
#include "app/launch_summary.h"
#include "app/terminal_view.h"
#include "engine/escape.h"
#include "engine/log.h"
#include "engine/stop_request.h"
#include "engine/trace.h"
#include "tavelo/desktop_platform.h"
#include "tavelo/files.h"
#include "tavelo/game_api.h"
#include "tavelo/launcher.h"
#include "tavelo/log.h"
#ifdef TAVELO_HAVE_JNI
#include "platform/desktop/java_virtual_machine.h"
#include "platform/jni/jni_bridge.h"
#endif

namespace tavelo::app {
namespace {

extern "C" void StopAtNextFrame(int) { engine::RequestStop(); }

// SIGINT and SIGTERM end the player at the next frame, and game logic that is running at its
// next check, for as long as the launch runs.
class StopSignals {
public:
    StopSignals() {
        engine::ClearStopRequest();
        struct sigaction action {};
        action.sa_handler = StopAtNextFrame;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    bool raised() const { return engine::StopRequested(); }

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

constexpr std::chrono::duration<double> kFrame(1.0 / 60);
// How long a quitting launcher waits for a failure report that is still being posted.
constexpr std::chrono::seconds kReportGrace(5);

// The trace is written once the launch has ended, so a folder that cannot take it is found
// before the launch starts: a file is made there and removed again.
void CheckTraceFolder(const std::string& traceFile) {
    std::error_code ec;
    if (std::filesystem::is_directory(traceFile, ec)) {
        throw CommandError(
            kUsageError, "--trace " + traceFile + " is a folder: give the file to write, such as " +
                             (std::filesystem::path(traceFile) / "trace.json").string());
    }
    std::filesystem::path folder = std::filesystem::path(traceFile).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string probe = (folder / ".tavelo-trace-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        throw CommandError(kUsageError, "--trace " + traceFile + ": cannot write to the folder " +
                                            folder.string() + ": " + std::strerror(errno));
    }
    ::close(fd);
    ::unlink(probe.c_str());
}

// The app's Java classes on a JVM in place of the desktop host (nullptr: the desktop host),
// with the host activity made and stored in the player class before the first frame.
std::unique_ptr<engine::java::Bridge> MakeJavaBridge(const LaunchOptions& options) {
    if (options.javaClassPath.empty()) {
        return nullptr;
    }
#ifdef TAVELO_HAVE_JNI
    namespace java = engine::java;
    // The core's own jar is built into java/ beside this binary and installed into
    // share/tavelo/java/ beside its bin/.
    std::error_code ec;
    const std::filesystem::path bin =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    std::string coreJar = (bin / "java" / "tavelo-core.jar").string();
    if (const std::string installed =
            (bin.parent_path() / "share" / "tavelo" / "java" / "tavelo-core.jar").string();
        !std::filesystem::is_regular_file(coreJar, ec) &&
        std::filesystem::is_regular_file(installed, ec)) {
        coreJar = installed;
    }
    if (!std::filesystem::is_regular_file(coreJar, ec)) {
        throw CommandError(kFailure, "the core's jar " + coreJar +
                                         " is missing: it is built with tavelo, into java/ "
                                         "beside the binary, and installed with it into "
                                         "share/tavelo/java/ beside its bin/");
    }
    // The JVM takes a missing entry for an empty one and fails later on the host class.
    std::string_view entries = options.javaClassPath;
    while (!entries.empty()) {
        const std::string entry(entries.substr(0, entries.find(':')));
        entries.remove_prefix(std::min(entries.size(), entry.size() + 1));
        if (!entry.empty() && !std::filesystem::exists(entry, ec)) {
            throw CommandError(kUsageError, "--java-classpath: " + entry +
                                                " does not exist (a class path: jars and class "
                                                "folders joined with \":\")");
        }
    }
    JavaVM* vm = nullptr;
    try {
        // -Xrs: SIGINT and SIGTERM stay the launcher's, which ends at the next frame on them.
        vm = java::JavaVirtualMachine::Start({coreJar, options.javaClassPath}, {"-Xrs"});
    } catch (const std::runtime_error& e) {
        throw CommandError(kFailure, std::string("--java-classpath: ") + e.what());
    }
    auto bridge = std::make_unique<java::JniBridge>(vm);
    try {
        bridge->SetCurrentActivity(bridge->NewObject(bridge->FindClass(options.javaHost), {}));
    } catch (const java::JavaError& e) {
        throw CommandError(kUsageError, "--java-host " + options.javaHost + ": " + e.what() +
                                            " (a public class on --java-classpath with a "
                                            "public constructor without arguments)");
    }
    return bridge;
#else
    throw CommandError(kUsageError,
                       "--java-classpath: this tavelo was built without a JDK, so it runs no Java "
                       "classes; install openjdk-17-jdk-headless and build it again");
#endif
}

// How the launcher ended, for what the command says once the view has given the terminal back.
struct LaunchEnd {
    int status = 0;
    std::vector<std::string> openedLinks;
    std::string endReason;  // why the launch ended without the game
};

// The launcher on the desktop's services, with the view, until it quits, hands off (with
// --exit-after-handoff) or a stop signal comes.
LaunchEnd RunLauncher(const engine::Config& config, const LaunchOptions& options,
                      engine::java::Bridge* java, CommandContext& context, bool terminal,
                      bool animate) {
    DesktopPlatform platform(config, java);
    engine::LuaRuntime runtime;
    BindGameApi(runtime);
    const engine::PlayerServices services = platform.Services(runtime);

    // Before the view, which hands these signals on after restoring the terminal.
    StopSignals signals;
    Launcher launcher(services,
                      {options.processArgs, config.device.identifier.empty()
                                                ? DesktopPlatform::DeviceUniqueIdentifier()
                                                : config.device.identifier});
    TerminalViewOptions viewOptions;
    viewOptions.out = &context.out;
    viewOptions.err = &context.err;
    viewOptions.terminal = terminal;
    viewOptions.animate = animate;
    viewOptions.input = STDIN_FILENO;
    viewOptions.twoButtonAnswer = options.yes ? BoxAnswer::Confirm : BoxAnswer::Cancel;
    TerminalView view(launcher, viewOptions);

    RunFrames(launcher, [&] {
        return launcher.quitRequested() || (options.exitAfterHandoff && launcher.handedOff());
    });
    // The launch ends at once (the error box quits, or the hand-off ends it); the reports it
    // started should still reach their server. Waiting runs no frame, which would run the game.
    const auto deadline = std::chrono::steady_clock::now() + kReportGrace;
    while (launcher.reportPending() && std::chrono::steady_clock::now() < deadline &&
           !engine::StopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LaunchEnd end;
    if (signals.raised()) {
        end.status = kExitInterrupted;
    } else if (launcher.quitRequested()) {
        end.status = launcher.exitCode();
    } else {
        end.status = kExitGameQuit;
    }
    end.openedLinks = launcher.openedUrls();
    if (end.status == kExitNetworkError || end.status == kExitNoHandOff ||
        end.status == kExitNoStorage) {
        end.endReason = launcher.endReason();
    }
    return end;
}

}  // namespace

void RunFrames(Launcher& launcher, const std::function<bool()>& done) {
    auto last = std::chrono::steady_clock::now();
    auto next = last;
    while (!done() && !engine::StopRequested()) {
        auto now = std::chrono::steady_clock::now();
        launcher.RunFrame(std::chrono::duration<double>(now - last).count());
        last = now;
        if (done()) {
            break;  // the frame that ended the wait is the last: no frame's sleep after it
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFrame);
        if (next < now) {
            next = now;  // a long frame does not make the following ones rush
        }
        std::this_thread::sleep_until(next);
    }
}

int RunLaunch(const engine::Config& config, const LaunchOptions& options, CommandContext& context) {
    if (!options.traceFile.empty()) {
        CheckTraceFolder(options.traceFile);
    }
    std::unique_ptr<engine::java::Bridge> java = MakeJavaBridge(options);
    // A data folder that cannot be made, read or written is the launcher's to tell, with its
    // box and status, before any request: the launch then takes no lock there and opens no log.
    const bool storage = engine::Files::FolderProblem(config.paths.data_dir).empty();
    const auto folderLock =
        storage ? LockDataFolder(config.paths.data_dir, "launch", context.err, options.wait)
                : nullptr;
    const bool terminal = TerminalView::StdioIsTerminal();
    const bool animate =
        terminal && TerminalView::MayAnimate() && context.verbosity != Verbosity::Verbose;

    // While the view draws in place it owns the screen, so the log goes to a file only. A log file
    // that cannot be opened costs that log, not the launch.
    const std::string logPath = config.paths.data_dir + "/launcher.log";
    std::optional<engine::LogSinkScope> fileLog;
    if (storage) {
        try {
            fileLog.emplace(std::make_shared<engine::FileLogSink>(logPath));
        } catch (const std::runtime_error& e) {
            context.err << "tavelo launch: " << engine::EscapeControl(e.what())
                        << "; the launch goes on without its log file\n";
        }
    }
    std::optional<ScopedLogSink> errLog;
    if (!animate) {
        errLog.emplace(StderrLog(context.StderrLevel()));
    } else if (!fileLog) {
        // Without its file the log is let go: the launcher's default, stderr, would draw over
        // the view.
        errLog.emplace([](LogLevel, std::string_view, std::string_view) {});
    }

    engine::TraceRecorder trace;
    LaunchEnd end;
    {
        // Recorded even without --trace, for the summary line: a span costs a clock read at
        // each end.
        engine::ScopedTraceRecorder recording(trace);
        end = RunLauncher(config, options, java.get(), context, terminal, animate);
    }
    // A desktop has no app store to send the player to: the links the app opened (the forced
    // update's download link) are printed once the view has given the terminal back.
    for (const std::string& link : end.openedLinks) {
        context.out << "tavelo launch: the app opened " << engine::EscapeControl(link) << std::endl;
    }
    // Whatever the box said, the command line hears why: its texts are the same for several
    // causes, and on a terminal the log is in a file.
    if (!end.endReason.empty()) {
        context.err << "tavelo: "
                    << (end.status == kExitNoHandOff   ? "the game was not started: "
                        : end.status == kExitNoStorage ? "the app's storage cannot be used: "
                                                       : "no server could be used: ")
                    << engine::EscapeControl(end.endReason)
                    << (end.status == kExitNoStorage
                            ? "; launch as the user whose folder it is, or give --data-dir one "
                              "that this user may write"
                            : "")
                    << std::endl;
    }

    if (context.verbosity != Verbosity::Quiet) {
        context.out << "tavelo launch: " << LaunchSummary(end.status, Fetched(trace.Events()))
                    << std::endl;
    }
    if (!options.traceFile.empty()) {
        try {
            engine::Files::WriteAtomic(options.traceFile, trace.ToJson());
        } catch (const std::exception& e) {
            // The launch has run; its status says how, whatever became of the trace.
            context.err << "tavelo launch: cannot write the trace " << options.traceFile << ": "
                        << engine::EscapeControl(e.what()) << "\n";
        }
    }
    return end.status;
}

void AddLaunchCommand(CLI::App& app, CommandContext& context,
                      std::vector<std::string> processArgs) {
    struct Flags {
        std::string config, dataDir, packageDir, assetsDir, deviceId;
        LaunchOptions launch;
    };
    auto flags = std::make_shared<Flags>();
    flags->launch.processArgs = std::move(processArgs);
    CLI::App* launch = app.add_subcommand(
        "launch", "Run the launcher against the configured servers, as the app starts on a phone");
    launch
        ->add_option("--config", flags->config,
                     "The configuration file (TOML); without one the built-in defaults")
        ->type_name("FILE");
    launch
        ->add_option("--data-dir", flags->dataDir,
                     "The app's persistent data folder, in place of paths.data_dir")
        ->type_name("DIR");
    launch
        ->add_option("--package-dir", flags->packageDir,
                     "The packaged content: assetinfo.bundle and the packaged bundles, in place of "
                     "paths.package_dir")
        ->type_name("DIR");
    launch
        ->add_option("--assets-dir", flags->assetsDir,
                     "The text assets (Config/LocalizeText4.txt ...), in place of "
                     "paths.assets_dir")
        ->type_name("DIR");
    launch->add_flag("--yes", flags->launch.yes,
                     "Without a terminal, answer a two-button box with confirm (default: cancel)");
    launch->add_flag("--exit-after-handoff", flags->launch.exitAfterHandoff,
                     "End with status 0 as soon as the game logic's entry point returned; "
                     "without it a game logic that never calls tavelo.quit runs until stopped");
    launch->add_flag("--wait", flags->launch.wait,
                     "When another process holds the data folder, wait for it to end (default: "
                     "end at once with status 7)");
    launch
        ->add_option("--device-id", flags->deviceId,
                     "The device's identifier for staged releases, in place of "
                     "device.identifier (default: the machine's own)")
        ->type_name("ID");
    launch
        ->add_option("--trace", flags->launch.traceFile,
                     "Write the launch as a Chrome trace-event JSON file when it ends")
        ->type_name("FILE");
    CLI::Option* classPath =
        launch
            ->add_option(
                "--java-classpath", flags->launch.javaClassPath,
                "Run the app's native side from these Java classes (a class path) on a JVM")
            ->type_name("PATH");
    CLI::Option* host =
        launch
            ->add_option(
                "--java-host", flags->launch.javaHost,
                "The host activity's class on --java-classpath, made with its constructor without "
                "arguments")
            ->type_name("CLASS");
    classPath->needs(host);
    host->needs(classPath);
    launch->footer(
        "Example:\n"
        "  tavelo launch --config client.toml --exit-after-handoff\n"
        "  tavelo launch --config client.toml --java-classpath "
        "build/default/java/tavelo-standins.jar \\\n"
        "      --java-host com.tavelo.standins.HostActivity\n"
        "\n"
        "Exit statuses:\n"
        "  0    the game logic was started and quit normally (or, with --exit-after-handoff,\n"
        "       its entry point returned)\n"
        "  1    the launch could not go on: an error it did not expect, said on one line\n"
        "  2    a usage or configuration error\n"
        "  3    the network error box was confirmed; one line says which servers were tried\n"
        "       and how each failed\n"
        "  4    the forced app update box was confirmed (the download link is printed)\n"
        "  5    the large-download question was declined\n"
        "  6    the launcher ended without a hand-off; one line says why\n"
        "  7    the data folder is in use by another process (named on stderr); --wait waits\n"
        "       for it instead\n"
        "  8    the data folder cannot be made, read or written, or its lock file cannot be\n"
        "       taken; one line says which and why\n"
        "  130  ended by SIGINT or SIGTERM\n"
        "  any other: the code the game logic passed to tavelo.quit");
    launch->callback([flags, &context] {
        if (flags->config.empty() && context.verbosity != Verbosity::Quiet) {
            context.err << "tavelo launch: no --config: the built-in placeholder configuration is "
                           "used, whose hosts (*.example) do not exist; give --config FILE (tavelo "
                           "demo writes one: build/demo/demo.toml)\n";
        }
        engine::Config config = CommandConfig(flags->config);
        if (!flags->dataDir.empty()) {
            config.paths.data_dir = flags->dataDir;
        }
        if (!flags->packageDir.empty()) {
            config.paths.package_dir = flags->packageDir;
        }
        if (!flags->assetsDir.empty()) {
            config.paths.assets_dir = flags->assetsDir;
        }
        if (!flags->deviceId.empty()) {
            config.device.identifier = flags->deviceId;
        }
        context.status = RunLaunch(config, flags->launch, context);
    });
}

}  // namespace tavelo::app
