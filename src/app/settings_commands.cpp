// tavelo settings get|set|list: read and write the player's settings store.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <ostream>

#include "app/command.h"
#include "platform/desktop/sqlite_settings_store.h"
#include "tavelo/config.h"
#include "tavelo/exit_status.h"
#include "tavelo/files.h"

namespace tavelo::app {
namespace {

// One instance serves all three subcommands; exactly one of them runs per command line, so they do
// not disturb each other's values.
struct SettingsOptions {
    // Taken from a default-constructed Config, so it follows the engine's built-in folder and not
    // a configuration file.
    std::string dataDir = engine::Config{}.paths.data_dir;
    std::string key;
    std::string value;
    bool isInt = false;
};

// The store of a data folder, opened under the folder's lock, so that no launch changes it
// meanwhile.
struct OpenedStore {
    // The order of the members matters: they are destroyed in reverse, so the store closes before
    // the folder's lock is let go.
    std::unique_ptr<engine::DataFolderLock> lock;
    engine::SqliteSettingsStore store;
};

// Every command works on an existing data folder: a mistyped --data-dir must not make a new,
// empty store that the app never reads. The folder must be one that this user can read and
// write, as a launch needs it: the store keeps its journal beside it even to be read, and a
// store that cannot be opened would read as one without settings.
OpenedStore OpenStore(const std::string& dataDir, std::ostream& err) {
    std::error_code ec;
    if (std::filesystem::status(dataDir, ec).type() == std::filesystem::file_type::not_found) {
        throw CommandError(kUsageError, "no data folder " + dataDir +
                                            ": pass the app's data folder with --data-dir (a "
                                            "launch makes it)");
    }
    if (const std::string problem = engine::Files::FolderProblem(dataDir); !problem.empty()) {
        throw CommandError(kExitNoStorage, "the data folder " + dataDir + " " + problem +
                                               ": run the command as the user whose data it is");
    }
    return {LockDataFolder(dataDir, "settings", err),
            engine::SqliteSettingsStore(dataDir + "/" + engine::SqliteSettingsStore::kFileName)};
}

// The store keeps a write it cannot make in memory only, which ends with this command.
void RequireSaved(const engine::SqliteSettingsStore& store, const std::string& dataDir) {
    // Has to be asked after the write, as only then can it tell whether that write reached the
    // disk. Without it, `set` would report success for a value that is gone when the process ends.
    if (store.InMemoryOnly()) {
        throw CommandError(kUsageError, "cannot write the settings store in " + dataDir +
                                            " (is the folder writable, with free space?)");
    }
}

// A text as a TOML basic string: quoted, with quotes, backslashes and control characters
// escaped.
std::string TomlString(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    // Unsigned, because a byte from 0x80 up would be negative as a signed char: it would count as
    // a control character and index kHex out of range. As it is, UTF-8 bytes pass through
    // unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0f];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// A key as TOML writes it: bare when it may be, else quoted.
std::string TomlKey(const std::string& key) {
    // all_of is true for an empty range, so the empty key needs its own test; TOML allows it only
    // in quotes. A dot also forces quotes: bare, a.b would read as key b inside table a.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
    return bare ? key : TomlString(key);
}

// Integers print bare, texts quoted, so `list` tells the two kinds apart and reads as TOML.
std::string Shown(const engine::SettingsStore::Value& value) {
    if (const int* i = std::get_if<int>(&value)) {
        return std::to_string(*i);
    }
    // Throws std::bad_variant_access if Value ever gains a third type, so extend this function
    // along with it.
    return TomlString(std::get<std::string>(value));
}

}  // namespace

void AddSettingsCommands(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<SettingsOptions>();
    CLI::App* settings = app.add_subcommand("settings", "Read and write the settings store");
    settings->require_subcommand(1);
    settings->footer(
        "Example, choosing the loading screen's language (4 Chinese, 2 English):\n"
        "  tavelo settings set JW_LastChooseLanguage 2 --int --data-dir tavelo-data");
    const std::string dataDirHelp = "The app's persistent data folder, which must exist";

    CLI::App* get =
        settings->add_subcommand("get", "Print the value of KEY; exit 1 when it is absent");
    get->add_option("KEY", options->key, "The setting's name, such as QX_FAST_DOMAIN")->required();
    get->add_option("--data-dir", options->dataDir, dataDirHelp)
        ->type_name("DIR")
        ->capture_default_str();
    get->footer("Example:\n  tavelo settings get QX_FAST_DOMAIN --data-dir tavelo-data");
    get->callback([options, &context] {
        auto [lock, store] = OpenStore(options->dataDir, context.err);
        auto all = store.All();
        auto it = all.find(options->key);
        if (it == all.end()) {
            context.err << "tavelo: no setting " << options->key << "\n";
            context.status = 1;
            return;
        }
        if (const int* i = std::get_if<int>(&it->second)) {
            context.out << *i << "\n";
        } else {
            context.out << std::get<std::string>(it->second) << "\n";
        }
    });

    CLI::App* set = settings->add_subcommand("set", "Store VALUE under KEY (a text unless --int)");
    set->add_option("KEY", options->key, "The setting's name, such as JW_LastChooseLanguage")
        ->required();
    set->add_option("VALUE", options->value, "The value to store")->required();
    set->add_flag("--int", options->isInt, "Store VALUE as a 32-bit integer");
    set->add_option("--data-dir", options->dataDir, dataDirHelp)
        ->type_name("DIR")
        ->capture_default_str();
    set->footer(
        "Example:\n  tavelo settings set JW_LastChooseLanguage 2 --int --data-dir tavelo-data");
    set->callback([options, &context] {
        auto [lock, store] = OpenStore(options->dataDir, context.err);
        if (!options->isInt) {
            store.SetString(options->key, options->value);
            RequireSaved(store, options->dataDir);
            return;
        }
        int number = 0;
        const std::string& v = options->value;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
        if (ec != std::errc() || end != v.data() + v.size()) {
            throw CommandError(kUsageError, "--int needs a 32-bit integer, not \"" + v + "\"");
        }
        store.SetInt(options->key, number);
        RequireSaved(store, options->dataDir);
    });

    CLI::App* list =
        settings->add_subcommand("list", "Print every setting, integers bare and texts quoted");
    list->add_option("--data-dir", options->dataDir, dataDirHelp)
        ->type_name("DIR")
        ->capture_default_str();
    list->footer("Example:\n  tavelo settings list --data-dir tavelo-data");
    list->callback([options, &context] {
        auto [lock, store] = OpenStore(options->dataDir, context.err);
        for (const auto& [key, value] : store.All()) {
            context.out << TomlKey(key) << " = " << Shown(value) << "\n";
        }
    });
}

}  // namespace tavelo::app
