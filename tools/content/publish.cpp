// Publishing the served tree to a web server's folder, in the order that never shows a record
// before its files.
#include "tools/content/publish.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "tavelo/files.h"
#include "tools/content/content_tools.h"
#include "tools/content/served_tree.h"

namespace tavelo::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The order of a release's files: its bundles and patches, then what lists them.
int Phase(const std::string& fileName) {
    // A manifest and its signature wait for phase 1, so that whoever reads them at the destination
    // finds the listed bundles already there.
    if (fileName == "assetinfo.bundle" || fileName == "assetinfo.bundle.sig") {
        return 1;
    }
    if (fileName == "patches.index" || fileName == "patches.index.sig") {
        return 2;
    }
    // Everything else, the ".patch" files included, goes first; a new kind of file that lists
    // others needs a later phase of its own.
    return 0;
}

// The releases that the served record at `path` names: the one it offers and the previous one
// of its rollout, to which apps outside the share, and apps that roll back, go.
std::set<std::string> NamedReleases(const fs::path& path) {
    // Stays empty when the file is missing or does not parse, as on the first publish to an empty
    // folder; such a record protects no release.
    std::set<std::string> named;
    const Json served =
        Json::parse(engine::Files::ReadAll(path.string()).value_or(""), nullptr, false);
    if (!served.is_array() || served.empty() || !served[0].is_object()) {
        return named;
    }
    // The record is the first element of an array. [{"minor": "1.2.7", "rollout": {"previous":
    // {"minor": "1.2.5"}}}] names 1.2.7 and 1.2.5.
    const Json& record = served[0];
    if (record.contains("minor") && record["minor"].is_string()) {
        named.insert(record["minor"].get<std::string>());
    }
    const Json previous = record.contains("rollout") && record["rollout"].is_object()
                              ? record["rollout"].value("previous", Json())
                              : Json();
    if (previous.is_object() && previous.contains("minor") && previous["minor"].is_string()) {
        named.insert(previous["minor"].get<std::string>());
    }
    return named;
}

std::set<std::string> ReleasesIn(const fs::path& folder) {
    std::set<std::string> releases;
    // With the error code, a "release" folder that does not exist gives an empty set instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "release", ec)) {
        if (entry.is_directory()) {
            releases.insert(entry.path().filename().string());
        }
    }
    return releases;
}

