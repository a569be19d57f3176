// The served tree of a content root: the record and the domain lists as the app reads them, and
// the release files, at the paths the app asks for.
#include "tools/content/served_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "common/utility.h"
#include "launcher/asset_bundle_info.h"
#include "tavelo/files.h"

namespace tavelo::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kReleasePrefix = "/release/";

std::string Enciphered(const Json& value, const std::string& key) {
    return qx::Utility::EncryptServerValue(
        value.is_string() ? value.get<std::string>() : value.dump(), key);
}

// Writes `bytes` to `path` unless it holds them already.
void WriteIfChanged(const std::string& path, const std::string& bytes) {
    if (engine::Files::ReadAll(path) == bytes) {
        return;
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    engine::Files::WriteAtomic(path, bytes);
}

// Puts the release file `source` at `served`: a hard link, renamed into place so that a reader
// sees the old file or the new one, or a copy where no link can be made (another file system).
// Nothing is done when `served` is that file already, or a copy of it with its size and time.
void LinkIfChanged(const std::string& source, const std::string& served) {
    struct stat from {};
    struct stat to {};
    if (::stat(source.c_str(), &from) != 0) {
        throw std::runtime_error("cannot read " + source + ": " + std::strerror(errno));
    }
    if (::stat(served.c_str(), &to) == 0 &&
        ((from.st_dev == to.st_dev && from.st_ino == to.st_ino) ||
         (from.st_size == to.st_size && from.st_mtim.tv_sec == to.st_mtim.tv_sec &&
          from.st_mtim.tv_nsec == to.st_mtim.tv_nsec))) {
        return;
    }
    std::error_code ec;
    fs::create_directories(fs::path(served).parent_path(), ec);
    // Unique to this process and call: a build and a running server may both bring it up to date.
    static std::atomic<unsigned> calls = 0;
    const std::string temp =
        served + ".tmp-link-" + std::to_string(::getpid()) + "-" + std::to_string(++calls);
    if (::link(source.c_str(), temp.c_str()) != 0) {
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            fs::last_write_time(temp, fs::last_write_time(source, ec), ec);
        }
        if (ec) {
            fs::remove(temp, ec);
            throw std::runtime_error("cannot put " + source + " into the served tree at " + served +
                                     ": " + ec.message());
        }
    }
    engine::Files::Rename(temp, served);
}

// ROOT/version.json's object, or nothing when there is none.
std::optional<Json> PlainRecord(const std::string& root) {
    const std::string path = (fs::path(root) / "version.json").string();
    const std::optional<std::string> text = engine::Files::ReadAll(path);
    if (!text) {
        return std::nullopt;
    }
    Json record = Json::parse(*text, nullptr, false);
    if (record.is_discarded()) {
        throw std::invalid_argument(path + " is not JSON: mend it, or build the release again");
    }
    if (!record.is_object()) {
        throw std::invalid_argument(path + " must hold one JSON object");
    }
    return record;
}

// A plain domain list as it is served: without the line breaks an editor leaves at its end.
std::optional<std::string> PlainList(const std::string& root, std::string_view path) {
    std::optional<std::string> text =
        engine::Files::ReadAll((fs::path(root) / path.substr(1)).string());
    while (text && !text->empty() && (text->back() == '\n' || text->back() == '\r')) {
        text->pop_back();
    }
    return text;
}

}  // namespace

// The switch member tells, as every record that content build writes has it: under the right
// key it deciphers to the value now in the clear or at least to a number, under another to
// nothing readable.
void CheckServedKey(const std::string& root, const nlohmann::ordered_json& record,
                    const std::string& key) {
    const std::string served = (fs::path(ServedTree(root)) / kRecordPath.substr(1)).string();
    const Json before = Json::parse(engine::Files::ReadAll(served).value_or(""), nullptr, false);
    if (!before.is_array() || before.empty() || !before[0].is_object() ||
        !before[0].contains("updateDomainSwitch") || !before[0]["updateDomainSwitch"].is_string()) {
        return;
    }
    std::string plain;
    try {
        plain = qx::Utility::Decrypt(before[0]["updateDomainSwitch"].get<std::string>(), key);
    } catch (const std::exception&) {
        plain = "\x01";  // no number
    }
    const Json now = record.value("updateDomainSwitch", Json());
    const bool number =
        !plain.empty() && plain.find_first_not_of("0123456789") == std::string::npos;
    if (!number && !(now.is_string() && now.get<std::string>() == plain)) {
        throw std::invalid_argument(
            served +
            " is enciphered under another keys.server_values than the one given now (of "
            "--config, or the built-in one): give the app's own configuration with --config; to "
            "change the key on purpose, remove " +
            served + " first");
    }
}

