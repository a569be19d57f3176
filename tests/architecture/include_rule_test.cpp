// The one-way rule of the layers, as the build enforces it: the include check that runs before
// each layer compiles (cmake/CheckIncludes.cmake over the table of cmake/Layers.cmake) takes
// downward includes and refuses upward ones, naming the file and the include.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tavelo::testing {
namespace {

// Runs the check of `layer` over one file holding `include`, placed where a file of that layer
// (or a front-door header, for `front_door`) lives.
ProcessResult Check(const std::string& layer, const std::string& include, bool front_door) {
    TempDir root;
    const std::string folder = front_door         ? "include/tavelo"
                               : layer == "tools" ? "tools"
                                                  : "src/" + layer;
    const std::string file = root.Write(folder + "/probe.h", "#include \"" + include + "\"\n");
    return Run(TAVELO_CMAKE, {"-DLAYER=" + layer, "-DROOT=" + root.path(), "-DFILES=" + file, "-P",
                              std::string(TAVELO_SOURCE_DIR) + "/cmake/CheckIncludes.cmake"});
}

TEST(IncludeRule, TheBuildTakesDownwardIncludesAndRefusesUpwardOnes) {
    struct Case {
        const char* layer;
        const char* include;
        bool allowed;
        bool front_door = false;
    };
    const Case cases[] = {
        {"sdk", "requestkit/app_config.h", true},
        {"requestkit", "sdk/sdk_const_value.h", false},
        {"launcher", "sdk/nuva.h", true},
        {"launcher", "sdk/sdk_const_value.h", false},
        {"engine", "tavelo/http_client.h", true},
        {"engine", "tavelo/launcher.h", false},
        {"engine", "tavelo/no_such_header.h", false},
        {"engine", "platform/desktop/curl_http_client.h", false},
        {"embed", "platform/standins/desktop_bridge.h", false},
        {"app", "platform/standins/desktop_bridge.h", true},
        // The desktop's services see only the engine; the stand-ins answer the SDK.
        {"platform/desktop", "sdk/nuva.h", false},
        {"platform/desktop", "platform/standins/desktop_native_sdk.h", true},
        {"platform/standins", "sdk/nuva.h", true},
        {"platform/standins", "platform/desktop/curl_http_client.h", false},
        {"domains", "launcher/open_movie.h", false},
        {"sdk", "support/fakes.h", false},
        {"tools", "app/command.h", false},
        {"tools", "launcher/open_movie.h", true},
        {"common", "nlohmann/json.hpp", true},
        // The front door shows only itself, and its headers keep their layers' order.
        {"engine", "tavelo/files.h", true, true},
        {"engine", "engine/log.h", false, true},
        {"engine", "tavelo/launcher.h", false, true},
        {"embed", "tavelo/exit_status.h", true, true},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Check(c.layer, c.include, c.front_door);
        EXPECT_EQ(result.status == 0, c.allowed)
            << c.layer << (c.front_door ? " (front door)" : "") << " -> " << c.include << "\n"
            << result.err;
        if (!c.allowed) {
            EXPECT_NE(result.err.find(std::string("probe.h includes ") + c.include),
                      std::string::npos)
                << result.err;
        }
    }
}

}  // namespace
}  // namespace tavelo::testing
