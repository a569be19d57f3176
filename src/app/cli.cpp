#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/command.h"
#include "engine/escape.h"

namespace tavelo::app {
namespace {

// The number of single-character edits (insertions, deletions, substitutions and swaps of two
// neighbours) that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The name nearest to `word`, when it is near enough to be what was meant: at most one edit in
// three letters.
std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& names) {
    std::optional<std::string> best;
    std::size_t bestDistance = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

// The deepest subcommand that the command line chose, the command itself when none.
CLI::App* Chosen(CLI::App& app) {
    CLI::App* at = &app;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
    }
    return at;
}

// "launch" or "settings get": the words that choose `command`, "" for the command itself.
std::string CommandPath(const CLI::App* command) {
    std::string path;
    for (const CLI::App* at = command; at->get_parent() != nullptr; at = at->get_parent()) {
        path = at->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

std::vector<std::string> SubcommandNames(const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::vector<std::string> OptionNames(const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

// A parse error as one line that starts with what was wrong on the command line, suggests the
// nearest command or option for a typo, and says where the usage is.
std::string ParseErrorLine(CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* chosen = Chosen(app);
    const std::string path = CommandPath(chosen);
    const std::string shown = path.empty() ? "tavelo" : "tavelo " + path;
    const std::string hint = " (see tavelo help" + (path.empty() ? "" : " " + path) + ")";
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) {
        const std::string& bad = extras.front();
        if (bad.starts_with("-")) {
            const std::string flag = bad.substr(0, bad.find('='));
            std::optional<std::string> near = Nearest(flag, OptionNames(chosen));
            return flag + ": no such option of " + shown +
                   (near ? "; did you mean " + *near + "?" : "") + hint;
        }
        const std::vector<std::string> commands = SubcommandNames(chosen);
        if (!commands.empty()) {
            std::optional<std::string> near = Nearest(bad, commands);
            return bad + ": no such command of " + shown +
                   (near ? "; did you mean " + *near + "?" : "") + hint;
        }
        return bad + ": " + shown + " takes no such argument" + hint;
    }
    if (std::string_view(error.what()).starts_with("A subcommand")) {
        return shown + " needs a command: " + Listed(SubcommandNames(chosen)) + hint;
    }
    return error.what() + hint;
}

// tavelo help [COMMAND...]: the usage of the command or of one of its subcommands.
void AddHelpCommand(CLI::App& app, int& status) {
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* help =
        app.add_subcommand("help", "Print the usage of tavelo or of one of its commands");
    help->add_option("COMMAND", *words, "The command, such as launch or \"content build\"");
    help->footer("Example:\n  tavelo help content build");
    help->callback([&app, words, &status] {
        CLI::App* command = &app;
        for (const std::string& word : *words) {
            CLI::App* sub = nullptr;
            try {
                sub = command->get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
            }
            if (sub == nullptr) {
                const std::string path = CommandPath(command);
                std::optional<std::string> near = Nearest(word, SubcommandNames(command));
                throw CommandError(kUsageError, word + ": no such command of tavelo" +
                                                    (path.empty() ? "" : " " + path) +
                                                    (near ? "; did you mean " + *near + "?" : ""));
            }
            command = sub;
        }
        // Formatted directly: help() would describe the chosen subcommand, which is this one.
        const std::string path = CommandPath(command);
        std::cout << command->get_formatter()->make_help(
            command, path.empty() ? "tavelo" : "tavelo " + path, CLI::AppFormatMode::Normal);
        status = 0;
    });
}

}  // namespace

int Main(int argc, char** argv) {
    CLI::App app{"tavelo: the client's launcher, content server and content tools"};
    app.name("tavelo");
    app.set_version_flag("--version", std::string("tavelo ") + TAVELO_VERSION);
    app.require_subcommand(0, 1);
    int status = 0;
    AddLaunchCommand(app, status, std::vector<std::string>(argv, argv + argc));
    AddSettingsCommands(app, status);
    AddServeCommand(app, status);
    AddContentCommands(app, status);
    AddCipherCommands(app, status);
    AddDigestCommands(app, status);
    AddDemoCommand(app, status);
    AddApiCommand(app, status);
    AddHelpCommand(app, status);
    // After the subcommands, which would take it over otherwise.
    app.footer(
        "Run tavelo help COMMAND for the usage of one command, for example:\n"
        "  tavelo help launch");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help, --version
        }
        std::cerr << "tavelo: " << engine::EscapeControl(ParseErrorLine(app, e)) << "\n";
        return kUsageError;
    } catch (const CommandError& e) {
        std::cerr << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return e.status();
    } catch (const std::exception& e) {
        // Whatever a subcommand did not expect still ends as one line, never as an abort.
        std::cerr << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return kFailure;
    } catch (...) {
        std::cerr << "tavelo: an unknown error\n";
        return kFailure;
    }
    if (app.get_subcommands().empty()) {
        std::cout << app.help();
    }
    return status;
}

}  // namespace tavelo::app
