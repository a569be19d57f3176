/*
 * Sets up an end-to-end test world in one directory: source bundles, an app package, a served
 * release tree and a `tavelo serve` process that launches are pointed at. The constructor prepares
 * files and keys, Publish builds a signed release, Serve starts the server and writes its port
 * into the config, and Launch or StartLaunch runs the client with that config. Publish also sets
 * the version that locates the release directory, so it must precede ServeManifest and
 * ContentProblems. Afterwards, tests can compare installed files with the served release and read
 * back the reports in the server's log.
 */
#include "e2e/launch_world.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/content_signature.h"
#include "common/utility.h"
#include "launcher/asset_bundle_info.h"
#include "tavelo/files.h"
#include "tools/content/release_statement.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(TAVELO_SOURCE_DIR) + "/demo";

// Throws on a nonzero exit, so a failed setup step stops the test there instead of surfacing later
// as a puzzling launch result. The list must not be empty, as the error message reads its first
// element.
ProcessResult Checked(const std::vector<std::string>& args) {
    ProcessResult result = RunTavelo(args);
    if (result.status != 0) {
        throw std::runtime_error("tavelo " + args.front() + " failed with status " +
                                 std::to_string(result.status) + ": " + result.err);
    }
    return result;
}

// Escapes quotes and backslashes for a TOML basic string: a"b becomes "a\"b". Control characters
// such as newlines pass through unchanged, so the text must hold none.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string QuotedList(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (const std::string& text : texts) {
        // The list starts as "[" with size 1, so the first item gets no comma and each later one
        // does. No items gives "[]".
        list += (list.size() > 1 ? ", " : "") + Quoted(text);
    }
    return list + "]";
}

}  // namespace

LaunchWorld::LaunchWorld() {
    fs::create_directories(sourceDir());
    // Without the recursive option this copies just the files directly in the directory, not its
    // subdirectories.
    fs::copy(kDemo + "/bundles", sourceDir());
    fs::create_directories(servedDir());
    // The app's package holds no bundles: everything comes from the server.
    dir_.Write("package/assetinfo.bundle",
               "JWGame Version = " + std::string(kAppVersion) + "|android|0\n");
    ProcessResult keys = Checked({"keygen"});
    // The whole keygen output becomes the key file that Publish hands to the build. The two halves
    // are also kept in memory, for signing in this process and for the config.
    dir_.Write("signing-key.txt", keys.out);
    std::istringstream lines(keys.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("public key: ")) {
            publicKey_ = line.substr(12);
        } else if (line.starts_with("private key: ")) {
            privateKey_ = line.substr(13);
        }
    }
    if (publicKey_.empty()) {
        throw std::runtime_error("tavelo keygen printed no public key: " + keys.out);
    }
}

void LaunchWorld::AddBundle(const std::string& fileName, const std::string& bytes) const {
    dir_.Write("source/" + fileName, bytes);
}

// For example, major 3 is passed on as "--force-update-below 3". A failed build throws before
// version_ changes, so releaseDir() still names the previous release.
void LaunchWorld::Publish(const std::string& version, int major) {
    // The build writes the version record too.
    Checked({"content", "build", sourceDir(), "--out", servedDir(), "--version", version,
             "--sign-key", dir_.path() + "/signing-key.txt", "--force-update-below",
             std::to_string(major), "--download-url", kDownloadLink});
    version_ = version;
}

void LaunchWorld::WriteServed(const std::string& relative, const std::string& text) const {
    dir_.Write("served/" + relative, text);
}

// Swaps the current release's manifest for any text, validly signed. The newline goes into the
// signature file after signing and is not part of the signed text. The version record is signed
// last, once both files are in place, with its present text as its own predecessor.
void LaunchWorld::ServeManifest(const std::string& text) const {
    engine::Files::WriteAtomic(releaseDir() + "/assetinfo.bundle", text);
    engine::Files::WriteAtomic(releaseDir() + "/assetinfo.bundle.sig",
                               ContentSignature::Sign(text, privateKey_) + "\n");
    SignAfter(RecordText());
}

// Reads the current record from disk, so a caller that replaces version.json must fetch the
// previous text beforehand.
void LaunchWorld::SignAfter(const std::string& previousRecord) const {
    tools::SignVersionRecord(servedDir(), RecordText(), previousRecord, {privateKey_, std::nullopt},
                             {std::time(nullptr), 14});
}

std::string LaunchWorld::RecordText() const {
    return engine::Files::ReadAll(servedDir() + "/version.json").value_or("");
}

