// QX.Utility: the path and file helpers.
#include <algorithm>
#include <filesystem>

#include "common/utility.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Lets a search result be used directly as a position or length: npos becomes an exception instead
// of reaching substr.
std::string::size_type Require(std::string::size_type index, const char* what) {
    if (index == std::string::npos) {
        throw std::invalid_argument(what);
    }
    return index;
}

std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

// Keeps the path from the first occurrence of name and drops the file name with the separator
// before it: "a/Res/ui/x.png" with "Res" and "x.png" gives "Res/ui". Only the length of fileName
// is used; its text is not compared.
std::string Utility::GetRelativePath(const std::string& path, const std::string& name,
                                     const std::string& fileName) {
    std::string rest = path.substr(
        Require(path.find(name), "GetRelativePath: the name does not occur in the path"));
    std::size_t cut = fileName.size() + 1;
    if (cut > rest.size()) {
        throw std::invalid_argument("GetRelativePath: the path is shorter than the file name");
    }
    rest.resize(rest.size() - cut);
    return Slashed(std::move(rest));
}

std::string Utility::GetRelativePath(const std::string& path, const std::string& filterName) {
    // The extra 1 skips the separator after the filter name: in "a/Res/ui/x.png" with "Res" the
    // start is 2 + 3 + 1 = 6, leaving "ui/x.png". A path ending in that separator gives an empty
    // string.
    std::size_t start = Require(path.find(filterName),
                                "GetRelativePath: the filter name does not occur in the path") +
                        filterName.size() + 1;
    if (start > path.size()) {
        throw std::invalid_argument("GetRelativePath: nothing follows the filter name");
    }
    return Slashed(path.substr(start));
}

// Returns the folder without its final slash, or an empty string if there is none. Backslashes are
// not seen as separators here.
std::string Utility::GetRelativePath(const std::string& path) {
    std::size_t last = path.rfind('/');
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

std::string Utility::GetNameExplictExt(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string piece = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cuts at the first dot, not the last: "ui/x.prefab.meta" gives "x".
    return piece.substr(
        0, Require(piece.find('.'), "GetNameExplictExt: the file name has no extension"));
}

// Cuts at the first place ext occurs, even in the middle of the name; an empty ext matches at 0
// and gives an empty string.
std::string Utility::GetFileName(const std::string& name, const std::string& ext) {
    return name.substr(
        0, Require(name.find(ext), "GetFileName: the extension does not occur in the name"));
}

bool Utility::IsExistsDir(const std::string& dir) {
    // With an error code, a failed lookup reads as false instead of throwing.
    std::error_code ec;
    return fs::is_directory(dir, ec);
}

// False means the directory was already there. Missing parents are created too, and a failure
// throws.
bool Utility::CreateSpecDir(const std::string& dir) {
    if (IsExistsDir(dir)) {
        return false;
    }
    fs::create_directories(dir);
    return true;
}

// Any entry that is not a directory counts as a file.
bool Utility::IsExistsFile(const std::string& dir) {
    std::error_code ec;
    // Links are followed, so one whose target is gone counts as not existing.
    auto status = fs::status(dir, ec);
    return fs::exists(status) && !fs::is_directory(status);
}

bool Utility::DeleteSpecFile(const std::string& dir) {
    if (!IsExistsFile(dir)) {
        return false;
    }
    fs::remove(dir);
    return true;
}

std::int64_t Utility::GetFileSize(const std::string& path) {
    return static_cast<std::int64_t>(fs::file_size(path));
}

std::string Utility::ReSetStrContent(std::string str, char chr1, char chr2) {
    std::replace(str.begin(), str.end(), chr1, chr2);
    return str;
}

}  // namespace qx
