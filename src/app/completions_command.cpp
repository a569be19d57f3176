// tavelo completions bash|zsh|fish: shell completion scripts made from the command definitions
// themselves, so that they never fall behind the commands and options.
#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/command.h"

namespace tavelo::app {
namespace {

// One command of the tree: the words that choose it ("content build"), its subcommands and its
// options, each with whether it takes a value that names a file or folder.
struct CompletedOption {
    std::string longName;   // without "--"; empty when there is none
    std::string shortName;  // without "-"
    std::string description;
    bool takesValue = false;
    bool takesPath = false;
};
struct CompletedCommand {
    // The root command has the empty path, a nested one its words joined by single spaces. The
    // scripts use the path as the key of their case branches, so it must match the path that the
    // bash function builds word by word.
    std::string path;
    std::string description;
    std::vector<std::string> subcommands;
    std::vector<CompletedOption> options;
    bool takesPathArgument = false;  // an argument names a file or folder: files complete too
};

// CLI11 appends the descriptions of an option's checks to its type name, so only the start is
// compared. A combined name counts too: FILE_OR_URL starts with FILE.
bool NamesPath(const CLI::Option* option) {
    const std::string type = option->get_type_name();
    return type.starts_with("FILE") || type.starts_with("DIR") || type.starts_with("ROOT") ||
           type.starts_with("PATH");
}

void Collect(const CLI::App* command, const std::string& path,
             std::vector<CompletedCommand>& commands) {
    // The reference holds only until the next emplace_back on commands, which may move the
    // elements. The whole entry is therefore filled before the recursion, and the names of the
    // subcommands get a loop of their own.
    CompletedCommand& entry = commands.emplace_back();
    entry.path = path;
    entry.description = command->get_description();
    for (const CLI::Option* option : command->get_options()) {
        if (option->get_positional()) {
            entry.takesPathArgument = entry.takesPathArgument || NamesPath(option);
            continue;
        }
        CompletedOption& o = entry.options.emplace_back();
        // Only the first long and the first short name are kept; further aliases are not
        // completed.
        o.longName = option->get_lnames().empty() ? "" : option->get_lnames().front();
        o.shortName = option->get_snames().empty() ? "" : option->get_snames().front();
        o.description = option->get_description();
        o.takesValue = option->get_type_size() != 0;
        o.takesPath = NamesPath(option);
    }
    // Without a filter CLI11 returns just the subcommands chosen on the current command line, here
    // completions itself. This filter accepts every defined one.
    std::vector<const CLI::App*> subs =
        command->get_subcommands([](const CLI::App*) { return true; });
    for (const CLI::App* sub : subs) {
        entry.subcommands.push_back(sub->get_name());
    }
    for (const CLI::App* sub : subs) {
        Collect(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), commands);
    }
}

// A description as one line that a shell script may quote in single quotes.
std::string Quoted(std::string text) {
    // A single-quoted shell string cannot hold a single quote, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'. The empty path becomes '',
    // which as a case pattern matches the root.
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : c == '\n' ? std::string(" ") : std::string(1, c);
    }
    return out + "'";
}

// The script first walks the words before the cursor and extends path while a word is a subcommand
// of the path so far; the spaces around both sides make it match whole words. For "tavelo content
// build --out " the path is "content build" and prev is --out, whose type ROOT names a path, so
// files are offered. Without such an option before the cursor, the words of the path are offered.
std::string Bash(const std::vector<CompletedCommand>& commands) {
    std::string script =
        "# tavelo completion for bash: eval \"$(tavelo completions bash)\"\n"
        "_tavelo() {\n"
        "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path='' i w\n"
        "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "    w=${COMP_WORDS[i]}\n"
        "    case \"$w\" in -*) continue ;; esac\n"
        "    case \" $(_tavelo_subcommands \"$path\") \" in *\" $w \"*) path=${path:+$path }$w ;; "
        "esac\n"
        "  done\n"
        "  case \"$prev\" in\n";
    // One table serves all commands, since the case on prev does not look at the path. A name that
    // several commands define keeps the entry of the command collected last.
    std::map<std::string, bool> valueOptions;  // "--config" -> names a path
    for (const CompletedCommand& command : commands) {
        for (const CompletedOption& o : command.options) {
            if (!o.takesValue) {
                continue;
            }
            if (!o.longName.empty()) {
                valueOptions["--" + o.longName] = o.takesPath;
            }
            if (!o.shortName.empty()) {
                valueOptions["-" + o.shortName] = o.takesPath;
            }
        }
    }
    for (const auto& [name, path] : valueOptions) {
        script += "    " + name +
                  (path ? ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n" : ") return ;;\n");
    }
    script +=
        "  esac\n"
        "  COMPREPLY=($(compgen -W \"$(_tavelo_words \"$path\")\" -- \"$cur\"))\n"
        "  case \"$cur\" in -*) ;; *) _tavelo_takes_path \"$path\" && "
        "COMPREPLY+=($(compgen -f -- \"$cur\")) ;; esac\n"
        "}\n"
        "_tavelo_takes_path() {\n"
        "  case \"$1\" in\n";
    for (const CompletedCommand& command : commands) {
        if (command.takesPathArgument) {
            script += "    " + Quoted(command.path) + ") return 0 ;;\n";
        }
    }
    script +=
        "  esac\n"
        "  return 1\n"
        "}\n"
        "_tavelo_subcommands() {\n"
        "  case \"$1\" in\n";
    // Subcommands have their own shell function, apart from the words offered to the user, because
    // the walk over the command line must extend the path by subcommands alone.
    for (const CompletedCommand& command : commands) {
        std::string words;
        for (const std::string& sub : command.subcommands) {
            words += (words.empty() ? "" : " ") + sub;
        }
        script += "    " + Quoted(command.path) + ") echo " + Quoted(words) + " ;;\n";
    }
    script +=
        "  esac\n"
        "}\n"
        "_tavelo_words() {\n"
        "  case \"$1\" in\n";
    for (const CompletedCommand& command : commands) {
        std::string words;
        for (const std::string& sub : command.subcommands) {
            words += (words.empty() ? "" : " ") + sub;
        }
        for (const CompletedOption& o : command.options) {
            if (!o.longName.empty()) {
                words += (words.empty() ? "--" : " --") + o.longName;
            }
        }
        script += "    " + Quoted(command.path) + ") echo " + Quoted(words) + " ;;\n";
    }
    script +=
        "  esac\n"
        "}\n"
        "complete -F _tavelo tavelo\n";
    return script;
}

