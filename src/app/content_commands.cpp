// tavelo content build, tavelo content verify and tavelo keygen.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/command.h"
#include "app/config_file.h"
#include "common/content_signature.h"
#include "common/text.h"
#include "engine/escape.h"
#include "engine/files.h"
#include "tools/content_tools.h"
#include "tools/patches.h"

namespace tavelo::app {
namespace {

struct ContentOptions {
    std::string source;
    std::string out;
    std::string version;
    std::string signKeyFile;
    std::string location;
    std::string publicKey;
    std::string configFile;
    std::string keyFile;
    std::optional<int> forceUpdateBelow;
    std::string downloadUrl;
    int deltasFrom = 3;
    bool noDeltas = false;
    bool force = false;
};

void PrintPatch(const tools::PatchOutcome& patch) {
    const double percent = 100.0 * static_cast<double>(patch.entry.size) /
                           static_cast<double>(std::max<std::int64_t>(1, patch.bundleSize));
    std::cout << patch.entry.file << "  " << patch.entry.size << " bytes  from "
              << patch.fromVersion << "  " << fmt::format("{:.1f}", percent) << "% of the bundle"
              << (patch.kept ? "" : ", not kept: patches over half the bundle are not worth it")
              << std::endl;
}

// A release numbered at or below the app's own content is never downloaded: the launcher keeps
// the packaged content. Said once the release is built, since it is a common slip.
void WarnIfNotNewerThanTheApp(const ContentOptions& options, const engine::Config& config) {
    const int packaged = ParseDecimal<int>(std::string_view(config.app.bundle_version)
                                               .substr(config.app.bundle_version.rfind('.') + 1))
                             .value_or(0);
    if (options.force || tools::ReleaseNumber(options.version) > packaged) {
        return;
    }
    std::cerr << "tavelo content build: warning: " << engine::EscapeControl(options.version)
              << " is not newer than the app's packaged content " << config.app.bundle_version
              << " (app.bundle_version"
              << (options.configFile.empty() ? ", built in" : " of " + options.configFile)
              << "): that app installs its packaged content and never downloads this release; "
                 "give a --version whose last number is above "
              << packaged << ", or --force\n";
}

void Build(const ContentOptions& options) {
    const engine::Config config = LoadConfig(options.configFile);
    tools::ReleaseOffer offer;
    offer.major = options.forceUpdateBelow.value_or(config.app.bundle_version_code);
    offer.downloadUrl = options.downloadUrl;
    try {
        // The record is checked before the release is written, and written after it, so that a
        // server that is running never offers a release whose files are not all there.
        const std::string recordPath = options.out + "/version.json";
        const std::string record = tools::VersionRecordText(
            options.version, offer, engine::Files::ReadAll(recordPath).value_or(""));
        if (options.forceUpdateBelow && !nlohmann::json::parse(record).contains("download")) {
            throw std::invalid_argument(
                "--force-update-below needs --download-url: the apps that must update are sent "
                "there");
        }
        std::string key =
            options.signKeyFile.empty() ? "" : tools::ReadSigningKey(options.signKeyFile);
        std::vector<qx::AssetBundleInfo> bundles =
            tools::BuildRelease(options.source, options.out, options.version, key,
                                [](const qx::AssetBundleInfo& bundle) {
                                    std::cout << bundle.name << ".bundle  " << bundle.size
                                              << " bytes  " << bundle.md5 << std::endl;
                                });
        const std::vector<PatchIndex::Entry> patches =
            tools::WritePatches(options.out, options.version, bundles,
                                options.noDeltas ? 0 : options.deltasFrom, key, PrintPatch);
        tools::WriteVersionRecord(options.out, options.version, offer);
        std::cout << "release " << options.version << ": " << bundles.size() << " bundles"
                  << (key.empty() ? ", unsigned" : ", signed") << ", " << patches.size()
                  << (patches.size() == 1 ? " patch" : " patches") << ", in "
                  << tools::ReleaseFolder(options.out, options.version) << "\n"
                  << "version record: " << recordPath << " offers " << options.version
                  << " to app builds " << offer.major << " and up\n";
        WarnIfNotNewerThanTheApp(options, config);
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError, e.what());
    } catch (const std::exception& e) {
        throw CommandError(kFailure, e.what());
    }
}

int Verify(const ContentOptions& options) {
    const engine::Config config = LoadConfig(options.configFile);
    tools::ReleaseCheck check;
    try {
        check = tools::VerifyRelease(
            options.location, options.publicKey,
            std::uint64_t{1024} * static_cast<std::uint64_t>(config.content.max_body_kib));
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError, e.what());
    } catch (const std::exception& e) {
        throw CommandError(kFailure, e.what());
    }
    for (const std::string& problem : check.problems) {
        // Problems name bundles and quote a server's answers.
        std::cout << engine::EscapeControl(problem) << "\n";
    }
    if (!check.problems.empty()) {
        return 1;
    }
    std::cout << "release ok: " << check.bundles.size() << " bundles"
              << (options.publicKey.empty() ? "" : ", signature verified") << "\n";
    return 0;
}

// The public key of the key pair in the key file at `path`, when it holds one.
std::optional<std::string> KeptPublicKey(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return std::nullopt;
    }
    try {
        return ContentSignature::PublicKeyOf(tools::ReadSigningKey(path));
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // not a key file: never overwritten, as WriteKeyFile says
    }
}

}  // namespace

