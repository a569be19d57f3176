#pragma once
/// @file
/// The player's folders and file access: the persistent data folder, the packaged content
/// folder (a folder here, or a URL when it lies inside an app package) and the text assets.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tavelo/export.h"

namespace tavelo::engine {

/// The files service: the three folders, and the ways the library reads and writes files.
class TAVELO_API Files {
public:
    /// The folders as given; nothing is made or checked here.
    Files(std::string persistentDataPath, std::string packagePath, std::string assetsPath);

    /// The folder of the app's own files, kept between launches.
    const std::string& persistentDataPath() const { return persistent_; }
    /// The packaged content, a folder or a URL.
    const std::string& packagePath() const { return package_; }
    /// The folder of the text assets.
    const std::string& assetsPath() const { return assets_; }

    /// The text asset `name` ("Config/LocalizeText4" is "Config/LocalizeText4.txt" under the
    /// assets folder) as ReadText gives it, or nothing when there is no such regular file.
    std::optional<std::string> LoadTextAsset(const std::string& name) const;

    /// Whole-file helpers. ReadAll gives nothing when the path is not a readable regular file.
    static std::optional<std::string> ReadAll(const std::string& path);
    /// The file read as UTF-8 text: ReadAll without a leading byte-order mark.
    static std::optional<std::string> ReadText(const std::string& path);
    /// Whether `path` is a regular file (a link to one counts).
    static bool IsRegularFile(const std::string& path);
    /// Makes `folder` with its parents when it is missing, then tries what the app does there:
    /// lists it and makes a file in it (removed at once). Gives why the app cannot keep its files
    /// there ("cannot be written: Permission denied"), or "" when it can. A full disk is no reason:
    /// what does not fit is told by whatever does not fit.
    static std::string FolderProblem(const std::string& folder);
    /// Writes through a temporary file in the same folder and renames it over the target, so a
    /// crash leaves the old file or the new one, never half of one. Throws on failure.
    static void WriteAtomic(const std::string& path, std::string_view bytes);
    /// Renames `from` over `to` (a file written and flushed beside it) and makes the rename
    /// itself durable. Throws on failure; `to` is then untouched.
    static void Replace(const std::string& from, const std::string& to);
    /// The same rename without waiting for the folder to reach the disk, for many files in a
    /// row: a crash may then leave the old file, never half of one, and the next durable write
    /// in the folder (WriteAtomic, Replace) makes the renames before it durable as well.
    static void Rename(const std::string& from, const std::string& to);

private:
    std::string persistent_;
    std::string package_;
    std::string assets_;
};

/// A file written in pieces that appears under its name only once committed. Until Commit the
/// bytes live in a temporary file beside the target; destroying an uncommitted file removes it.
class TAVELO_API AtomicFile {
public:
    explicit AtomicFile(std::string target);  ///< throws when the temporary file cannot be made
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(std::string_view bytes);  ///< throws on a write error
    /// Flushes to disk and renames over the target. Throws on failure (the target is untouched).
    void Commit();
    /// Removes the temporary file; the target is untouched.
    void Discard();
    /// Where the bytes live until Commit.
    const std::string& temporaryPath() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

/// A file written in place under its own name, appended to piece by piece: the bytes of a
/// download so far, which count only once the download says they are whole.
class TAVELO_API AppendFile {
public:
    /// Opens `path`, made when missing, to append to what it holds. Throws when it cannot.
    explicit AppendFile(std::string path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    std::int64_t Size() const;           ///< the bytes it holds
    void Write(std::string_view bytes);  ///< throws on a write error
    void Truncate();                     ///< empties the file; throws on failure
    void Sync();                         ///< flushes it to disk; throws on failure

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::AppendFile;
using engine::AtomicFile;
using engine::Files;
}  // namespace tavelo
