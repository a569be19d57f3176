/*
 * Builds the whole command line of the program, runs the chosen subcommand and turns every outcome
 * into an exit status. Main registers the subcommands on one CLI11 app, and parsing it runs their
 * callbacks, which share a CommandContext for the output streams, verbosity and status. Errors
 * come back as exceptions and end as one line on stderr; those of the parser are first reworded
 * with the nearest matching name. The helpers at the top walk the command tree for both these
 * messages and `help`, and the formatter lays out the usage text.
 */
#include "app/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>

#include "app/command.h"
#include "common/nearest_name.h"
#include "common/text.h"
#include "engine/escape.h"
#include "tavelo/config.h"
#include "tavelo/version.h"

namespace tavelo::app {
namespace {

// The deepest subcommand that the command line chose, the command itself when none.
CLI::App* Chosen(CLI::App& app) {
    // Without a filter, get_subcommands gives the subcommands met while parsing, so this follows
    // the command line and not the whole tree.
    CLI::App* at = &app;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
    }
    return at;
}

// "launch" or "settings get": the words that choose `command`, "" for the command itself.
std::string CommandPath(const CLI::App* command) {
    // Walks up from the command and puts each name in front: "get" first, then "settings get". The
    // root has no parent, so its own name is left out and callers add "tavelo" themselves.
    std::string path;
    for (const CLI::App* at = command; at->get_parent() != nullptr; at = at->get_parent()) {
        path = at->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

// The filter that accepts everything is needed: without it CLI11 would return just the subcommands
// that were parsed, and there would be nothing to suggest.
std::vector<std::string> SubcommandNames(const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

// CLI11 stores names without their dashes, which are put back so that they compare with what the
// user typed. A purely positional argument has neither kind of name and adds nothing.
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

// Three names a, b and c give "a, b or c"; two give "a or b", and an empty list gives an empty
// text.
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
    // Leftover words are looked at before the error's own text, since they name exactly what was
    // not understood. The argument true includes those left in subcommands.
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) {
        const std::string& bad = extras.front();
        if (bad.starts_with("-")) {
            // Cuts off an attached value so that it does not spoil the comparison:
            // "--confg=a.toml" is looked up and reported as "--confg". Without a "=" the whole
            // word stays.
            const std::string flag = bad.substr(0, bad.find('='));
            std::optional<std::string> near = NearestName(flag, OptionNames(chosen));
            return flag + ": no such option of " + shown +
                   (near ? "; did you mean " + *near + "?" : "") + hint;
        }
        // A command that has subcommands treats a stray word as a mistyped one; a command without
        // them simply takes no such argument.
        const std::vector<std::string> commands = SubcommandNames(chosen);
        if (!commands.empty()) {
            std::optional<std::string> near = NearestName(bad, commands);
            return bad + ": no such command of " + shown +
                   (near ? "; did you mean " + *near + "?" : "") + hint;
        }
        return bad + ": " + shown + " takes no such argument" + hint;
    }
    // Relies on the wording of CLI11's error for a missing subcommand; if that text changed, the
    // library's message would be shown through the last return instead.
    if (std::string_view(error.what()).starts_with("A subcommand")) {
        return shown + " needs a command: " + Listed(SubcommandNames(chosen)) + hint;
    }
    return error.what() + hint;
}

// The width that help text is wrapped to: the terminal's, else COLUMNS, else 80.
std::size_t HelpWidth() {
    // The ioctl fails when stdout is not a terminal. A width below 40 is passed over here and in
    // COLUMNS, since descriptions start at column 28 and would have fewer than 12 characters left;
    // a terminal of 30 columns without COLUMNS gets 80.
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        if (auto width = ParseDecimal<std::size_t>(columns); width && *width >= 40) {
            return *width;
        }
    }
    return 80;
}

// `text` broken into lines of at most `width` characters at spaces, each line after the first
// starting with `indent` spaces. A word longer than the width stands on a line of its own.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t width) {
    // The column starts at the indent because the caller has already placed the first line there.
    // With indent 2 and width 7, "aa bb cc" reaches column 4, then 7 with "bb"; "cc" would need
    // 10, so it moves to a new line: "aa bb", then "  cc".
    std::string out;
    std::size_t column = indent;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view word = text.substr(start, end - start);
        // Repeated spaces produce empty words, which are skipped, so a run of spaces shrinks to
        // one.
        if (!word.empty()) {
            // The test for column > indent means a break comes only after a word on the line, so
            // an overlong word never leaves an empty line before it.
            if (column > indent && column + 1 + word.size() > width) {
                out += "\n" + std::string(indent, ' ');
                column = indent;
            } else if (column > indent) {
                out += ' ';
                ++column;
            }
            out += word;
            column += word.size();
        }
        start = end + 1;
    }
    return out;
}

