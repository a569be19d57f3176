#pragma once
// A game's content served on this machine as the servers serve a release, for the commands that
// run a game logic against nothing but loopback (demo, run, test): the signed release of a
// folder of bundles, the development server with its account service on a free loopback port,
// and a launch configuration whose name overrides point every host at it.
//
// Layout of the work folder:
//   signing-key.txt   an Ed25519 key pair, made on the first build
//   content.json      the release now served and the fingerprint of the bundles it was made from
//   server/           the served root: version.json and release/VERSION/android/
//   package/          the content packaged with the app: the bundles of the first release but
//                     the game logic, which always comes from the server
//   data/             the app's persistent data folder, kept between launches
//   CONFIG.toml       the launch's configuration (written by Serve: the port changes)
//   server.log        what the server did
#include <memory>
#include <optional>
#include <string>

#include "common/content_signature.h"
#include "engine/log.h"
#include "tavelo/config.h"
#include "tools/content/demo_content.h"
#include "tools/serve/dev_server.h"

namespace tavelo::app {

class LocalRelease {
public:
    struct Options {
        std::string bundles;     // the content: the game logic and the asset bundles
        std::string assets;      // the text assets; empty: none (the launcher's own texts)
        std::string work;        // the work folder, made when missing
        std::string configName;  // the configuration's file name in the work folder
        // Each content file takes a quarter second to serve, so that a person can watch the
        // progress bar; tiny bundles over loopback would otherwise come in within a few frames.
        bool pace = false;
    };

    // Makes the work folder and its key. Throws CommandError when it cannot.
    explicit LocalRelease(Options options);
    ~LocalRelease();  // stops serving
    LocalRelease(const LocalRelease&) = delete;
    LocalRelease& operator=(const LocalRelease&) = delete;

    // Builds the release of the bundles as they are now and signs its version record: a new
    // release when they changed since the last build, the same again otherwise. Not while a
    // launch reads the server. Throws CommandError(kUsageError) for bundles that make no release.
    tools::DemoContent Build();
    // Serves the release on a free loopback port, writes the launch's configuration and returns
    // the port. Called once, after the first Build. Throws CommandError when it cannot serve.
    int Serve();

    // The launch's configuration file and its contents, once serving.
    const std::string& configFile() const { return configFile_; }
    const engine::Config& config() const { return config_; }
    const std::string& work() const { return options_.work; }

private:
    Options options_;
    ContentSignature::KeyPair key_;
    engine::Config config_;
    std::string configFile_;
    std::optional<engine::LogSinkScope> serverLog_;  // outlives the server, which logs to it
    std::unique_ptr<tools::DevServer> server_;
};

// `path` as an absolute path without "." and ".." steps.
std::string AbsolutePath(const std::string& path);

}  // namespace tavelo::app
