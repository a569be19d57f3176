#pragma once
// ContentFolder: the layout of a folder of content bundles, as the installed content in the
// "Bundles" folder of the persistent data folder has it. A bundle is its name followed by
// ".bundle"; beside the bundles lie the manifest "assetinfo.bundle" and its signature
// "assetinfo.bundle.sig", and the downloads under way, each beside the bundle it is for. Every
// path of the launcher's content is asked of this one place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo {

class ContentFolder {
public:
    // The names of the manifest and its signature, which a content root on a server has too.
    static constexpr const char* kManifestName = "assetinfo.bundle";
    static constexpr const char* kSignatureName = "assetinfo.bundle.sig";
    // The mark of a settled folder: no write into it is under way or was cut off.
    static constexpr const char* kSettledName = "settled";

    // The folder at `path`, without a final "/".
    explicit ContentFolder(std::string path) : path_(std::move(path)) {}
    // The installed content: "Bundles" in the persistent data folder `dataPath`.
    static ContentFolder Installed(const std::string& dataPath) {
        return ContentFolder(dataPath + "/Bundles");
    }

    const std::string& path() const { return path_; }
    std::string Bundle(std::string_view name) const;
    std::string Manifest() const;
    std::string Signature() const;
    // Where a whole download of bundle `name` arrives and waits until its content is checked;
    // one that broke off stays there with its validators, to be resumed.
    std::string Staging(std::string_view name) const;
    // Where the patch for bundle `name` arrives; it too is resumed from what it kept.
    std::string PatchStaging(std::string_view name) const;

    // Creates the folder when it is missing; a folder that cannot be made shows when a file in
    // it cannot be written.
    void Create() const;
    // The bytes free for the app in the folder's file system; nothing when that cannot be told.
    std::optional<std::uintmax_t> FreeBytes() const;
    // Whether the folder's file system is known to have less than `needed` bytes free: after a
    // write that failed, the sign that the disk is full.
    bool OutOfRoom(std::uintmax_t needed) const;
    // Whether the folder is settled: every write into it since it was marked finished or was
    // cleared away, so that it holds nothing half-written and needs no look at its files.
    bool Settled() const;
    // Before the first write of a launch into the folder: the mark goes, durably, so that a
    // write cut off from here on is looked for by the next launch.
    void Unsettle() const;
    // Removes the files of writes that never finished, in one pass over the folder, unless it is
    // settled: a bundle or manifest written only in part, a download not yet checked, or one
    // that broke off. None of them stands under a bundle's name, so removing them only frees
    // their space. A broken-off download with its validators beside it stays, for the next
    // download of its bundle to go on from; either file without the other cannot be resumed
    // and goes. Gives the downloads it kept.
    std::vector<std::string> RemoveInterruptedWrites() const;
    // Once the content is complete: the downloads kept to be resumed are of nothing it needs
    // any more and go, and the folder is marked settled.
    void Settle(const std::vector<std::string>& kept) const;

private:
    std::string path_;
};

}  // namespace tavelo
