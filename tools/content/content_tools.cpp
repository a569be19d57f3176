#include "tools/content/content_tools.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "common/text.h"
#include "common/utility.h"
#include "common/values.h"
#include "tavelo/files.h"

namespace tavelo::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifest = "assetinfo.bundle";
constexpr std::string_view kSignature = "assetinfo.bundle.sig";
constexpr std::string_view kBundleSuffix = ".bundle";

std::string Trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return "";
    }
    return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

void CopyFile(const fs::path& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + from.string());
    }
    engine::AtomicFile out(to);
    std::string buffer(1 << 16, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.Write(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + from.string());
    }
    out.Commit();
}

// A file of a release, read from a folder or fetched from a server into a temporary file.
class ReleaseSource {
public:
    ReleaseSource(std::string location, const engine::HostOverrides& overrides)
        : base_(std::move(location)), overrides_(overrides) {
        if (!base_.ends_with('/')) {
            base_ += '/';
        }
        remote_ = base_.starts_with("http://") || base_.starts_with("https://");
    }

    // The local path of `name`, or nothing with `problem` saying why. A fetched file longer
    // than `limit` bytes is not taken: the transfer stops there, so that an endless answer
    // costs neither memory nor disk.
    std::optional<std::string> Open(std::string_view name, std::uint64_t limit,
                                    std::string* problem) {
        std::string location = base_ + std::string(name);
        if (!remote_) {
            if (engine::Files::IsRegularFile(location)) {
                return location;
            }
            *problem = std::string(name) + ": missing";
            return std::nullopt;
        }
        return Fetch(location, name, limit, problem);
    }

    ~ReleaseSource() {
        if (!temp_.empty()) {
            std::error_code ec;
            fs::remove(temp_, ec);
        }
    }

private:
    // Where a fetch writes, and how much it may.
    struct Sink {
        std::FILE* file;
        std::uint64_t limit;
        std::uint64_t written = 0;
        bool tooLong = false;
    };

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
        Sink& sink = *static_cast<Sink*>(user);
        const std::size_t bytes = size * count;
        if (sink.written + bytes > sink.limit) {
            sink.tooLong = true;
            return 0;  // aborts the transfer
        }
        sink.written += bytes;
        return std::fwrite(data, 1, bytes, sink.file);
    }

    std::optional<std::string> Fetch(const std::string& url, std::string_view name,
                                     std::uint64_t limit, std::string* problem) {
        if (temp_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "tavelo-verify-XXXXXX").string();
            int fd = ::mkstemp(pattern.data());
            if (fd < 0) {
                throw std::runtime_error("cannot create a temporary file under " +
                                         fs::temp_directory_path().string());
            }
            ::close(fd);
            temp_ = pattern;
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(temp_.c_str(), "wb"),
                                                             &std::fclose);
        std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!file || !curl) {
            throw std::runtime_error("cannot prepare a download");
        }
        char error[CURL_ERROR_SIZE] = "";
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        Sink sink{file.get(), limit};
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &ReleaseSource::Write);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> connectTo(nullptr, &curl_slist_free_all);
        for (const std::string& line : overrides_.ConnectLines(url)) {
            connectTo.reset(curl_slist_append(connectTo.release(), line.c_str()));
        }
        curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, connectTo.get());
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
        CURLcode code = curl_easy_perform(curl.get());
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        file.reset();
        if (sink.tooLong) {
            *problem = std::string(name) + ": longer than " + std::to_string(limit) +
                       " bytes from " + url + ", not fetched further";
            return std::nullopt;
        }
        if (code != CURLE_OK) {
            *problem = std::string(name) + ": cannot fetch " + url + ": " +
                       (error[0] ? error : curl_easy_strerror(code));
            return std::nullopt;
        }
        if (status == 404) {
            *problem = std::string(name) + ": missing (404 from " + url + ")";
            return std::nullopt;
        }
        if (status >= 400) {
            *problem = std::string(name) + ": status " + std::to_string(status) + " from " + url;
            return std::nullopt;
        }
        return temp_;
    }

    std::string base_;
    const engine::HostOverrides& overrides_;
    bool remote_ = false;
    std::string temp_;
};

