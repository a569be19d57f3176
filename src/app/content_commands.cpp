// tavelo content build, resign, rollout and verify, and tavelo keygen.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "app/command.h"
#include "app/config_file.h"
#include "common/content_signature.h"
#include "common/text.h"
#include "engine/escape.h"
#include "engine/json_text.h"
#include "launcher/bundle_patch.h"
#include "launcher/release_statement.h"
#include "tavelo/files.h"
#include "tools/content/content_tools.h"
#include "tools/content/patches.h"
#include "tools/content/release_statement.h"
#include "tools/content/rollout.h"

namespace tavelo::app {
namespace {

// One object is shared by every content subcommand and by keygen, and each reads only the fields
// its own options fill. A field such as expiresDays is bound to the options of several subcommands
// and has its default here. Where an empty string or vector means "not given", the command that
// uses it picks the fallback.
struct ContentOptions {
    std::string source;
    std::string out;
    std::string version;
    std::string signKeyFile;
    std::string location;
    std::vector<std::string> publicKeys;
    std::string record;
    std::string configFile;
    std::string keyFile;
    std::string handOverFrom;
    std::int64_t handOverCounter = 0;  // 0: not given
    // Optional, so that Build can tell an absent option, which falls back to the configured build
    // code, from a given one.
    std::optional<int> forceUpdateBelow;
    std::string downloadUrl;
    int deltasFrom = 3;
    bool noDeltas = false;
    int patchLevel = BundlePatch::kDefaultLevel;
    int expiresDays = 14;
    bool force = false;
    int rolloutPercent = 100;       // content build --rollout
    // Optional because 0 is a real request, to halt the release, and must differ from no PERCENT
    // at all.
    std::optional<int> newPercent;  // content rollout PERCENT
    bool revoke = false;
};

void PrintPatch(std::ostream& out, const tools::PatchOutcome& patch) {
    // The divisor is at least 1, so an empty bundle does not divide by zero. A patch of 250 bytes
    // for a bundle of 1000 gives 100.0 * 250 / 1000, printed as 25.0%. The line ends with a flush,
    // so it appears as soon as its patch is done.
    const double percent = 100.0 * static_cast<double>(patch.entry.size) /
                           static_cast<double>(std::max<std::int64_t>(1, patch.bundleSize));
    out << patch.entry.file << "  " << patch.entry.size << " bytes  from " << patch.fromVersion
        << "  " << fmt::format("{:.1f}", percent) << "% of the bundle"
        << (patch.kept ? "" : ", not kept: patches over half the bundle are not worth it")
        << std::endl;
}

// Whole seconds since the Unix epoch, the unit in which the expiry of a statement is computed and
// compared here.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The release line of a signed record.
void SayReleaseSigned(std::ostream& out, std::int64_t counter, const tools::SigningTimes& times) {
    // The date is computed again from times, not read back from the record, so callers must pass
    // the same value that they gave to the signing call. With expiresDays 14 the statement ends 14
    // * 86400 = 1209600 seconds after times.now.
    out << "release statement: counter " << counter << ", valid until "
        << UtcText(times.now + times.expiresDays * std::int64_t{24 * 60 * 60})
        << " (renew it before then with tavelo content resign)\n";
}

// A release numbered at or below the app's own content is never downloaded: the launcher keeps
// the packaged content. Said once the release is built, since it is a common slip.
void WarnIfNotNewerThanTheApp(std::ostream& err, const ContentOptions& options,
                              const engine::Config& config) {
    // Takes the number after the last dot: "1.14.223" gives 223. Without a dot, rfind returns
    // npos, the addition wraps to 0 and the whole text is parsed. Text that is no number counts as
    // 0, so that any release number above 0 passes without a warning.
    const int packaged = ParseDecimal<int>(std::string_view(config.app.bundle_version)
                                               .substr(config.app.bundle_version.rfind('.') + 1))
                             .value_or(0);
    // An equal number warns as well: with 223 packaged, release 223 is reported and 224 is not.
    if (options.force || tools::ReleaseNumber(options.version) > packaged) {
        return;
    }
    err << "tavelo content build: warning: " << engine::EscapeControl(options.version)
        << " is not newer than the app's packaged content " << config.app.bundle_version
        << " (app.bundle_version"
        << (options.configFile.empty() ? ", built in" : " of " + options.configFile)
        << "): that app installs its packaged content and never downloads this release; "
           "give a --version whose last number is above "
        << packaged << ", or --force\n";
}

// Works in three stages: everything that can refuse the request (record, order of versions,
// download address, key file), then the bundles and patches, then the version record that offers
// them. A new check belongs in the first stage, so that a refused build leaves ROOT as it was.
void Build(const ContentOptions& options, CommandContext& context) {
    // Read before the try block on purpose: CommandError is itself a std::exception, so one thrown
    // inside the block would be caught below and its status replaced by kFailure.
    const engine::Config config = CommandConfig(options.configFile);
    tools::ReleaseOffer offer;
    // Apps with a build code below this value must update before they run. By default it is the
    // configured app's own code, so that app is not forced.
    offer.major = options.forceUpdateBelow.value_or(config.app.bundle_version_code);
    offer.downloadUrl = options.downloadUrl;
    try {
        // The record is checked before the release is written, and written after it, so that a
        // server that is running never offers a release whose files are not all there.
        const std::string recordPath = options.out + "/version.json";
        // The empty text stands for a root that has no record yet, as on the first build.
        const std::string previous = engine::Files::ReadAll(recordPath).value_or("");
        std::string record = tools::VersionRecordText(options.version, offer, previous);
        std::optional<ReleaseRollout> rollout;
        // At 100 percent the record gets no rollout part. Any lower share, 0 included, builds the
        // record text a second time with the rollout in it.
        if (options.rolloutPercent < 100) {
            // The record before is one (the line above says otherwise): it names the release
            // that the devices outside the share keep.
            rollout =
                tools::StagedAfter(options.out, engine::ParseJson<nlohmann::ordered_json>(previous),
                                   options.version, options.rolloutPercent);
            record = tools::VersionRecordText(options.version, offer, previous,
                                              tools::RolloutJson(*rollout));
        }
        // Compares with what ROOT offers now, while the warning at the end compares with the
        // content packaged in the app. The --force flag switches off both.
        if (!options.force) {
            tools::CheckNewerThanOffered(previous, options.version);
        }
        // Asks the finished record rather than the option, so what counts is whether the apps will
        // really find a download address in it. The exception ends as status 2 through the handler
        // below.
        if (options.forceUpdateBelow && !nlohmann::json::parse(record).contains("download")) {
            throw std::invalid_argument(
                "--force-update-below needs --download-url: the apps that must update are sent "
                "there");
        }
        // The key file is read before the first bundle is written, so a missing or malformed one
        // stops the build early. From here on an empty key means an unsigned release, for the
        // manifest and for the patches alike.
        const std::optional<tools::SigningKey> signing =
            options.signKeyFile.empty()
                ? std::nullopt
                : std::optional(tools::ReadSigningKeyFile(options.signKeyFile));
        const std::string key = signing ? signing->privateKey : "";
        // The callback prints and flushes one line per bundle, so a long build shows its progress.
        std::vector<qx::AssetBundleInfo> bundles =
            tools::BuildRelease(options.source, options.out, options.version, key,
                                [&context](const qx::AssetBundleInfo& bundle) {
                                    context.out << bundle.name << ".bundle  " << bundle.size
                                                << " bytes  " << bundle.md5 << std::endl;
                                });
        // The patches lead from earlier releases to the bundles just built, so this has to follow
        // BuildRelease. A count of 0 is how --no-deltas reaches the tool; the option --deltas-from
        // itself starts at 1.
        const std::vector<PatchIndex::Entry> patches = tools::WritePatches(
            options.out, options.version, bundles, options.noDeltas ? 0 : options.deltasFrom, key,
            options.patchLevel,
            [&context](const tools::PatchOutcome& patch) { PrintPatch(context.out, patch); });
        // The clock is read only now, after the slow work on bundles and patches, so that this
        // work takes nothing from the days the statement is valid.
        const tools::SigningTimes times{Now(), options.expiresDays};
        std::int64_t counter = 0;
        if (signing) {
            counter = tools::SignVersionRecord(options.out, record, previous, *signing, times);
        } else {
            // An ordered_json keeps the members in the order of the record text; the plain json
            // type would sort them by name.
            tools::WriteRecord(options.out, nlohmann::ordered_json::parse(record));
        }
        context.out << "release " << options.version << ": " << bundles.size() << " bundles"
                    << (key.empty() ? ", unsigned" : ", signed") << ", " << patches.size()
                    << (patches.size() == 1 ? " patch" : " patches") << ", in "
                    << tools::ReleaseFolder(options.out, options.version) << "\n"
                    << "version record: " << recordPath << " offers " << options.version
                    << " to app builds " << offer.major << " and up"
                    << (rollout ? ", staged: " + tools::OfferText(options.version, rollout) : "")
                    << "\n";
        if (signing) {
            SayReleaseSigned(context.out, counter, times);
        }
        // Comes last and only warns: the release is complete at this point and the exit status
        // stays 0.
        WarnIfNotNewerThanTheApp(context.err, options, config);
    } catch (const std::invalid_argument& e) {
        // std::invalid_argument must be caught before its base std::exception. It stands for bad
        // input and gives status 2; everything else, such as a file that cannot be written or a
        // JSON parse error, gives status 1. Resign, ChangeRollout, Verify and keygen sort their
        // errors the same way.
        throw CommandError(kUsageError, e.what());
    } catch (const std::exception& e) {
        throw CommandError(kFailure, e.what());
    }
}

// Touches no bundle and no patch: it needs just ROOT and the key, which the command line makes
// mandatory here, unlike in build. One times value serves both the signature and the printed
// expiry.
void Resign(const ContentOptions& options, CommandContext& context) {
    try {
        const tools::SigningTimes times{Now(), options.expiresDays};
        const std::int64_t counter = tools::ResignVersionRecord(
            options.out, tools::ReadSigningKeyFile(options.signKeyFile), times);
        SayReleaseSigned(context.out, counter, times);
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError, e.what());
    } catch (const std::exception& e) {
        throw CommandError(kFailure, e.what());
    }
}

void ChangeRollout(const ContentOptions& options, CommandContext& context) {
    // CLI11 already refuses PERCENT together with --revoke; that one of them is given is checked
    // here. It stands before the try block, so its CommandError keeps status 2.
    if (!options.newPercent && !options.revoke) {
        throw CommandError(kUsageError,
                           "content rollout needs PERCENT (0 to 100 of the devices; 0 halts) or "
                           "--revoke");
    }
    try {
        const tools::SigningTimes times{Now(), options.expiresDays};
        // No key is allowed at this point, since an unsigned record can be changed without one.
        const std::optional<tools::SigningKey> key =
            options.signKeyFile.empty()
                ? std::nullopt
                : std::optional(tools::ReadSigningKeyFile(options.signKeyFile));
        // With --revoke there is no PERCENT, and 100 merely fills its place: the request is then
        // {100, true}. For "rollout ROOT 50" it is {50, false}.
        const tools::RolloutOutcome outcome = tools::ChangeRollout(
            options.out, {options.newPercent.value_or(100), options.revoke}, key, times);
        // The version comes from the record on disk, not from the command line, so its control
        // characters are escaped before it reaches the terminal. When nothing changed, the line
        // says so and still shows what is offered.
        context.out << "version record: " << options.out << "/version.json "
                    << (outcome.changed ? "" : "is unchanged: it ") << "offers "
                    << tools::OfferText(engine::EscapeControl(outcome.version), outcome.rollout)
                    << "\n";
        // A counter is present only when a statement was signed, so an unsigned record gets no
        // release line.
        if (outcome.counter) {
            SayReleaseSigned(context.out, *outcome.counter, times);
        }
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError, e.what());
    } catch (const std::exception& e) {
        throw CommandError(kFailure, e.what());
    }
}

