#pragma once
// Which files of a few folders changed since the last look: what `tavelo run --watch` reloads
// on. It compares each file's size and modification time from one look to the next, which needs
// nothing of the system beyond reading the folders, sees every editor's way of saving (in
// place, or a new file renamed over the old one) and costs one look at each file's metadata.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavelo::app {

class FolderWatch {
public:
    // Watches every file under `folders`, recursively; a folder that does not exist (yet) is
    // watched for files appearing in it. Takes the first look.
    explicit FolderWatch(std::vector<std::string> folders);

    // The files added, removed or changed since the last look, sorted, each as its path.
    std::vector<std::string> Changes();

private:
    struct Stamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const Stamp&) const = default;
    };
    std::map<std::string, Stamp> Look() const;

    std::vector<std::string> folders_;
    std::map<std::string, Stamp> last_;
};

}  // namespace tavelo::app