std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

bool IsDomainListPath(std::string_view path) {
    return std::find(std::begin(kDomainListPaths), std::end(kDomainListPaths), path) !=
           std::end(kDomainListPaths);
}

// Removes the folders under `folder` that nothing is left in, deepest first.
void RemoveEmptyFolders(const fs::path& folder) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory()) {
            folders.push_back(it->path());
        }
    }
    std::sort(folders.rbegin(), folders.rend());
    for (const fs::path& f : folders) {
        if (fs::is_empty(f, ec)) {
            fs::remove(f, ec);
        }
    }
}

}  // namespace

std::string ServedTree(const std::string& root) {
    return (fs::path(root) / kServedTreeFolder).string();
}

std::string ServedRecordText(const nlohmann::ordered_json& plain,
                             const std::string& serverValuesKey) {
    Json record = plain;
    if (Json* settings = record.contains("domains") ? &record["domains"] : nullptr;
        settings && settings->is_object()) {
        for (auto& [name, value] : settings->items()) {
            value = Enciphered(value, serverValuesKey);
        }
    }
    for (const char* member : {"updateDomainSwitch", "updateTime"}) {
        if (record.contains(member)) {
            record[member] = Enciphered(record[member], serverValuesKey);
        }
    }
    return Json::array({record}).dump();
}

std::optional<std::string> RefreshServedFile(const std::string& root, std::string_view path,
                                             const std::string& serverValuesKey) {
    const fs::path tree = ServedTree(root);
    const std::string served = (tree / path.substr(std::min<std::size_t>(1, path.size()))).string();
    std::error_code ec;
    if (path == kRecordPath) {
        const std::optional<Json> record = PlainRecord(root);
        if (!record) {
            fs::remove(served, ec);
            return std::nullopt;
        }
        CheckServedKey(root, *record, serverValuesKey);
        WriteIfChanged(served, ServedRecordText(*record, serverValuesKey));
        return served;
    }
    if (IsDomainListPath(path)) {
        const std::optional<std::string> list = PlainList(root, path);
        if (!list) {
            fs::remove(served, ec);
            return std::nullopt;
        }
        WriteIfChanged(served, qx::Utility::EncryptServerValue(*list, serverValuesKey));
        return served;
    }
    if (!path.starts_with(kReleasePrefix)) {
        return std::nullopt;
    }
    fs::path source = fs::path(root) / "release";
    for (std::string_view piece : SplitText(path.substr(kReleasePrefix.size()), '/')) {
        if (!qx::IsPlainFileName(piece)) {
            return std::nullopt;
        }
        source /= piece;
    }
    if (!engine::Files::IsRegularFile(source.string())) {
        fs::remove(served, ec);
        return std::nullopt;
    }
    LinkIfChanged(source.string(), served);
    return served;
}

void WriteServedTree(const std::string& root, const std::string& serverValuesKey) {
    const fs::path tree = ServedTree(root);
    // Release files first, then the lists, the record last: a web server that serves the tree
    // meanwhile never offers what is not there yet.
    const fs::path sources = fs::path(root) / "release";
    for (const std::string& file : FilesUnder(sources)) {
        RefreshServedFile(root, "/release/" + file, serverValuesKey);
    }
    for (std::string_view list : kDomainListPaths) {
        RefreshServedFile(root, list, serverValuesKey);
    }
    RefreshServedFile(root, kRecordPath, serverValuesKey);
    // What no source is left for goes last, once nothing names it.
    std::error_code ec;
    for (const std::string& file : FilesUnder(tree / "release")) {
        if (!fs::exists(sources / file, ec)) {
            fs::remove(tree / "release" / file, ec);
        }
    }
    RemoveEmptyFolders(tree / "release");
}

}  // namespace tavelo::tools