// The version record of a release folder .../ROOT/release/VERSION/android/: ROOT/version.json.
std::string RecordBeside(std::string folder) {
    // A final slash would cost one of the three parent steps below, because the parent of "a/b/"
    // is "a/b". With it gone, /srv/root/release/1.14.223/android/ climbs over android, 1.14.223
    // and release to /srv/root, which gives /srv/root/version.json.
    while (folder.ends_with('/')) {
        folder.pop_back();
    }
    return (std::filesystem::path(folder).parent_path().parent_path().parent_path() /
            "version.json")
        .string();
}

// The signed release of the version record, checked as the launcher checks it: the key that
// signed it and the manifest it names, or nothing with the launcher's reason as a problem. A
// statement that has expired, or expires within days, is a warning: apps that play its release
// play on, and the operator is told how to renew it.
std::optional<AcceptedRelease> VerifyRecord(const ContentOptions& options,
                                            const engine::Config& config,
                                            const std::vector<std::string>& keys,
                                            std::uint64_t maxBodyBytes,
                                            std::vector<std::string>& problems,
                                            std::vector<std::string>& warnings) {
    const bool remote =
        options.location.starts_with("http://") || options.location.starts_with("https://");
    // RecordBeside works on folders, and nothing in a release URL tells where the version service
    // is. The missing check is reported as a problem, so verify does not end with success while a
    // key was given and no statement was looked at.
    if (options.record.empty() && remote) {
        problems.push_back(
            "version record: not checked: give the version service's address with --record");
        return std::nullopt;
    }
    const std::string where =
        options.record.empty() ? RecordBeside(options.location) : options.record;
    std::string problem;
    // Where the record is read from a URL, the configured host overrides apply and maxBodyBytes
    // limits the size. A failed read becomes a problem and not an exception, so the bundles are
    // still checked afterwards.
    const std::optional<std::string> text =
        tools::ReadLocation(where, maxBodyBytes, &problem, engine::HostOverrides(config.resolve));
    if (!text) {
        problems.push_back("version record: " + problem);
        return std::nullopt;
    }
    // Read once, so that the verdict and the expiry warning judge the statement at the same
    // second.
    const std::int64_t now = Now();
    ReleaseVerdict verdict =
        tools::CheckVersionRecordText(*text, keys, config.keys.server_values, now);
    const bool served = where.starts_with("http://") || where.starts_with("https://");
    // An expired release is treated as an accepted one from here on. This must come before the
    // tests of verdict.release below: otherwise the statement would be reported as refused instead
    // of leading to a warning, and the manifest would go unchecked.
    if (verdict.expired) {
        verdict.release = std::move(verdict.expired);
    }
    if (verdict.release) {
        // The warning names the folder to renew. A served record has no local folder, so the word
        // ROOT stands in for it. For the bare path "version.json" the parent is empty and "." is
        // used instead.
        const std::string root =
            served ? "ROOT"
                   : std::filesystem::path(where).parent_path().lexically_normal().string();
        if (const std::optional<std::string> warning =
                tools::ExpiryWarning(verdict.release->counter, verdict.release->expires, now,
                                     root.empty() ? "." : root)) {
            warnings.push_back("version record " + where + ": " + *warning);
        }
    }
    if (!verdict.release) {
        problems.push_back("version record " + where + ": refused, " + verdict.refusal);
    } else if (!served) {
        // An app that took another release signed with this counter takes this one for it.
        try {
            // Done only for a record on disk. An exception here is turned into a problem too, so
            // that one failed lookup does not hide the other findings. The release is returned
            // even when its counter is shared, and the manifest check goes on.
            if (const std::optional<std::string> shared =
                    tools::SharedCounter(where, *verdict.release)) {
                problems.push_back(*shared);
            }
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
    }
    return verdict.release;
}

// The data folder whose bundles `location` is (DATA/Bundles of a folder that a launch has used),
// or "" when it is none.
std::string DataFolderOf(const std::string& location) {
    // With the error code a failure does not throw: it makes the function return "", and verify
    // then runs without a lock.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(location, ec).lexically_normal();
    std::filesystem::path parent = folder.parent_path();
    // For DATA/Bundles the first parent is already DATA. DATA/Bundles/ has an empty file name and
    // DATA/Bundles as its parent, so one more step up is needed.
    if (folder.filename().empty()) {  // a path with a final "/"
        parent = parent.parent_path();
    }
    return !ec && engine::DataFolderLock::EverLocked(parent.string()) ? parent.string() : "";
}

// Gathers findings instead of stopping at the first one, prints them all and returns the exit
// status. An exception is left for input that cannot be used at all or an error nobody expected.
int Verify(const ContentOptions& options, CommandContext& context) {
    const engine::Config config = CommandConfig(options.configFile);
    // Keys on the command line replace the configured ones, they are not added to them. The
    // reference points into options or config, and both outlive it.
    const std::vector<std::string>& keys =
        options.publicKeys.empty() ? config.content.public_key : options.publicKeys;
    // Multiplied in 64 bits: 2097152 KiB are 2147483648 bytes, one more than a 32-bit int can
    // hold.
    const std::uint64_t maxBodyBytes =
        std::uint64_t{1024} * static_cast<std::uint64_t>(config.content.max_body_kib);
    // The bundles of a data folder are checked under its lock, not while a launch writes them.
    std::unique_ptr<engine::DataFolderLock> lock;
    // Taken outside the try block, so that the status for a busy data folder reaches the caller
    // instead of turning into kFailure. The lock lives until the function returns, past the last
    // check.
    if (const std::string dataFolder = DataFolderOf(options.location); !dataFolder.empty()) {
        lock = LockDataFolder(dataFolder, "content verify", context.err);
    }
    tools::ReleaseCheck check;
    std::vector<std::string> warnings;
    try {
        // All keys are checked for their form before anything is read or fetched; a malformed one
        // is a usage error and no finding about the release.
        for (const std::string& key : keys) {
            if (!ContentSignature::IsPublicKey(key)) {
                throw std::invalid_argument(
                    "the public key is not a 32-byte Ed25519 key in Base64");
            }
        }
        // Kept apart for now, because the assignment of check further down replaces its whole list
        // of problems.
        std::vector<std::string> recordProblems;
        // Without keys there is nothing to check a signature against, so the record is not even
        // read and only the bundles are compared with their manifest.
        const std::optional<AcceptedRelease> release =
            keys.empty()
                ? std::nullopt
                : VerifyRecord(options, config, keys, maxBodyBytes, recordProblems, warnings);
        // The manifest's signature is checked under the key that signed the statement; without
        // a statement that verified, nothing vouches for the manifest, and that is said already.
        check = tools::VerifyRelease(options.location, release ? release->signerKey : "",
                                     maxBodyBytes, engine::HostOverrides(config.resolve));
        // The signature alone is not enough: the same key also signs the manifests of other
        // releases, and one of those would pass. The digest in the statement ties the record to
        // exactly one manifest. With no manifest text there is nothing to compare.
        if (release && !check.manifest.empty() &&
            Sha256Hex(check.manifest) != release->manifestSha256) {
            check.problems.insert(check.problems.begin(),
                                  "assetinfo.bundle: refused, it is not the manifest that the "
                                  "release statement signs");
        }
        // Inserted last and at the front, so the printed order is the record's problems, then a
        // manifest that does not match, then the rest.
        check.problems.insert(check.problems.begin(), recordProblems.begin(), recordProblems.end());
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError, e.what());
    } catch (const std::exception& e) {
        throw CommandError(kFailure, e.what());
    }
    for (const std::string& problem : check.problems) {
        // Problems name bundles and quote a server's answers.
        context.out << engine::EscapeControl(problem) << "\n";
    }
    for (const std::string& warning : warnings) {
        context.out << "warning: " << engine::EscapeControl(warning) << "\n";
    }
    // Problems outweigh warnings: with both the status is 1. With warnings alone the line "release
    // ok" is still printed and the status is 9, so that a scheduled check can tell a due renewal
    // from a broken release.
    if (!check.problems.empty()) {
        return kFailure;
    }
    context.out << "release ok: " << check.bundles.size() << " bundles"
                << (keys.empty() ? "" : ", release statement and signature verified") << "\n";
    return warnings.empty() ? 0 : kRenewalDue;
}

