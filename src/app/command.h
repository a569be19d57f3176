#pragma once
// What the subcommands of the tavelo command share: the context each run hands them, how they
// report a failure, and the functions with which each group adds its subcommands.
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/log.h"
#include "platform/desktop/data_folder_lock.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace tavelo::app {

// Exit status 1: the work failed (a file that cannot be written, a server that cannot be
// reached, or any error that a subcommand did not expect).
inline constexpr int kFailure = 1;
// Exit status 2: a usage or configuration error, or bad input to a tool.
inline constexpr int kUsageError = 2;
// Exit status 7: the data folder is in use by another process (a launch, or a command on it).
inline constexpr int kDataFolderBusy = 7;
// Exit status 9: content verify found nothing wrong but a release statement that has expired or
// expires within days, which the operator must renew.
inline constexpr int kRenewalDue = 9;

// Ends the command with `status` and one line on stderr, its control characters escaped, so
// that a message may quote outside text. The message never carries a secret.
class CommandError : public std::runtime_error {
public:
    CommandError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Takes the lock of the data folder `folder` (which must exist) for the command `command` before
// it reads or writes anything there; held until the result is let go. When another process
// holds it: throws CommandError(kDataFolderBusy) naming that process, or with `wait` says on
// `err` that it waits, and waits. A lock file that cannot be taken (not a plain file, or
// another user's) throws CommandError(kExitNoStorage) saying what to do.
std::unique_ptr<engine::DataFolderLock> LockDataFolder(const std::string& folder,
                                                       const std::string& command,
                                                       std::ostream& err, bool wait = false);
// How much a command says on stderr, from -q and -v, which every subcommand takes: errors only,
// the usual lines, or every line of the log, also on a terminal (where the launch then prints
// plain lines instead of drawing in place, so that the two can share it).
enum class Verbosity { Quiet, Normal, Verbose };

// What one run of the tavelo command hands each subcommand, so that nothing of it is kept
// process-wide: where it writes, how much it says, and its exit status. -q and -v set the
// verbosity while the command line is parsed, before any subcommand's callback runs. The log's
// lines go to the process's stderr (StderrLog), whatever `err` is.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    Verbosity verbosity = Verbosity::Normal;
    // Set by a subcommand that ends without CommandError, such as 1 for an absent setting.
    int status = 0;

    // The least log level that reaches stderr at this verbosity.
    engine::LogLevel StderrLevel() const;
};

// A check of an option's value: a whole number from `min` to `max`, said so when it is not.
CLI::Validator WholeNumber(int min, int max);

// Each group adds its subcommands to `app`; a subcommand's callback writes through `context`,
// stores its exit status there or throws CommandError.
// launch; the player is given `processArgs`, the whole command line of the process.
void AddLaunchCommand(CLI::App& app, CommandContext& context, std::vector<std::string> processArgs);
void AddSettingsCommands(CLI::App& app, CommandContext& context);  // settings get|set|list
void AddServeCommand(CLI::App& app, CommandContext& context);      // serve
// content build, content resign, content verify, keygen
void AddContentCommands(CLI::App& app, CommandContext& context);
// cipher encrypt|decrypt|server-encrypt|server-decrypt
void AddCipherCommands(CLI::App& app, CommandContext& context);
void AddDigestCommands(CLI::App& app, CommandContext& context);      // digest md5|sha1 FILE
void AddDemoCommand(CLI::App& app, CommandContext& context);         // demo
void AddRunCommand(CLI::App& app, CommandContext& context);          // run GAME
void AddTestCommand(CLI::App& app, CommandContext& context);         // test GAME
void AddCompletionsCommand(CLI::App& app, CommandContext& context);  // completions bash|zsh|fish
void AddApiCommand(CLI::App& app, CommandContext& context);          // api

}  // namespace tavelo::app
