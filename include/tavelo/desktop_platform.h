#pragma once
/// @file
/// The desktop's implementations of the platform services, ready to use: the folders of the
/// configuration, SQLite settings in the data folder, libcurl for HTTP, the OS resolver and ICMP
/// sockets, and the desktop host in place of the phone's Java side (no JVM; its native SDK is
/// served in-process). An engine that embeds the library on a desktop takes these and replaces
/// what it has of its own in the services it hands the launcher.
#include <memory>
#include <string>

#include "tavelo/export.h"
#include "tavelo/player_services.h"

namespace tavelo {

/// The desktop's platform services as one owner: make it, then hand Services() to a Launcher.
class TAVELO_API DesktopPlatform {
public:
    /// Opens the settings store in `config.paths.data_dir` (which must exist) and starts the HTTP
    /// worker thread. `java` takes the desktop host's place when not null (the app's Java
    /// classes on a JVM); the clipboard is then the platform's own, as a phone's native side
    /// keeps the system's. `config` must outlive the platform. Throws std::runtime_error when a
    /// piece cannot start (the settings file, libcurl).
    explicit DesktopPlatform(const engine::Config& config, engine::java::Bridge* java = nullptr);
    ~DesktopPlatform();
    DesktopPlatform(const DesktopPlatform&) = delete;
    DesktopPlatform& operator=(const DesktopPlatform&) = delete;

    /// The services over these pieces, with `runtime` running the game logic.
    engine::PlayerServices Services(engine::HotUpdateRuntime& runtime) const;
    /// The same on every start on this machine, without revealing the machine's own id.
    static std::string DeviceUniqueIdentifier();

private:
    struct Pieces;
    std::unique_ptr<Pieces> pieces_;
};

}  // namespace tavelo
