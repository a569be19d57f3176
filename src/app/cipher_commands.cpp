/*
 * Adds the `cipher` command with four subcommands that encipher or decipher one text and print the
 * result. Each is registered through one helper, which differs only in its texts and in the
 * function it is given to run. When a subcommand is chosen, its callback loads the configuration,
 * passes it with the text to that function and prints what comes back. The string cipher takes its
 * key from shared state set just before the call, while the server cipher takes it as an argument.
 */
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>

#include "app/command.h"
#include "app/config_file.h"
#include "common/utility.h"

namespace tavelo::app {
namespace {

// One instance serves all four subcommands; they cannot overwrite each other's values because
// exactly one of them is accepted per command line.
struct CipherOptions {
    std::string configFile;
    std::string text;
};

// Runs one cipher operation on the text under the configured keys and prints its result whole;
// bad input ends the command with one line and nothing on stdout.
void AddCipher(CLI::App& cipher, CommandContext& context,
               const std::shared_ptr<CipherOptions>& options, const std::string& name,
               const std::string& description, const std::string& example,
               std::function<std::string(const engine::Config&, const std::string&)> run) {
    CLI::App* command = cipher.add_subcommand(name, description);
    command->add_option("TEXT", options->text, "The text (put -- before a text that starts with -)")
        ->required();
    command
        ->add_option("--config", options->configFile,
                     "The configuration file whose keys to use (the built-in keys without one)")
        ->type_name("FILE");
    command->footer("Example:\n  tavelo cipher " + name + " " + example + " --config client.toml");
    // Copies the shared_ptr and the function, since both parameters are gone by the time the
    // callback runs; the context is held by reference and must outlive the parse.
    command->callback([&context, options, run] {
        // Outside the try, so a configuration error keeps its own type and message instead of
        // being reported as bad cipher input.
        engine::Config config = CommandConfig(options->configFile);
        std::string result;
        try {
            result = run(config, options->text);
        } catch (const qx::FormatError& e) {
            throw CommandError(kUsageError, std::string(e.what()));
        } catch (const qx::CryptoError& e) {
            // The hint is added here only, because a wrong key can show up as a cipher error,
            // while a format error concerns the text itself.
            throw CommandError(kUsageError,
                               std::string(e.what()) + " (is it enciphered under this key?)");
        }
        context.out << result << "\n";
    });
}

}  // namespace

void AddCipherCommands(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<CipherOptions>();
    CLI::App* cipher = app.add_subcommand(
        "cipher", "Encipher and decipher texts as the client and the servers do");
    cipher->require_subcommand(1);
    cipher->footer("Example:\n  tavelo cipher decrypt 'YzqT2FWr5agc5fCVLw7d4ZRZnRcCqbKu'");

    AddCipher(*cipher, context, options, "encrypt",
              "Encipher TEXT with the string cipher of the domain files ([keys] string_cipher)",
              "'a.tavelo.test;b.tavelo.test'",
              [](const engine::Config& config, const std::string& text) {
                  // The one-argument Encrypt takes no key, so the configured one has to be set
                  // first; decrypt does the same.
                  qx::Utility::SetEncryptKey(config.keys.string_cipher);
                  return qx::Utility::Encrypt(text);
              });
    AddCipher(*cipher, context, options, "decrypt", "Decipher TEXT made by cipher encrypt",
              "'YzqT2FWr5agc5fCVLw7d4ZRZnRcCqbKu'",
              [](const engine::Config& config, const std::string& text) {
                  qx::Utility::SetEncryptKey(config.keys.string_cipher);
                  return qx::Utility::Decrypt(text);
              });
    AddCipher(*cipher, context, options, "server-encrypt",
              "Encipher TEXT as the servers encipher the values they send ([keys] server_values)",
              "'a.tavelo.test;b.tavelo.test'",
              [](const engine::Config& config, const std::string& text) {
                  return qx::Utility::EncryptServerValue(text, config.keys.server_values);
              });
    AddCipher(*cipher, context, options, "server-decrypt", "Decipher TEXT as sent by the servers",
              "'Z4R6WfElcv/wiUu0AkElb8UIWx0ntSt6mKvfoYrHHbs='",
              [](const engine::Config& config, const std::string& text) {
                  return qx::Utility::Decrypt(text, config.keys.server_values);
              });
}

}  // namespace tavelo::app
