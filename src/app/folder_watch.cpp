// FolderWatch: the files of a few folders, looked at again and compared.
#include "app/folder_watch.h"

#include <algorithm>

namespace tavelo::app {

namespace fs = std::filesystem;

FolderWatch::FolderWatch(std::vector<std::string> folders)
    : folders_(std::move(folders)), last_(Look()) {}

std::map<std::string, FolderWatch::Stamp> FolderWatch::Look() const {
    std::map<std::string, Stamp> files;
    for (const std::string& folder : folders_) {
        std::error_code ec;
        // A file that goes while the folder is read is simply not in this look.
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code statError;
            if (!it->is_regular_file(statError)) {
                continue;
            }
            Stamp stamp{it->file_size(statError), it->last_write_time(statError)};
            if (!statError) {
                files[it->path().string()] = stamp;
            }
        }
    }
    return files;
}

std::vector<std::string> FolderWatch::Changes() {
    std::map<std::string, Stamp> now = Look();
    std::vector<std::string> changed;
    for (const auto& [path, stamp] : now) {
        auto before = last_.find(path);
        if (before == last_.end() || !(before->second == stamp)) {
            changed.push_back(path);
        }
    }
    for (const auto& [path, stamp] : last_) {
        if (!now.contains(path)) {
            changed.push_back(path);
        }
    }
    std::sort(changed.begin(), changed.end());
    last_ = std::move(now);
    return changed;
}

}  // namespace tavelo::app