// Problems of the manifest text itself: a header the launcher refuses, bundle lines it skips,
// and lines it never reads because an empty line ended the list before them.
void CheckManifestLines(std::string_view manifest, std::vector<std::string>& problems) {
    std::vector<std::string_view> lines = SplitLines(manifest);
    const std::string header(lines[0]);
    if (std::count(header.begin(), header.end(), '|') != 2 ||
        header.find(qx::kManifestHeaderMark) == std::string::npos) {
        problems.push_back(std::string(kManifest) +
                           ": the first line is not a manifest header (\"" +
                           std::string(qx::kManifestHeaderMark) + "VERSION|...|...\")");
        return;
    }
    std::size_t i = 1;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        if (qx::ParseManifestText(header + "\n" + std::string(lines[i])).empty()) {
            problems.push_back(std::string(kManifest) + " line " + std::to_string(i + 1) +
                               ": not a bundle line (FILE:NAME:VERSION:SHA1:SIZE)");
        }
    }
    for (std::size_t rest = i + 1; rest < lines.size(); ++rest) {
        if (!lines[rest].empty()) {
            problems.push_back(std::string(kManifest) + " line " + std::to_string(rest + 1) +
                               ": never read, the empty line " + std::to_string(i + 1) +
                               " ends the bundle list");
            return;
        }
    }
}

}  // namespace

int ReleaseNumber(const std::string& version) {
    if (!IsBundleName(version)) {
        throw std::invalid_argument("the version \"" + version +
                                    "\" must be one path piece of letters, digits and \"-._~\"");
    }
    std::string_view last = std::string_view(version).substr(version.rfind('.') + 1);
    int number = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), number);
    if (ec != std::errc() || end != last.data() + last.size() || number < 0) {
        throw std::invalid_argument("the version \"" + version +
                                    "\" must end in a number, which the launcher compares");
    }
    return number;
}

std::string ReleaseFolder(const std::string& out, const std::string& version) {
    return (fs::path(out) / "release" / version / qx::Values::AssetURL_OS).string();
}

bool IsBundleName(const std::string& name) {
    return name.size() <= qx::kMaxBundleNameBytes && qx::IsPlainFileName(name) &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
           });
}

std::vector<qx::AssetBundleInfo> BuildRelease(
    const std::string& source, const std::string& out, const std::string& version,
    const std::string& privateKey,
    const std::function<void(const qx::AssetBundleInfo&)>& onBundle) {
    const int number = ReleaseNumber(version);
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        throw std::invalid_argument("no bundle folder " + source);
    }

    std::map<std::string, fs::path> files;  // by bundle name, so the manifest's order is stable
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const std::string fileName = entry.path().filename().string();
        if (!entry.is_regular_file()) {
            throw std::invalid_argument(entry.path().string() +
                                        ": not a file; bundles are the files directly in " +
                                        source);
        }
        std::string name = fileName;
        if (name.ends_with(kBundleSuffix)) {
            name.resize(name.size() - kBundleSuffix.size());
        }
        if (!IsBundleName(name) || name + std::string(kBundleSuffix) == kManifest) {
            throw std::invalid_argument(entry.path().string() + ": \"" + name +
                                        "\" cannot be a bundle name (letters, digits and \"-._~\", "
                                        "not starting with \".\", at most 128 bytes "
                                        "and not \"assetinfo\")");
        }
        // The manifest holds sizes as 32-bit numbers.
        if (entry.file_size() > static_cast<std::uintmax_t>(INT32_MAX)) {
            throw std::invalid_argument(entry.path().string() +
                                        ": larger than a bundle may be (2 GiB)");
        }
        if (!files.emplace(name, entry.path()).second) {
            throw std::invalid_argument(entry.path().string() +
                                        ": a second file for the bundle \"" + name + "\"");
        }
    }
    if (files.empty()) {
        throw std::invalid_argument(source + " holds no bundles");
    }
    std::string signature;
    std::vector<qx::AssetBundleInfo> entries;

    const std::string folder = ReleaseFolder(out, version);
    fs::create_directories(folder, ec);
    if (ec) {
        throw std::runtime_error("cannot create " + folder + ": " + ec.message());
    }
    // The header's other two fields are not read by the launcher; they name the platform and
    // the number of bundles for people who read the file.
    std::string platform = qx::Values::AssetURL_OS;
    if (platform.ends_with('/')) {
        platform.pop_back();
    }
    std::string manifest = std::string(qx::kManifestHeaderMark) + version + "|" + platform + "|" +
                           std::to_string(files.size()) + "\n";
    for (const auto& [name, path] : files) {
        const std::string target = folder + name + std::string(kBundleSuffix);
        CopyFile(path, target);
        std::uintmax_t size = fs::file_size(target);
        qx::AssetBundleInfo entry;
        entry.name = name;
        entry.version = number;
        entry.md5 = qx::Utility::SHA1File(target);
        entry.size = static_cast<std::int32_t>(size);
        manifest += name + std::string(kBundleSuffix) + ":" + name + ":" + std::to_string(number) +
                    ":" + entry.md5 + ":" + std::to_string(entry.size) + "\n";
        if (onBundle) {
            onBundle(entry);
        }
        entries.push_back(std::move(entry));
    }

    const std::string sigPath = folder + std::string(kSignature);
    if (!privateKey.empty()) {
        engine::Files::WriteAtomic(sigPath, ContentSignature::Sign(manifest, privateKey) + "\n");
    } else {
        // A signature of an earlier build would not match the new manifest.
        fs::remove(sigPath, ec);
    }
    engine::Files::WriteAtomic(folder + std::string(kManifest), manifest);
    return entries;
}