// Help as people read it: an option's value named once (CLI11 adds its checks' names to it),
// defaults, requirements and the options it needs said in words in its description, and every
// description wrapped to the terminal's width.
class HelpFormatter : public CLI::Formatter {
public:
    // Sets the column where descriptions start; make_option uses it both as the padding width and
    // as the indent of wrapped lines.
    HelpFormatter() { column_width(28); }

    std::string make_option_opts(const CLI::Option* option) const override {
        // A type size of 0 marks a flag, which takes no value and so shows none.
        if (option->get_type_size() == 0) {
            return "";
        }
        const std::string type = option->get_type_name();
        // Keeps the type name up to the first colon, where CLI11 appends the checks: "INT:CHECK"
        // shows as " INT".
        std::string opts = type.empty() ? "" : " " + type.substr(0, type.find(':'));
        if (option->get_expected_max() == CLI::detail::expected_max_vector_size) {
            opts += " ...";
        }
        return opts;
    }

    std::string make_option_desc(const CLI::Option* option) const override {
        std::string desc = option->get_description();
        // A positional argument is left without the "(required)" note.
        if (option->get_required() && !option->get_positional()) {
            desc += " (required)";
        }
        if (option->get_type_size() != 0 && !option->get_default_str().empty()) {
            desc += " (default: " + option->get_default_str() + ")";
        }
        for (const CLI::Option* needed : option->get_needs()) {
            desc += " (with " + needed->get_name() + ")";
        }
        return desc;
    }

    std::string make_option(const CLI::Option* option, bool isPositional) const override {
        const std::string name =
            "  " + make_option_name(option, isPositional) + make_option_opts(option);
        const std::string desc = Wrap(make_option_desc(option), column_width_, HelpWidth());
        // A name of 27 characters or more gets its own line, with the description below at the
        // same column; one of 26 still leaves two spaces between them.
        if (name.size() + 1 >= column_width_) {
            return name + "\n" + std::string(column_width_, ' ') + desc + "\n";
        }
        return name + std::string(column_width_ - name.size(), ' ') + desc + "\n";
    }

    std::string make_description(const CLI::App* app) const override {
        const std::string description = app->get_description();
        // An empty description gives no line at all, not even a line break.
        return description.empty() ? "" : Wrap(description, 0, HelpWidth()) + "\n";
    }
};

// tavelo help [COMMAND...]: the usage of the command or of one of its subcommands.
void AddHelpCommand(CLI::App& app, CommandContext& context) {
    // Shared with the callback, because add_option keeps a reference to the vector and fills it
    // after this function has returned.
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* help =
        app.add_subcommand("help", "Print the usage of tavelo or of one of its commands");
    help->add_option("COMMAND", *words, "The command, such as launch or \"content build\"");
    help->footer("Example:\n  tavelo help content build");
    help->callback([&app, words, &context] {
        CLI::App* command = &app;
        // Goes one level down per word: "content build" moves from the root to content, then to
        // build. With no words the root itself is described.
        for (const std::string& word : *words) {
            CLI::App* sub = nullptr;
            try {
                // CLI11 throws for an unknown name; swallowing that leaves sub null, so the error
                // below can name the parent command and suggest a near match.
                sub = command->get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
            }
            if (sub == nullptr) {
                const std::string path = CommandPath(command);
                std::optional<std::string> near = NearestName(word, SubcommandNames(command));
                throw CommandError(kUsageError, word + ": no such command of tavelo" +
                                                    (path.empty() ? "" : " " + path) +
                                                    (near ? "; did you mean " + *near + "?" : ""));
            }
            command = sub;
        }
        // Formatted directly: help() would describe the chosen subcommand, which is this one.
        const std::string path = CommandPath(command);
        context.out << command->get_formatter()->make_help(
            command, path.empty() ? "tavelo" : "tavelo " + path, CLI::AppFormatMode::Normal);
    });
}

}  // namespace