// The public key of the key pair in the key file at `path`, when it holds one.
std::optional<std::string> KeptPublicKey(const std::string& path) {
    // If the existence of the file cannot be determined, the error code keeps this from throwing
    // and the file counts as absent.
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

void AddContentCommands(CLI::App& app, CommandContext& context) {
    // CLI11 fills these fields while it parses, and the callbacks run after this function has
    // returned, so each callback holds a share of the object. The context is captured by reference
    // and must outlive the parse.
    auto options = std::make_shared<ContentOptions>();
    CLI::App* content = app.add_subcommand("content", "Build and check content releases");
    // Exactly one subcommand must follow, so a bare "tavelo content" is an error.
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
                     "A key file as tavelo keygen --out writes it; signs the manifest and the "
                     "release statement in the version record")
        ->type_name("FILE");
    build
        ->add_option("--expires", options->expiresDays,
                     "Days until the release statement expires (default 14)")
        ->type_name("DAYS")
        ->check(WholeNumber(1, 3650));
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
    // The range starts at 1; to have no patches at all there is the separate flag below, which
    // Build turns into a count of 0.
    build
        ->add_option("--deltas-from", options->deltasFrom,
                     "Write patches from the N latest earlier releases in ROOT to the bundles "
                     "that changed, with their index (patches.index); a patch over half its "
                     "bundle's size is not kept")
        ->type_name("N")
        ->default_val(3)
        ->check(WholeNumber(1, 100));
    build->add_flag("--no-deltas", options->noDeltas, "Write no patches");
    build
        ->add_option("--patch-level", options->patchLevel,
                     "How hard to compress the patches, from " +
                         std::to_string(BundlePatch::kMinLevel) + " (fastest to make) to " +
                         std::to_string(BundlePatch::kMaxLevel) +
                         " (smallest; the default): every player downloads them, the build "
                         "makes them once")
        ->type_name("N")
        ->check(WholeNumber(BundlePatch::kMinLevel, BundlePatch::kMaxLevel));
    build
        ->add_option("--rollout", options->rolloutPercent,
                     "Offer the release to PERCENT of the devices (0 to 100, by default 100; 0 "
                     "offers it to none yet) and the release ROOT offered before to the others; "
                     "raise, halt or revoke it later with content rollout")
        ->type_name("PERCENT")
        ->check(WholeNumber(0, 100));
    build->add_flag("--force", options->force,
                    "Build a --version that is not newer than what ROOT offers (refused "
                    "otherwise), and one not newer than the app's packaged content without a "
                    "warning");
    build->footer(
        "Example:\n  tavelo content build bundles --out ROOT --version 1.14.223 --sign-key "
        "release.key");
    build->callback([options, &context] { Build(*options, context); });

    CLI::App* resign = content->add_subcommand(
        "resign",
        "Renew the release statement of ROOT/version.json with a later expiry, without "
        "rebuilding: same manifest, the record's members as they are now, and a new release "
        "counter above every one signed in ROOT");
    resign->add_option("ROOT", options->out, "The content root")->required()->type_name("ROOT");
    resign
        ->add_option("--sign-key", options->signKeyFile,
                     "A key file as tavelo keygen --out writes it")
        ->required()
        ->type_name("FILE");
    resign
        ->add_option("--expires", options->expiresDays,
                     "Days until the renewed statement expires (default 14)")
        ->type_name("DAYS")
        ->check(WholeNumber(1, 3650));
    resign->footer("Example:\n  tavelo content resign ROOT --sign-key release.key");
    resign->callback([options, &context] { Resign(*options, context); });

    CLI::App* rollout = content->add_subcommand(
        "rollout",
        "Change the share of the devices offered the release of ROOT/version.json (the others are "
        "offered the release before it), or revoke it, without rebuilding: only the record's "
        "\"rollout\" changes, signed anew with a new release counter when the record is signed");
    rollout->add_option("ROOT", options->out, "The content root")->required()->type_name("ROOT");
    // The option is kept in a variable because --revoke names it in its exclusion below. The
    // exclusion works both ways, whichever of the two comes first on the command line.
    CLI::Option* percent =
        rollout
            ->add_option("PERCENT", options->newPercent,
                         "The share of the devices, 0 to 100: 0 halts the release (devices that "
                         "have it on trial roll back; those that confirmed it keep it), 100 offers "
                         "it to every device")
            ->check(WholeNumber(0, 100));
    rollout
        ->add_flag("--revoke", options->revoke,
                   "Send every device that installed the release back to the release before it, "
                   "confirmed or not")
        ->excludes(percent);
    CLI::Option* rolloutKey =
        rollout
            ->add_option("--sign-key", options->signKeyFile,
                         "A key file as tavelo keygen --out writes it; needed when the record is "
                         "signed")
            ->type_name("FILE");
    // An expiry belongs to a signed statement, so it is refused without --sign-key instead of
    // being silently ignored.
    rollout
        ->add_option("--expires", options->expiresDays,
                     "Days until the new release statement expires (default 14)")
        ->type_name("DAYS")
        ->check(WholeNumber(1, 3650))
        ->needs(rolloutKey);
    rollout->footer(
        "Examples:\n  tavelo content rollout ROOT 50 --sign-key release.key\n  tavelo content "
        "rollout ROOT 0 --sign-key release.key      # halt\n  tavelo content rollout ROOT "
        "--revoke --sign-key release.key");
    rollout->callback([options, &context] { ChangeRollout(*options, context); });

    CLI::App* verify = content->add_subcommand(
        "verify",
        "Check a release folder or URL: every bundle present with its listed size and digest, "
        "and with public keys the version record's release statement (as the launcher checks "
        "it) and the manifest's signature; prints one line per problem");
    verify
        ->add_option("PATH_OR_URL", options->location,
                     "The release folder (.../release/VERSION/android/) or its http(s) URL")
        ->required();
    verify->footer(
        "Example:\n  tavelo content verify ROOT/release/1.14.223/android/ --public-key KEY");
    // May be repeated, and each value is appended to the vector. This is how a release is checked
    // while more than one key is trusted.
    verify
        ->add_option("--public-key", options->publicKeys,
                     "A Base64 Ed25519 public key that signs releases, once per key (by default "
                     "content.public_key of --config)")
        ->type_name("KEY");
    verify
        ->add_option("--record", options->record,
                     "The version record: a file, or the version service's http(s) address (by "
                     "default ROOT/version.json of a release folder ROOT/release/VERSION/android/)")
        ->type_name("FILE_OR_URL");
    verify
        ->add_option("--config", options->configFile,
                     "The configuration file: content.max_body_kib caps what is fetched, "
                     "keys.server_values deciphers a served record")
        ->type_name("FILE");
    // Findings are an ordinary result of this command, so the status is stored in the context. The
    // other callbacks here leave it at 0 and report a failure by throwing.
    verify->callback([options, &context] { context.status = Verify(*options, context); });

    // Added to app and not to content, so it is called as "tavelo keygen". Its --out fills
    // keyFile, not the content root that --out means in content build.
    CLI::App* keygen =
        app.add_subcommand("keygen", "Make a new Ed25519 key pair for signing releases, in Base64");
    keygen
        ->add_option("--out", options->keyFile,
                     "Write the pair to this new file, readable by you only, and print only its "
                     "public key (an existing key file is kept and its public key printed; "
                     "another file is never overwritten); without it the pair is printed")
        ->type_name("FILE");
    CLI::Option* handOver =
        keygen
            ->add_option("--hand-over-from", options->handOverFrom,
                         "A key file of the key now trusted: the new key file also holds a "
                         "hand-over that it signs, which content build --sign-key publishes")
            ->type_name("OLD_FILE");
    // The range starts at 1, which leaves 0 free to mean that the option was not given. CLI11
    // refuses --from without --hand-over-from; the opposite case is caught in the callback, where
    // the message can explain which counter to give.
    keygen
        ->add_option("--from", options->handOverCounter,
                     "With --hand-over-from: the counter of the first release the new key signs, "
                     "the next one content build will sign (one above the last it printed); the "
                     "old key signs none from there on")
        ->type_name("COUNTER")
        ->needs(handOver)
        ->check(CLI::Range(std::int64_t{1}, std::numeric_limits<std::int64_t>::max()));
    keygen->footer(
        "Examples:\n  tavelo keygen --out release.key\n  tavelo keygen --hand-over-from "
        "release.key --out release2.key --from 2");
    // There are four outcomes: a new key with a hand-over, a pair printed, an existing pair kept,
    // or a new pair written. In each of them the key text goes to out and the advice to err, so
    // that the output can be redirected without the advice in it.
    keygen->callback([options, &context] {
        if (!options->handOverFrom.empty()) {
            if (options->keyFile.empty()) {
                throw CommandError(kUsageError,
                                   "--hand-over-from needs --out: the hand-over goes into the "
                                   "new key file");
            }
            // Apps take a hand-over only from a counter above every release they took, so no
            // default would do: the operator names the next release.
            if (options->handOverCounter == 0) {
                throw CommandError(kUsageError,
                                   "--hand-over-from needs --from COUNTER: the counter of the "
                                   "next release, which the new key signs (one above the last "
                                   "counter content build printed)");
            }
            try {
                // The tool makes the new pair and writes it with the hand-over in one step, and
                // this branch returns before the plain pair is generated below.
                const ContentSignature::KeyPair pair = tools::WriteHandOverKeyFile(
                    options->keyFile, options->handOverFrom, options->handOverCounter);
                context.out << "public key: " << pair.publicKey << "\n";
            } catch (const std::invalid_argument& e) {
                throw CommandError(kUsageError, e.what());
            } catch (const std::exception& e) {
                throw CommandError(kFailure, e.what());
            }
            context.err << "tavelo keygen: wrote the new key and its hand-over from "
                        << options->handOverFrom << " to " << options->keyFile
                        << "; publish it with content build --sign-key " << options->keyFile
                        << ", and put the new public key into content.public_key of new app "
                           "builds\n";
            return;
        }
        // Made before it is known whether it will be used: when the file already holds a pair,
        // this one is dropped without being shown.
        const ContentSignature::KeyPair pair = ContentSignature::GenerateKeyPair();
        if (options->keyFile.empty()) {
            // The only branch that prints the private key, since without --out there is no file to
            // keep it in.
            context.out << tools::FormatKeyPair(pair);
            context.err << "tavelo keygen: keep the private key secret; the public key goes into "
                           "content.public_key\n";
        } else if (std::optional<std::string> kept = KeptPublicKey(options->keyFile)) {
            // Run again on its own key file, keygen keeps the key: releases signed with it stay
            // valid, and a walk-through can be followed twice.
            context.out << "public key: " << *kept << "\n";
            context.err << "tavelo keygen: " << options->keyFile
                        << " holds a key pair already and is kept; sign with --sign-key "
                        << options->keyFile << "\n";
        } else {
            try {
                // Written before the public key is printed, so that no public key is announced
                // whose private half was not stored.
                tools::WriteKeyFile(options->keyFile, pair);
            } catch (const std::invalid_argument& e) {
                throw CommandError(kUsageError, e.what());
            } catch (const std::exception& e) {
                throw CommandError(kFailure, e.what());
            }
            context.out << "public key: " << pair.publicKey << "\n";
            context.err << "tavelo keygen: wrote the key pair to " << options->keyFile
                        << "; sign with --sign-key " << options->keyFile
                        << ", and put the public key into content.public_key\n";
        }
    });
}

}  // namespace tavelo::app
