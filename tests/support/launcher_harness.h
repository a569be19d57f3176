#pragma once
// The launcher scene on a test player in a temporary folder: write the files the launcher
// reads, build the scene (the controller's creation steps run then), and step frames until a
// condition holds.
#include <string>
#include <string_view>

#include "launcher/open_movie.h"
#include "support/test_player.h"

namespace tavelo::testing {

class LauncherHarness {
public:
    explicit LauncherHarness(TestPlayerOptions options = {}) : test_(options) {}

    TestPlayer& test() { return test_; }
    engine::Player& player() { return test_.player(); }

    // Writes `bytes` to `relative` under the persistent data folder or the assets folder,
    // creating the folders on the way; returns the full path.
    std::string WriteData(const std::string& relative, std::string_view bytes);
    std::string WriteAsset(const std::string& relative, std::string_view bytes);

    OpenMovie& Build();
    OpenMovie& movie();

    // Steps frames until `done` holds; false when it still fails after `maxFrames`.
    template <typename Predicate>
    bool StepUntil(Predicate done, int maxFrames = 10'000) {
        return test_.StepUntil(done, maxFrames);
    }

private:
    TestPlayer test_;
    OpenMovie* movie_ = nullptr;
};

}  // namespace tavelo::testing