// CLI11 takes an empty result as success and any other text as the error. The number is parsed as
// long long so that a value too big for int, such as 3000000000, still parses and is refused by
// the range test, with both bounds allowed. The empty last argument keeps the check from adding a
// description to the help.
CLI::Validator WholeNumber(int min, int max) {
    return CLI::Validator(
        [min, max](std::string& value) -> std::string {
            const std::optional<long long> number = ParseDecimal<long long>(value);
            if (!number || *number < min || *number > max) {
                return value + " is not a whole number from " + std::to_string(min) + " to " +
                       std::to_string(max);
            }
            return "";
        },
        "");
}

// Normal and Verbose give the same level here, so the difference between them has to be made by
// the code that reads verbosity; only Quiet raises the threshold.
engine::LogLevel CommandContext::StderrLevel() const {
    switch (verbosity) {
        case Verbosity::Quiet:
            return engine::LogLevel::Error;
        case Verbosity::Normal:
        case Verbosity::Verbose:
            break;
    }
    return engine::LogLevel::Info;
}

int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // Declared before the app so that it is destroyed after it: the callbacks registered below
    // hold references to it.
    CommandContext context{out, err};
    CLI::App app{"tavelo: the client's launcher, content server and content tools"};
    app.name("tavelo");
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version", std::string("tavelo ") + tavelo::Version());
    // At most one subcommand, and none is allowed too; that case prints the help after parsing.
    app.require_subcommand(0, 1);
    // Taken before or after the subcommand's name.
    app.fallthrough();
    // Set as they are met, before any subcommand's callback runs.
    CLI::Option* quiet = app.add_flag_callback(
                                "-q,--quiet", [&context] { context.verbosity = Verbosity::Quiet; },
                                "Say only errors on stderr, and no summary line")
                             ->trigger_on_parse();
    // Excluding the quiet flag makes giving both a parse error, so the order of the two flags
    // never decides the verbosity.
    app.add_flag_callback(
           "-v,--verbose", [&context] { context.verbosity = Verbosity::Verbose; },
           "Say every line of the log on stderr, also on a terminal (the launch "
           "then prints plain lines instead of drawing in place)")
        ->trigger_on_parse()
        ->excludes(quiet);
    AddLaunchCommand(app, context, std::vector<std::string>(argv, argv + argc));
    AddSettingsCommands(app, context);
    AddServeCommand(app, context);
    AddContentCommands(app, context);
    AddCipherCommands(app, context);
    AddDigestCommands(app, context);
    AddDemoCommand(app, context);
    AddRunCommand(app, context);
    AddTestCommand(app, context);
    AddApiCommand(app, context);
    AddCompletionsCommand(app, context);
    AddHelpCommand(app, context);
    // After the subcommands, which would take it over otherwise.
    app.footer(
        "Run tavelo help COMMAND for the usage of one command, for example:\n"
        "  tavelo help launch");
    try {
        // Also runs the chosen subcommand's callback, so the handlers below receive its exceptions
        // as well as the parser's. They are tried in order, which is why the general
        // std::exception comes after the specific types.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help or the version as a ParseError with exit code 0; exit
        // then prints the text to out and returns 0.
        if (e.get_exit_code() == 0) {
            return app.exit(e, out, err);  // --help, --version
        }
        // The message can quote words of the command line, so it goes through EscapeControl before
        // it is written.
        err << "tavelo: " << engine::EscapeControl(ParseErrorLine(app, e)) << "\n";
        return kUsageError;
    } catch (const CommandError& e) {
        err << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return e.status();
    } catch (const ConfigError& e) {
        std::cerr << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return kUsageError;
    } catch (const std::exception& e) {
        // Whatever a subcommand did not expect still ends as one line, never as an abort.
        err << "tavelo: " << engine::EscapeControl(e.what()) << "\n";
        return kFailure;
    } catch (...) {
        err << "tavelo: an unknown error\n";
        return kFailure;
    }
    // Reached when parsing succeeded without a subcommand, for example with no arguments or with
    // --quiet alone.
    if (app.get_subcommands().empty()) {
        out << app.help();
    }
    // The status of a run that threw nothing; a subcommand that fails by exception has already
    // returned from a handler above.
    return context.status;
}

}  // namespace tavelo::app