// The record must be on disk first, because the signing call receives just the directory and not
// the text.
void LaunchWorld::ServeRecord(const nlohmann::ordered_json& record) const {
    WriteServed("version.json", record.dump(2));
    tools::ResignVersionRecord(servedDir(), {privateKey_, std::nullopt}, {std::time(nullptr), 14});
}

// The value goes into the config verbatim, so a string must arrive already quoted. The key must
// not be public_key, which WriteConfig writes itself, as TOML rejects duplicate keys. It takes
// effect when the config is next written.
void LaunchWorld::SetContent(const std::string& key, const std::string& value) {
    content_[key] = value;
}

std::string LaunchWorld::releaseDir() const {
    return servedDir() + "/release/" + version_ + "/android";
}

void LaunchWorld::WriteConfig(int port, const Resolve& overrides) const {
    std::ostringstream toml;
    toml << "[paths]\n"
         << "data_dir = " << Quoted(dataDir()) << "\n"
         << "package_dir = " << Quoted(dir_.path() + "/package") << "\n"
         << "assets_dir = " << Quoted(kDemo + "/assets") << "\n"
         << "[domains]\n"
         << "primary = " << QuotedList(kPrimary) << "\n"
         << "overseas = " << QuotedList(kOverseas) << "\n"
         << "official_site = \"http://www.e2e.test\"\n"
         << "icon_host = \"http://icon.e2e.test\"\n"
         << "switch_host = \"switch.e2e.test\"\n"
         << "probe_host = \"probe.e2e.test\"\n"
         << "list_host = \"list.e2e.test\"\n"
         << "fallback_host = " << Quoted(kFallbackHost) << "\n"
         << "[keys]\n"
         << "report_token = " << Quoted(kReportToken) << "\n"
         << "[report]\n"
         << "url = \"http://collect.e2e.test/collect\"\n"
         << "[sdk]\n"
         << "inprocess_url = \"http://sdk.e2e.test/\"\n"
         << "test_address = \"http://nuva-test.e2e.test\"\n"
         << "[content]\n"
         << "public_key = " << Quoted(publicKey_) << "\n";
    // These must come before the [resolve] header, since TOML assigns a key to the latest table
    // header above it.
    for (const auto& [key, value] : content_) {
        toml << key << " = " << value << "\n";
    }
    // Before the server has a port, only the names that do not lead to it.
    Resolve resolve = {{"switch.e2e.test", "127.0.0.1"}, {"probe.e2e.test", "127.0.0.1"}};
    if (port > 0) {
        const std::string server = "127.0.0.1:" + std::to_string(port);
        for (const std::string host : {"list.e2e.test", kFallbackHost, "collect.e2e.test",
                                       "sdk.e2e.test", "nuva-test.e2e.test"}) {
            resolve[host] = server;
        }
        // Each domain yields four host names: a.test gives gm.a.test, update.a.test, nuva.a.test
        // and nuva-card.a.test. The kListed domains are mapped here although the [domains] table
        // leaves them out.
        for (const auto* list : {&kPrimary, &kOverseas, &kListed}) {
            for (const std::string& domain : *list) {
                for (const char* service : {"gm.", "update.", "nuva.", "nuva-card."}) {
                    resolve[service + domain] = server;
                }
            }
        }
    }
    // Applied last so that they replace the defaults. An empty address removes the host from the
    // table, because the loop below skips it.
    for (const auto& [host, address] : overrides) {
        resolve[host] = address;
    }
    toml << "[resolve]\n";
    for (const auto& [host, address] : resolve) {
        if (!address.empty()) {
            toml << Quoted(host) << " = " << Quoted(address) << "\n";
        }
    }
    engine::Files::WriteAtomic(ConfigPath(), toml.str());
}

