/*
 * Wires a player to fake and in-memory services and drives it frame by frame on a fake clock. The
 * constructor gathers the service pointers once and keeps them, so that Restart can build the next
 * player on the same ones. Step moves the clock, then HTTP, then the player.
 */
#include "support/test_player.h"

#include "support/fakes.h"

namespace tavelo::testing {

TestPlayer::TestPlayer(TestPlayerOptions options)
    : files_(dir_.path() + "/data", dir_.path() + "/package", dir_.path() + "/assets"),
      java_(options.android) {
    std::filesystem::create_directories(files_.persistentDataPath());
    config_.paths.data_dir = files_.persistentDataPath();
    config_.paths.package_dir = files_.packagePath();
    config_.paths.assets_dir = files_.assetsPath();
    engine::PlayerServices services;
    services.config = &config_;
    services.files = &files_;
    services.settings = &settings_;
    services.http = options.http;
    services.resolver = options.resolver;
    services.icmp = options.icmp;
    services.java = options.java != nullptr ? options.java : &java_;
    services.runtime = options.runtime;
    services.clipboard = options.clipboard != nullptr ? options.clipboard : &clipboard_;
    // Null when no client was given or it is not the fake; Step then skips the tick.
    http_ = dynamic_cast<FakeHttpClient*>(options.http);
    services_ = services;
    player_ = std::make_unique<engine::Player>(services);
}

void TestPlayer::Restart(bool killed) {
    // The snapshot precedes the player's end, because a kill must undo what its objects store
    // while quitting.
    const auto stored = settings_.All();
    player_.reset();
    if (killed) {
        settings_.Clear();
        for (const auto& [key, value] : stored) {
            if (const int* number = std::get_if<int>(&value)) {
                settings_.SetInt(key, *number);
            } else {
                settings_.SetString(key, std::get<std::string>(value));
            }
        }
    }
    player_ = std::make_unique<engine::Player>(services_);
}

void TestPlayer::Step(double dt) {
    clock_.AdvanceSeconds(dt);
    if (http_ != nullptr) {
        http_->Tick();
    }
    player_->RunFrame(dt);
}

}  // namespace tavelo::testing