std::optional<int> NumberOf(const std::string& version) {
    // A folder name of another form is an expected case here, so the exception becomes an empty
    // result that PlanPublish can test.
    try {
        return ReleaseNumber(version);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Compares without reading the content, which would be slow for large bundles on a mounted share.
// It relies on TakeStep giving each copy its source's time. A file missing on either side counts
// as different, and a destination that stores coarser times makes files be copied again.
bool SameSizeAndTime(const fs::path& a, const fs::path& b) {
    struct stat x {};
    struct stat y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_size == y.st_size &&
           x.st_mtim.tv_sec == y.st_mtim.tv_sec && x.st_mtim.tv_nsec == y.st_mtim.tv_nsec;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    const std::optional<std::string> x = engine::Files::ReadAll(a.string());
    // An unreadable `a` gives false even when `b` is unreadable too, so two missing files do not
    // pass as equal.
    return x && x == engine::Files::ReadAll(b.string());
}

}  // namespace

std::string StepText(const PublishStep& step) {
    switch (step.kind) {
        case PublishStep::Kind::Copy:
            return "copy " + step.path;
        case PublishStep::Kind::Replace:
            return "replace " + step.path;
        case PublishStep::Kind::Remove:
            break;
    }
    return "remove " + step.path;
}

// Only plans and changes nothing on disk. The steps have to be taken in the order returned, since
// that order keeps the destination consistent between them.
std::vector<PublishStep> PlanPublish(const std::string& root, const std::string& dest, int keep) {
    const fs::path tree = ServedTree(root);
    const fs::path to = dest;
    if (!engine::Files::IsRegularFile((tree / "v").string())) {
        throw std::invalid_argument(
            "no served tree in " + tree.string() +
            ": build a release into ROOT with tavelo content build (or sign its record anew "
            "with tavelo content resign), which writes it");
    }
    std::error_code ec;
    if (!fs::is_directory(to, ec)) {
        throw std::invalid_argument(dest +
                                    " is not a folder: make the web server's folder, or mount "
                                    "the share, and give its path");
    }
    // Publishing a tree onto itself would let the Remove steps delete releases from the source.
    // The test is for the same folder on disk, so another spelling of the path or a link is caught
    // as well.
    if (fs::equivalent(to, tree, ec) || fs::equivalent(to, root, ec)) {
        throw std::invalid_argument(dest +
                                    " is the content root's own tree: publish to the "
                                    "folder that the web server serves");
    }

    // Kept: the highest numbers, and every release a record names, old or new.
    std::set<std::string> kept = NamedReleases(tree / "v");
    // The destination's present record is served until the Replace step, and apps may have read it
    // already, so its releases stay for this publish. The next one finds the new record there and
    // may remove them.
    kept.merge(NamedReleases(to / "v"));
    std::set<std::string> all = ReleasesIn(tree);
    all.merge(ReleasesIn(to));
    std::vector<std::pair<int, std::string>> numbered;
    for (const std::string& release : all) {
        if (const std::optional<int> number = NumberOf(release)) {
            numbered.emplace_back(*number, release);
        } else {
            kept.insert(release);  // not a release of ours: left alone
        }
    }
    // Sorting through reverse iterators puts the highest number first.
    std::sort(numbered.rbegin(), numbered.rend());
    // With numbers 9, 8, 7 and 5, `keep` at 2 and a record naming 7, the releases 9, 8 and 7 are
    // kept and 5 goes. A `keep` of 0 leaves the named ones and the folders that are no release.
    for (std::size_t i = 0; i < numbered.size() && i < static_cast<std::size_t>(keep); ++i) {
        kept.insert(numbered[i].second);
    }

    std::vector<PublishStep> steps;
    const std::vector<std::string> files = FilesUnder(tree / "release");
    // One pass over all releases per phase, so no manifest of any release is copied before the
    // last bundle of them all.
    for (int phase = 0; phase <= 2; ++phase) {
        for (const std::string& file : files) {
            // The paths are relative to "release", so their first part is the version.
            const std::string release = fs::path(file).begin()->string();
            const fs::path from = tree / "release" / file;
            if (kept.contains(release) && Phase(fs::path(file).filename().string()) == phase &&
                !SameSizeAndTime(from, to / "release" / file)) {
                steps.push_back({PublishStep::Kind::Copy, "release/" + file});
            }
        }
    }
    for (std::string_view list : kDomainListPaths) {
        // Drops the leading character, because joining a path that starts with "/" would replace
        // the tree's path instead of extending it.
        const std::string path(list.substr(1));
        if (fs::exists(tree / path, ec) && !SameBytes(tree / path, to / path)) {
            steps.push_back({PublishStep::Kind::Copy, path});
        }
    }
    // Comes after every copy, so the record never names files that are still on their way, and
    // before the removals, so no release goes while the old record is in place.
    if (!SameBytes(tree / "v", to / "v")) {
        steps.push_back({PublishStep::Kind::Replace, "v"});
    }
    for (const std::string& release : ReleasesIn(to)) {
        if (!kept.contains(release)) {
            steps.push_back({PublishStep::Kind::Remove, "release/" + release + "/"});
        }
    }
    return steps;
}

void TakeStep(const std::string& root, const std::string& dest, const PublishStep& step) {
    const fs::path target = fs::path(dest) / step.path;
    std::error_code ec;
    if (step.kind == PublishStep::Kind::Remove) {
        // Removing a folder that is already gone is no error, so a step can be taken again after
        // an interrupted publish.
        fs::remove_all(target, ec);
        if (ec) {
            throw std::runtime_error("cannot remove " + target.string() + ": " + ec.message());
        }
        return;
    }
    const fs::path source = fs::path(ServedTree(root)) / step.path;
    fs::create_directories(target.parent_path(), ec);
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + source.string());
    }
    engine::AtomicFile out(target.string());
    std::string buffer(1 << 16, '\0');
    // The last read usually comes up short and ends the loop, but gcount() still gives its bytes:
    // 100000 bytes arrive as 65536 and then 34464.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.Write(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // The loop ends in the same way at the end of the file and on a read error; only bad() tells
    // them apart, and it must be asked before Commit so that a truncated copy is not put in place.
    if (in.bad()) {
        throw std::runtime_error("cannot read " + source.string());
    }
    out.Commit();
    // The time tells the next publish that the file is there already.
    fs::last_write_time(target, fs::last_write_time(source, ec), ec);
}

}  // namespace tavelo::tools