// bashcompinit gives zsh the bash builtins complete and compgen, so it must run before the bash
// script that follows it.
std::string Zsh(const std::vector<CompletedCommand>& commands) {
    return "# tavelo completion for zsh: eval \"$(tavelo completions zsh)\"\n"
           "autoload -U +X bashcompinit && bashcompinit\n" +
           Bash(commands);
}

std::string Fish(const std::vector<CompletedCommand>& commands) {
    std::string script = "# tavelo completion for fish: tavelo completions fish | source\n";
    for (const CompletedCommand& command : commands) {
        // A command is reached when the last word of its path was given and none of its own
        // subcommands yet.
        std::string condition;
        // Fish has no path to look up: each completion carries a condition. For content it is that
        // content was seen and none of build, resign, rollout and verify. It tests only the last
        // word of a path, so it tells commands apart by that word.
        if (command.path.empty()) {
            condition = "__fish_use_subcommand";
        } else {
            const std::string last = command.path.substr(command.path.rfind(' ') + 1);
            condition = "__fish_seen_subcommand_from " + last;
            if (!command.subcommands.empty()) {
                std::string subs;
                for (const std::string& sub : command.subcommands) {
                    subs += " " + sub;
                }
                condition += "; and not __fish_seen_subcommand_from" + subs;
            }
        }
        for (const CompletedCommand& sub : commands) {
            // A path without a space is a child of the root, whose path is empty. For "content
            // build" the parent is "content". The root itself is left out below, or it would count
            // as its own child.
            const std::string parent = sub.path.find(' ') == std::string::npos
                                           ? ""
                                           : sub.path.substr(0, sub.path.rfind(' '));
            if (!sub.path.empty() && parent == command.path) {
                script += "complete -c tavelo -f -n " + Quoted(condition) + " -a " +
                          Quoted(sub.path.substr(sub.path.rfind(' ') + 1)) + " -d " +
                          Quoted(sub.description) + "\n";
            }
        }
        if (command.takesPathArgument) {
            script += "complete -c tavelo -n " + Quoted(condition) + " -F\n";
        }
        for (const CompletedOption& o : command.options) {
            script += "complete -c tavelo -n " + Quoted(condition);
            if (!o.longName.empty()) {
                script += " -l " + o.longName;
            }
            if (!o.shortName.empty()) {
                script += " -s " + o.shortName;
            }
            // In fish -r says that a value must follow, -F offers files for it and -f offers none.
            script += o.takesPath ? " -r -F" : o.takesValue ? " -r -f" : " -f";
            script += " -d " + Quoted(o.description) + "\n";
        }
    }
    return script;
}

}  // namespace

void AddCompletionsCommand(CLI::App& app, CommandContext& context) {
    // The callback runs during parsing, after this function has returned, so it shares ownership
    // of the string that CLI11 fills.
    auto shell = std::make_shared<std::string>();
    CLI::App* completions =
        app.add_subcommand("completions", "Print the completion script of a shell for tavelo");
    completions->add_option("SHELL", *shell, "bash, zsh or fish")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish"}));
    completions->footer(
        "Example:\n"
        "  eval \"$(tavelo completions bash)\"     # in ~/.bashrc\n"
        "  tavelo completions fish > ~/.config/fish/completions/tavelo.fish");
    completions->callback([&app, shell, &context] {
        std::vector<CompletedCommand> commands;
        // Collected when the callback runs rather than here, so that commands added to app after
        // this one are in the script too.
        Collect(&app, "", commands);
        context.out << (*shell == "bash"  ? Bash(commands)
                        : *shell == "zsh" ? Zsh(commands)
                                          : Fish(commands));
    });
}

}  // namespace tavelo::app