void AddContentCommands(CLI::App& app, int& status) {
    auto options = std::make_shared<ContentOptions>();
    CLI::App* content = app.add_subcommand("content", "Build and check content releases");
    content->require_subcommand(1);
    content->footer(
        "Example:\n  tavelo content build bundles --out ROOT --version 1.14.223 --sign-key "
        "release.key");

    CLI::App* build = content->add_subcommand(
        "build",
        "Write ROOT/release/VERSION/android/ with the bundles of SRC (every file of SRC; a final "
        ".bundle is dropped from the name; every bundle gets VERSION's last number as its "
        "version) and their manifest, and ROOT/version.json offering the release");
    build->add_option("SRC", options->source, "The folder of bundle files")
        ->required()
        ->type_name("DIR");
    build->add_option("--out", options->out, "The folder served as the content root")
        ->required()
        ->type_name("ROOT");
    build->add_option("--version", options->version, "The content version, such as 1.14.223")
        ->required();
    build
        ->add_option("--sign-key", options->signKeyFile,
                     "A key file as tavelo keygen --out writes it; signs the manifest")
        ->type_name("FILE");
    build
        ->add_option("--force-update-below", options->forceUpdateBelow,
                     "Make apps whose build code is below CODE update before they run (the "
                     "record's \"major\"; by default the configuration's app.bundle_version_code)")
        ->type_name("CODE")
        ->check(WholeNumber(1, std::numeric_limits<int>::max()));
    build
        ->add_option("--download-url", options->downloadUrl,
                     "Where an app that must update is sent (the record's \"download\")")
        ->type_name("URL");
    build
        ->add_option("--config", options->configFile,
                     "The configuration file: app.bundle_version_code is the app's build code, "
                     "app.bundle_version its packaged content")
        ->type_name("FILE");
    build
        ->add_option("--deltas-from", options->deltasFrom,
                     "Write patches from the N latest earlier releases in ROOT to the bundles "
                     "that changed, with their index (patches.index); a patch over half its "
                     "bundle's size is not kept")
        ->type_name("N")
        ->default_val(3)
        ->check(CLI::Range(1, 100));
    build->add_flag("--no-deltas", options->noDeltas, "Write no patches");
    build->add_flag("--force", options->force,
                    "Build a --version that is not newer than the app's packaged content without "
                    "a warning");
    build->footer(
        "Example:\n  tavelo content build bundles --out ROOT --version 1.14.223 --sign-key "
        "release.key");
    build->callback([options, &status] {
        Build(*options);
        status = 0;
    });

    CLI::App* verify = content->add_subcommand(
        "verify",
        "Check a release folder or URL: every bundle present with its listed size and digest, "
        "and the signature with --public-key; prints one line per problem");
    verify
        ->add_option("PATH_OR_URL", options->location,
                     "The release folder (.../release/VERSION/android/) or its http(s) URL")
        ->required();
    verify->footer(
        "Example:\n  tavelo content verify ROOT/release/1.14.223/android/ --public-key KEY");
    verify
        ->add_option("--public-key", options->publicKey,
                     "The Base64 Ed25519 public key (content.public_key) to check the signature")
        ->type_name("KEY");
    verify
        ->add_option("--config", options->configFile,
                     "The configuration file: content.max_body_kib caps a fetched manifest")
        ->type_name("FILE");
    verify->callback([options, &status] { status = Verify(*options); });

    CLI::App* keygen =
        app.add_subcommand("keygen", "Make a new Ed25519 key pair for signing releases, in Base64");
    keygen
        ->add_option("--out", options->keyFile,
                     "Write the pair to this new file, readable by you only, and print only its "
                     "public key (an existing key file is kept and its public key printed; "
                     "another file is never overwritten); without it the pair is printed")
        ->type_name("FILE");
    keygen->footer("Example:\n  tavelo keygen --out release.key");
    keygen->callback([options, &status] {
        const ContentSignature::KeyPair pair = ContentSignature::GenerateKeyPair();
        if (options->keyFile.empty()) {
            std::cout << tools::FormatKeyPair(pair);
            std::cerr << "tavelo keygen: keep the private key secret; the public key goes into "
                         "content.public_key\n";
        } else if (std::optional<std::string> kept = KeptPublicKey(options->keyFile)) {
            // Run again on its own key file, keygen keeps the key: releases signed with it stay
            // valid, and a walk-through can be followed twice.
            std::cout << "public key: " << *kept << "\n";
            std::cerr << "tavelo keygen: " << options->keyFile
                      << " holds a key pair already and is kept; sign with --sign-key "
                      << options->keyFile << "\n";
        } else {
            try {
                tools::WriteKeyFile(options->keyFile, pair);
            } catch (const std::invalid_argument& e) {
                throw CommandError(kUsageError, e.what());
            } catch (const std::exception& e) {
                throw CommandError(kFailure, e.what());
            }
            std::cout << "public key: " << pair.publicKey << "\n";
            std::cerr << "tavelo keygen: wrote the key pair to " << options->keyFile
                      << "; sign with --sign-key " << options->keyFile
                      << ", and put the public key into content.public_key\n";
        }
        status = 0;
    });
}

}  // namespace tavelo::app