std::string VersionRecordText(const std::string& version, const ReleaseOffer& offer,
                              const std::string& existing, const nlohmann::ordered_json& rollout) {
    using Json = nlohmann::ordered_json;
    if (!offer.downloadUrl.empty() && !offer.downloadUrl.starts_with("http://") &&
        !offer.downloadUrl.starts_with("https://")) {
        throw std::invalid_argument("the download link \"" + offer.downloadUrl +
                                    "\" must be an http:// or https:// address");
    }
    Json kept = Json::object();
    if (!Trimmed(existing).empty()) {
        kept = Json::parse(existing, nullptr, false);
        if (!kept.is_object()) {
            throw std::invalid_argument(
                "the version record there is not a JSON object: fix it, or remove it to start "
                "afresh");
        }
    }
    Json record = {{"major", offer.major}, {"minor", version}};
    if (!offer.downloadUrl.empty()) {
        record["download"] = offer.downloadUrl;
    } else if (kept.contains("download")) {
        record["download"] = kept["download"];
    }
    if (!rollout.is_null()) {
        record["rollout"] = rollout;
    }
    for (const auto& [name, value] : kept.items()) {
        // A release statement signs one release only, and a rollout stages one: this release
        // makes its own.
        if (!record.contains(name) && name != "release" && name != "rollout") {
            record[name] = value;
        }
    }
    // The domain lists are refreshed only when the switch is "1" and the time is newer.
    for (const char* member : {"updateDomainSwitch", "updateTime"}) {
        if (!record.contains(member)) {
            record[member] = "0";
        }
    }
    return record.dump(2) + "\n";
}

std::optional<std::string> ReadLocation(const std::string& location, std::uint64_t maxBodyBytes,
                                        std::string* problem,
                                        const engine::HostOverrides& overrides) {
    const std::size_t slash = location.rfind('/');
    const std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
    ReleaseSource source(slash == std::string::npos ? "." : location.substr(0, slash + 1),
                         overrides);
    std::optional<std::string> path = source.Open(name, maxBodyBytes, problem);
    std::optional<std::string> text = path ? engine::Files::ReadAll(*path) : std::nullopt;
    if (path && !text) {
        *problem = name + ": cannot be read";
    }
    return text;
}

