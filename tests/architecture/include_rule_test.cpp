// The one-way rule of the layers, checked over every include of the library, the tools and the
// command: no include points up a layer, and the front door includes only itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;

// What each layer may include besides itself. A layer is a folder of src/ (platform/desktop and
// platform/jni each on their own), tools, or the front door's headers by the layer they belong to.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"engine", {}},
    {"common", {"engine"}},
    {"device", {"engine", "common"}},
    {"domains", {"engine", "common", "device"}},
    {"requestkit", {"engine"}},
    {"sdk", {"engine", "common", "device", "domains", "requestkit"}},
    // Only the facade's header, for what the launcher's Parts take from the SDK.
    {"launcher", {"engine", "common", "device", "domains", "sdk/nuva.h"}},
    {"platform/jni", {"engine"}},
    // The desktop's stand-ins for the phone's native side answer the SDK's and the device
    // bridges' messages, as the app's native classes do.
    {"platform/desktop", {"engine", "common", "device", "requestkit", "sdk"}},
    {"embed", {"engine", "common", "device", "domains", "requestkit", "sdk", "launcher"}},
    {"tools", {"engine", "common", "device", "domains", "requestkit", "sdk", "launcher", "embed"}},
    {"app",
     {"engine", "common", "device", "domains", "requestkit", "sdk", "launcher", "embed",
      "platform/desktop", "platform/jni", "tools"}},
};

// The layer of each front-door header: the platform's interfaces are the engine's.
const std::map<std::string, std::string> kFrontDoor = {
    {"clipboard.h", "engine"},
    {"config.h", "engine"},
    {"exit_status.h", "engine"},
    {"files.h", "engine"},
    {"hot_update_runtime.h", "engine"},
    {"http_client.h", "engine"},
    {"icmp_echo.h", "engine"},
    {"java_bridge.h", "engine"},
    {"lua_api_doc.h", "engine"},
    {"lua_runtime.h", "engine"},
    {"player_services.h", "engine"},
    {"resolver.h", "engine"},
    {"settings_store.h", "engine"},
    {"game_api.h", "embed"},
    {"launcher.h", "embed"},
    {"desktop_platform.h", "platform/desktop"},
};

// The layer of an include path ("sdk/nuva.h", "tavelo/launcher.h"); "" for one that is not
// ours (a library's header) and "?" for one of ours that has no layer (a test folder).
std::string LayerOf(const std::string& include) {
    const auto slash = include.find('/');
    if (slash == std::string::npos) {
        return "";
    }
    const std::string first = include.substr(0, slash);
    if (first == "tavelo") {
        const auto it = kFrontDoor.find(include.substr(slash + 1));
        return it == kFrontDoor.end() ? "?" : it->second;
    }
    if (first == "platform") {
        return include.substr(0, include.find('/', slash + 1));
    }
    if (kAllowed.contains(first)) {
        return first;
    }
    return first == "support" ? "?" : "";
}

bool Allowed(const std::string& from, const std::string& include) {
    const std::string to = LayerOf(include);
    if (to.empty()) {
        return true;
    }
    if (to == "?") {
        return false;
    }
    const auto& allowed = kAllowed.at(from);
    return to == from || allowed.contains(to) || allowed.contains(include);
}

TEST(IncludeRule, TheTableAllowsDownwardArrowsAndRefusesUpwardOnes) {
    struct Case {
        const char* from;
        const char* include;
        bool allowed;
    };
    const Case cases[] = {
        {"sdk", "requestkit/app_config.h", true},
        {"requestkit", "sdk/sdk_const_value.h", false},
        {"launcher", "sdk/nuva.h", true},
        {"launcher", "sdk/sdk_const_value.h", false},
        {"engine", "tavelo/http_client.h", true},
        {"engine", "tavelo/launcher.h", false},
        {"engine", "platform/desktop/curl_http_client.h", false},
        {"embed", "platform/desktop/desktop_bridge.h", false},
        {"app", "platform/desktop/desktop_bridge.h", true},
        {"domains", "launcher/open_movie.h", false},
        {"sdk", "support/fakes.h", false},
        {"tools", "app/command.h", false},
        {"common", "nlohmann/json.hpp", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allowed(c.from, c.include), c.allowed) << c.from << " -> " << c.include;
    }
}

// Every quoted include of `file`, with its line number.
std::vector<std::pair<int, std::string>> Includes(const fs::path& file) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::pair<int, std::string>> found;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, kInclude)) {
            found.emplace_back(number, match[1]);
        }
    }
    return found;
}

TEST(IncludeRule, NoIncludeOfTheLibraryToolsOrCommandPointsUpALayer) {
    const fs::path root = TAVELO_SOURCE_DIR;
    std::vector<std::string> upward;
    std::size_t files = 0;
    auto check = [&](const fs::path& file, const std::string& from) {
        ++files;
        for (const auto& [line, include] : Includes(file)) {
            const bool ok = from == "front door"
                                ? include.starts_with("tavelo/") && LayerOf(include) != "?"
                                : Allowed(from, include);
            if (!ok) {
                upward.push_back(fs::relative(file, root).string() + ":" + std::to_string(line) +
                                 " (" + from + ") includes " + include);
            }
        }
    };
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const fs::path relative = fs::relative(entry.path(), root / "src");
        std::string from = relative.begin()->string();
        if (from == "platform") {
            from += "/" + std::next(relative.begin())->string();
        }
        ASSERT_TRUE(kAllowed.contains(from)) << "a folder the table does not know: src/" << from;
        check(entry.path(), from);
    }
    for (const auto& entry : fs::directory_iterator(root / "tools")) {
        check(entry.path(), "tools");
    }
    for (const auto& entry : fs::directory_iterator(root / "include" / "tavelo")) {
        EXPECT_TRUE(kFrontDoor.contains(entry.path().filename().string()))
            << "a front-door header without a layer: " << entry.path().filename();
        check(entry.path(), "front door");
    }
    EXPECT_GT(files, 100u) << "the source tree was not found at " << root;
    EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}

}  // namespace
}  // namespace tavelo::testing
