#include "support/launcher_harness.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "launcher/launcher_scene.h"

namespace tavelo::testing {
namespace {

std::string Write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

}  // namespace

std::string LauncherHarness::WriteData(const std::string& relative, std::string_view bytes) {
    return Write(std::filesystem::path(test_.files().persistentDataPath()) / relative, bytes);
}

std::string LauncherHarness::WriteAsset(const std::string& relative, std::string_view bytes) {
    return Write(std::filesystem::path(test_.files().assetsPath()) / relative, bytes);
}

OpenMovie& LauncherHarness::Build() {
    if (movie_ != nullptr) {
        throw std::logic_error("the launcher scene is built already");
    }
    movie_ = &BuildLauncherScene(test_.player());
    return *movie_;
}

OpenMovie& LauncherHarness::movie() {
    if (movie_ == nullptr) {
        throw std::logic_error("build the launcher scene first");
    }
    return *movie_;
}

}  // namespace tavelo::testing
