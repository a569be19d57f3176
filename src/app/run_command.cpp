// tavelo run GAME: a game logic from its own folder, launched as the app launches it, against
// its release served on loopback. GAME holds bundles/ (the game logic and the asset bundles) and,
// when it has any, assets/ (the text assets). The work folder (GAME/.tavelo unless --work says
// otherwise) keeps the app's data folder, its settings store included, from one launch to the
// next. With --watch every change to the folder's files rebuilds the release and launches again.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/command.h"
#include "app/folder_watch.h"
#include "app/launch_command.h"
#include "app/launch_process.h"
#include "app/local_release.h"
#include "engine/escape.h"
#include "engine/stop_request.h"

namespace tavelo::app {
namespace {

namespace fs = std::filesystem;

// The exit status of a run whose game logic had not quit within --timeout, as timeout(1) ends.
constexpr int kExitTimedOut = 124;

// How often a watched folder is looked at, and how long its files must stay as they are before
// a reload: an editor or a build may write several files, or one file in several steps.
constexpr std::chrono::milliseconds kLookEvery(250);
constexpr int kMostSettlingLooks = 20;

struct RunOptions {
    std::string game;
    std::string work;    // empty: GAME/.tavelo
    double timeout = 0;  // seconds; 0: none
    bool watch = false;
};

void Say(std::ostream& out, const std::string& line) {
    out << "tavelo run: " << engine::EscapeControl(line) << std::endl;
}

struct Ended {
    int status = 0;
    std::vector<std::string> changes;  // the files whose change ended it, when watching
};

// One launch of the game, until it ends by itself, by the stop signals, at the time-out, or,
// when watching, at a change of the folder's files.
Ended LaunchOnce(const LocalRelease& release, const RunOptions& options, FolderWatch* watch,
                 const ForwardedStopSignals& signals, const CommandContext& context) {
    std::vector<std::string> args = {"launch", "--config", release.configFile()};
    if (context.verbosity == Verbosity::Quiet) {
        args.push_back("-q");
    } else if (context.verbosity == Verbosity::Verbose) {
        args.push_back("-v");
    }
    const LaunchLog log(release.config().paths.data_dir + "/launcher.log");
    LaunchProcess launch(args, signals);
    const auto started = std::chrono::steady_clock::now();
    Ended ended;
    for (;;) {
        const double look = std::chrono::duration<double>(kLookEvery).count();
        if (std::optional<int> status = launch.Wait(look)) {
            ended.status = *status;
            break;
        }
        if (engine::StopRequested()) {
            ended.status = launch.Wait();  // the signal went on to it
            break;
        }
        if (options.timeout > 0 && std::chrono::steady_clock::now() - started >=
                                       std::chrono::duration<double>(options.timeout)) {
            launch.Stop();
            std::ostringstream seconds;
            seconds << options.timeout;
            Say(context.out,
                "the game logic has not quit within " + seconds.str() +
                    " s, so it was stopped (a game logic ends the run with tavelo.quit(code))");
            ended.status = kExitTimedOut;
            break;
        }
        if (watch != nullptr) {
            ended.changes = watch->Changes();
            if (!ended.changes.empty()) {
                launch.Stop();
                break;
            }
        }
    }
    if (const std::string added = log.Added(); !added.empty()) {
        context.out << added << std::flush;
    }
    return ended;
}

// The files of a change, from the first look that saw one until a look sees none.
std::vector<std::string> Settled(FolderWatch& watch, std::vector<std::string> changes) {
    for (int look = 0; look < kMostSettlingLooks; ++look) {
        std::this_thread::sleep_for(kLookEvery);
        const std::vector<std::string> more = watch.Changes();
        if (more.empty()) {
            break;
        }
        changes.insert(changes.end(), more.begin(), more.end());
    }
    std::sort(changes.begin(), changes.end());
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    return changes;
}

// "bundles/hybridscripts.bundle" for a file of the game folder `game`, and up to three named.
std::string Named(const std::vector<std::string>& changes, const std::string& game) {
    std::string text;
    for (std::size_t i = 0; i < changes.size() && i < 3; ++i) {
        text += (i == 0 ? "" : ", ") + fs::path(changes[i]).lexically_relative(game).string();
    }
    if (changes.size() > 3) {
        text += " and " + std::to_string(changes.size() - 3) + " more";
    }
    return text;
}

int RunGame(const RunOptions& options, const CommandContext& context) {
    const std::string game = AbsolutePath(options.game);
    const std::string bundles = game + "/bundles";
    const std::string assets = game + "/assets";
    std::error_code ec;
    if (!fs::is_directory(bundles, ec)) {
        throw CommandError(kUsageError,
                           "no bundles/ in " + game +
                               ": a game folder holds bundles/ (hybridscripts.bundle, whose "
                               "QX.Launch.Start the launcher calls, and the other bundles) and, "
                               "when it has any, assets/ (the text assets)");
    }
    LocalRelease release({bundles, fs::is_directory(assets, ec) ? assets : "",
                          AbsolutePath(options.work.empty() ? game + "/.tavelo" : options.work),
                          "launch.toml", false});
    std::optional<FolderWatch> watch;
    if (options.watch) {
        watch.emplace(std::vector<std::string>{bundles, assets});
    }
    const tools::DemoContent content = release.Build();
    const int port = release.Serve();
    Say(context.out, "release " + content.version + " of the " + std::to_string(content.served) +
                         (content.served == 1 ? " bundle" : " bundles") + " in " + bundles +
                         " on 127.0.0.1:" + std::to_string(port) + "; the data folder is " +
                         release.config().paths.data_dir);

    ForwardedStopSignals signals;
    for (;;) {
        Ended ended = LaunchOnce(release, options, watch ? &*watch : nullptr, signals, context);
        if (!watch || engine::StopRequested()) {
            return engine::StopRequested() ? kExitInterrupted : ended.status;
        }
        std::vector<std::string> changes = std::move(ended.changes);
        if (changes.empty()) {
            Say(context.out, "the launch ended with status " + std::to_string(ended.status) +
                                 "; waiting for a change to " + game + " (Ctrl-C ends)");
        }
        // A change that makes no release (a bundle's name that the launcher refuses) waits
        // for the next one.
        for (;;) {
            while (changes.empty() && !engine::StopRequested()) {
                std::this_thread::sleep_for(kLookEvery);
                changes = watch->Changes();
            }
            if (engine::StopRequested()) {
                return kExitInterrupted;
            }
            changes = Settled(*watch, std::move(changes));
            try {
                const tools::DemoContent rebuilt = release.Build();
                Say(context.out,
                    Named(changes, game) + " changed: launching release " + rebuilt.version);
                break;
            } catch (const CommandError& e) {
                Say(context.out, std::string(e.what()) + "; waiting for a change to " + game);
                changes.clear();
            }
        }
    }
}

}  // namespace

void AddRunCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand(
        "run",
        "Run a game logic from its folder as the app runs it: its release served on loopback, "
        "launched until the game quits");
    run->add_option("GAME", options->game,
                    "The game folder: bundles/ (hybridscripts.bundle and the other bundles) and, "
                    "when it has any, assets/ (the text assets)")
        ->required()
        ->type_name("DIR");
    run->add_option("--work", options->work,
                    "The work folder: the release, the app's data folder and the configuration; "
                    "kept between runs (default: GAME/.tavelo)")
        ->type_name("DIR");
    run->add_option("--timeout", options->timeout,
                    "Stop a game logic that has not quit within this many seconds, and end with "
                    "status 124 (default: wait until it quits)")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    run->add_flag("--watch", options->watch,
                  "Launch again whenever a file of GAME's bundles/ or assets/ changes, with the "
                  "release rebuilt and the settings kept; Ctrl-C ends");
    run->footer(
        "Example:\n"
        "  tavelo run mygame --timeout 30\n"
        "  tavelo run mygame --watch\n"
        "\n"
        "Exit statuses: those of tavelo launch (0 when the game logic quit with tavelo.quit(0)),\n"
        "and 124 when it had not quit within --timeout.");
    run->callback([options, &context] { context.status = RunGame(*options, context); });
}

}  // namespace tavelo::app
