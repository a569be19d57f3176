#pragma once
// A player for unit tests: fake clock, in-memory settings, recording Java bridge, a temporary
// persistent folder, and helpers to step frames. Fakes of HTTP, resolver and ICMP are passed in.
#include <filesystem>
#include <memory>
#include <string>

#include "engine/player.h"
#include "support/fake_clock.h"
#include "support/recording_bridge.h"
#include "support/temp_dir.h"
#include "tavelo/clipboard.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/settings_store.h"

namespace tavelo::testing {

struct TestPlayerOptions {
    engine::HttpClient* http = nullptr;
    engine::Resolver* resolver = nullptr;
    engine::IcmpEcho* icmp = nullptr;
    engine::HotUpdateRuntime* runtime = nullptr;
    engine::java::Bridge* java = nullptr;    // in place of the recording bridge
    engine::Clipboard* clipboard = nullptr;  // in place of a memory clipboard of its own
    bool android = true;
};

class FakeHttpClient;

class TestPlayer {
public:
    explicit TestPlayer(TestPlayerOptions options = {});

    engine::Player& player() { return *player_; }
    testing::FakeClock& clock() { return clock_; }
    engine::MemorySettingsStore& settings() { return settings_; }
    // The recording bridge, which the player uses unless another bridge was passed in.
    testing::RecordingBridge& java() { return java_; }
    // The player's clipboard.
    engine::Clipboard& clipboard() { return player_->clipboard(); }
    engine::Config& config() { return config_; }
    engine::Files& files() { return files_; }
    const std::string& root() const { return dir_.path(); }
    const std::string& dataDir() const { return files_.persistentDataPath(); }
    // A path under the persistent data folder.
    std::string Path(const std::string& relative) const { return dataDir() + "/" + relative; }

    // Ends the player as a host does once the app has quit: its objects hear of the quit, then
    // go. The services stay, so that a test can read what reached them; nothing else of the
    // player may be used after this.
    void End() { player_.reset(); }
    // Ends the player and makes a new one on the same services, as the app's next start. With
    // `killed`, the end is a killed process's: nothing that the player's objects store as they
    // hear of the quit reaches the settings store.
    void Restart(bool killed);

    // Advances the fake clock by `dt` and runs one frame of that length.
    void Step(double dt = 1.0 / 60);
    // Steps until the predicate holds; false when it still fails after `maxFrames`.
    template <typename Predicate>
    bool StepUntil(Predicate done, int maxFrames = 10'000, double dt = 1.0 / 60) {
        for (int i = 0; i < maxFrames; ++i) {
            if (done()) {
                return true;
            }
            Step(dt);
        }
        return done();
    }

private:
    TempDir dir_;
    testing::FakeClock clock_;
    engine::Config config_;
    engine::Files files_;
    engine::MemorySettingsStore settings_;
    testing::RecordingBridge java_;
    engine::MemoryClipboard clipboard_;
    FakeHttpClient* http_ = nullptr;  // ticked every frame when the player uses a fake
    engine::PlayerServices services_;
    std::unique_ptr<engine::Player> player_;
};

}  // namespace tavelo::testing