ReleaseCheck VerifyRelease(const std::string& location, const std::string& publicKey,
                           std::uint64_t maxBodyBytes, const engine::HostOverrides& overrides) {
    if (!publicKey.empty() && !ContentSignature::IsPublicKey(publicKey)) {
        throw std::invalid_argument("the public key is not a 32-byte Ed25519 key in Base64");
    }
    ReleaseCheck check;
    ReleaseSource source(location, overrides);
    std::string problem;

    std::optional<std::string> manifestPath = source.Open(kManifest, maxBodyBytes, &problem);
    std::optional<std::string> manifest =
        manifestPath ? engine::Files::ReadAll(*manifestPath) : std::nullopt;
    if (!manifest) {
        check.problems.push_back(manifestPath ? std::string(kManifest) + ": cannot be read"
                                              : problem);
        return check;
    }
    check.manifest = *manifest;
    CheckManifestLines(*manifest, check.problems);
    check.bundles = qx::ParseManifestText(*manifest);
    if (check.bundles.empty() && check.problems.empty()) {
        check.problems.push_back(
            std::string(kManifest) +
            ": lists no bundles, which the launcher takes for a failed server");
    }

    if (!publicKey.empty()) {
        std::optional<std::string> sigPath = source.Open(kSignature, maxBodyBytes, &problem);
        std::optional<std::string> sig = sigPath ? engine::Files::ReadAll(*sigPath) : std::nullopt;
        if (!sig) {
            check.problems.push_back(sigPath ? std::string(kSignature) + ": cannot be read"
                                             : problem);
        } else if (!ContentSignature::Verify(*manifest, *sig, publicKey)) {
            check.problems.push_back(std::string(kSignature) +
                                     ": does not sign assetinfo.bundle under the public key");
        }
    }

    std::map<std::string, int> seen;
    for (const qx::AssetBundleInfo& entry : check.bundles) {
        const std::string file = entry.name + std::string(kBundleSuffix);
        if (++seen[entry.name] == 2) {
            check.problems.push_back(file + ": listed more than once");
        }
        if (seen[entry.name] > 1) {
            continue;
        }
        if (!IsBundleName(entry.name)) {
            check.problems.push_back(file +
                                     ": the name has characters that need escaping in its address");
            continue;
        }
        std::optional<std::string> path =
            source.Open(file, static_cast<std::uint64_t>(std::max(entry.size, 0)), &problem);
        if (!path) {
            check.problems.push_back(problem);
            continue;
        }
        std::error_code ec;
        std::uintmax_t size = fs::file_size(*path, ec);
        if (ec) {
            check.problems.push_back(file + ": cannot be read: " + ec.message());
            continue;
        }
        if (size != static_cast<std::uintmax_t>(entry.size)) {
            check.problems.push_back(file + ": " + std::to_string(size) +
                                     " bytes, the manifest says " + std::to_string(entry.size));
            continue;
        }
        std::string digest = qx::Utility::SHA1File(*path);
        if (digest != entry.md5) {
            check.problems.push_back(file + ": SHA-1 " + digest + ", the manifest says " +
                                     entry.md5);
        }
    }
    return check;
}

std::string FormatKeyPair(const ContentSignature::KeyPair& pair) {
    return "private key: " + pair.privateKey + "\npublic key: " + pair.publicKey + "\n";
}

void WriteKeyFile(const std::string& path, const ContentSignature::KeyPair& pair,
                  const std::string& more) {
    // Written whole into a private temporary file beside it, then linked in under its name: the
    // link refuses a name that exists, and nobody ever sees half a key file.
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string temp = (folder / ".tavelo-key-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());  // readable by its owner only
    if (fd < 0) {
        throw std::runtime_error("cannot write a key file in " + folder.string() + ": " +
                                 std::strerror(errno));
    }
    const std::string text = FormatKeyPair(pair) + more;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    const int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!written) {
        throw std::runtime_error("cannot write the key file " + path + ": " +
                                 std::strerror(writeError));
    }
    if (linked != 0 && linkError == EEXIST) {
        throw std::invalid_argument(path +
                                    " exists: a key file is never overwritten (remove it "
                                    "or pick another name)");
    }
    if (linked != 0) {
        throw std::runtime_error("cannot write the key file " + path + ": " +
                                 std::strerror(linkError));
    }
}

std::string ReadSigningKey(const std::string& path) {
    std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        throw std::invalid_argument("cannot read the key file " + path);
    }
    auto labelled = [&](std::string_view label) -> std::optional<std::string> {
        for (std::string_view line : SplitLines(*text)) {
            if (line.starts_with(label)) {
                return Trimmed(line.substr(label.size()));
            }
        }
        return std::nullopt;
    };
    const std::optional<std::string> key = labelled("private key:");
    if (!key || key->empty()) {
        throw std::invalid_argument("the key file " + path +
                                    " holds no private key (make one with tavelo keygen --out "
                                    "FILE)");
    }
    std::string publicKey;
    try {
        publicKey = ContentSignature::PublicKeyOf(*key);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("the private key in " + path +
                                    " is not a 32-byte Ed25519 key in Base64");
    }
    // A pair put together from two files would sign under a key that its users do not hold.
    if (const std::optional<std::string> listed = labelled("public key:");
        listed && *listed != publicKey) {
        throw std::invalid_argument("the key file " + path +
                                    " holds a public key that is not its private key's");
    }
    return *key;
}

}  // namespace tavelo::tools