// Restarts the server if one is running. The config is written twice because the server needs one
// to start, while its port is known only once it runs; launches should therefore start after this
// returns.
void LaunchWorld::Serve(const std::vector<std::string>& faults, const Resolve& resolve) {
    if (server_) {
        server_->Signal(SIGTERM);
        server_->Wait(10);
    }
    WriteConfig(0, {});  // the server reads the domains, hosts and keys; the port comes next
    std::vector<std::string> args = {"serve",      "--root",       servedDir(),      "--config",
                                     ConfigPath(), "--fixed-code", kVerificationCode};
    for (const std::string& fault : faults) {
        args.push_back("--fault");
        args.push_back(fault);
    }
    server_ = std::make_unique<ChildProcess>(TAVELO_BINARY, args, dir_.path(), "serve");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string out;
    // The first output line is the port. Waiting for its newline keeps a partial read, such as
    // "543" of "54321", from being taken as the number. An early exit or ten seconds without a
    // line throws with the server's error output.
    while ((out = server_->Out()).find('\n') == std::string::npos) {
        if (server_->Poll() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("tavelo serve did not start: " + server_->Err());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WriteConfig(std::stoi(out), resolve);
}

// The caller owns the process and may act while it runs. The counter gives each launch its own
// name, such as launch-1 and then launch-2.
std::unique_ptr<ChildProcess> LaunchWorld::StartLaunch(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"launch", "--config", ConfigPath()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(TAVELO_BINARY, all, dir_.path(),
                                          "launch-" + std::to_string(++launches_));
}

ProcessResult LaunchWorld::Launch(const std::vector<std::string>& args) const {
    std::unique_ptr<ChildProcess> launch = StartLaunch(args);
    ProcessResult result;
    // Waiting comes first, because output read from a running process could be incomplete.
    result.status = launch->Wait(60);
    result.out = launch->Out();
    result.err = launch->Err();
    return result;
}

std::vector<std::string> LaunchWorld::ContentProblems(bool complete) const {
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    return testing::ContentProblems(bundlesDir(), releaseDir(), complete);
}

// Returns one message per problem, and an empty list if all is well. With complete false, files
// not yet installed are accepted, but those present must still match the release.
std::vector<std::string> ContentProblems(const std::string& bundlesDir,
                                         const std::string& releaseDir, bool complete) {
    std::vector<std::string> problems;
    for (const char* file : {"assetinfo.bundle", "assetinfo.bundle.sig"}) {
        std::optional<std::string> installed = engine::Files::ReadAll(bundlesDir + "/" + file);
        // A file absent from the release compares unequal to an installed one, so it is reported
        // as differing.
        if (installed ? *installed != engine::Files::ReadAll(releaseDir + "/" + file) : complete) {
            problems.push_back(std::string(file) +
                               (installed ? " differs from the server's" : " is not installed"));
        }
    }
    std::string manifest = engine::Files::ReadAll(releaseDir + "/assetinfo.bundle").value_or("");
    std::vector<qx::AssetBundleInfo> entries = qx::ParseManifestText(manifest);
    // A missing manifest is read as empty text. Reporting an empty list even when complete is
    // false keeps an absent release from passing as a match.
    if (entries.empty()) {
        problems.push_back("the release in " + releaseDir + " lists no bundles");
    }
    for (const qx::AssetBundleInfo& entry : entries) {
        const std::string path = bundlesDir + "/" + entry.name + ".bundle";
        if (!engine::Files::IsRegularFile(path)) {
            if (complete) {
                // The size is compared first, so the file is hashed only if that agrees. Despite
                // its name, the md5 field is compared with a SHA-1 digest.
                problems.push_back(entry.name + ".bundle is not installed");
            }
        } else if (fs::file_size(path) != static_cast<std::uintmax_t>(entry.size) ||
                   qx::Utility::SHA1File(path) != entry.md5) {
            problems.push_back(entry.name + ".bundle is not the bytes listed for it");
        }
    }
    return problems;
}

namespace {

// The reports that `tavelo serve` in `servedDir` accepted, of a release's life (type 7) or not.
std::vector<nlohmann::ordered_json> ServedReports(const std::string& servedDir, bool life) {
    std::vector<nlohmann::ordered_json> reports;
    // The log holds one JSON object per line. A missing log gives no reports, while a malformed
    // line throws.
    std::istringstream lines(engine::Files::ReadAll(servedDir + "/reports.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        nlohmann::ordered_json report = nlohmann::ordered_json::parse(line);
        const bool isLife =
            report["uri"].get<std::string>().find("_7_release ") != std::string::npos;
        if (isLife == life) {
            reports.push_back(std::move(report));
        }
    }
    return reports;
}

}  // namespace

std::vector<nlohmann::ordered_json> LaunchWorld::Reports() const {
    return ServedReports(servedDir(), false);
}

std::vector<nlohmann::ordered_json> LaunchWorld::LifeReports() const {
    return ServedReports(servedDir(), true);
}

// Tries a datagram ICMP socket first, then a raw one, which usually needs extra privileges. It
// shows only that the system lets this process open such a socket; no packet is sent.
bool IcmpAvailable() {
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace tavelo::testing
