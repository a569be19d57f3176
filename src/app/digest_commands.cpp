#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <ostream>

#include "app/command.h"
#include "app/config_file.h"
#include "common/utility.h"

namespace tavelo::app {
namespace {

struct DigestOptions {
    std::string algorithm;
    std::string file;
    std::string configFile;
};

}  // namespace

void AddDigestCommands(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<DigestOptions>();
    CLI::App* digest = app.add_subcommand(
        "digest",
        "Print the MD5 or SHA-1 digest of FILE in upper-case hex, as bundle manifests hold it");
    digest->add_option("ALGORITHM", options->algorithm, "md5 or sha1")
        ->required()
        ->check(CLI::IsMember({"md5", "sha1"}, CLI::ignore_case));
    digest->add_option("FILE", options->file, "The file to digest")->required();
    digest
        ->add_option("--config", options->configFile,
                     "A configuration file, checked as the other commands check it")
        ->type_name("FILE");
    digest->footer("Example:\n  tavelo digest sha1 tavelo-data/Bundles/hybridscripts.bundle");
    digest->callback([options, &context] {
        CommandConfig(options->configFile);  // a bad configuration is reported here too
        std::error_code ec;
        auto status = std::filesystem::status(options->file, ec);
        if (!std::filesystem::exists(status)) {
            throw CommandError(kUsageError, "no file " + options->file);
        }
        if (std::filesystem::is_directory(status)) {
            throw CommandError(kUsageError, options->file + " is a folder, not a file");
        }
        std::string hex;
        try {
            hex = qx::Utility::HashFile(options->file, options->algorithm);
        } catch (const std::exception& e) {
            throw CommandError(kFailure, e.what());
        }
        context.out << hex << "\n";
    });
}

}  // namespace tavelo::app
