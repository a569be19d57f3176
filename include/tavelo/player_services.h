#pragma once
/// @file
/// The platform services: what the library's player reaches outside itself, which an embedding
/// engine implements over its own player, network, storage and Java side (the library ships
/// the desktop's implementations, see tavelo/desktop_platform.h).
#include "tavelo/clipboard.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/hot_update_runtime.h"
#include "tavelo/http_client.h"
#include "tavelo/icmp_echo.h"
#include "tavelo/java_bridge.h"
#include "tavelo/resolver.h"
#include "tavelo/settings_store.h"

namespace tavelo::engine {

/// Not owned; each must outlive the player. A service left null is unavailable and reaching it
/// throws. The player calls them on the thread that runs its frames, except where an interface
/// says otherwise (an HTTP request completes on the client's own thread).
struct PlayerServices {
    const Config* config = nullptr;       ///< the configuration, read only
    Files* files = nullptr;               ///< the folders and file access
    SettingsStore* settings = nullptr;    ///< the persistent settings
    HttpClient* http = nullptr;           ///< HTTP transfers
    Resolver* resolver = nullptr;         ///< name resolution
    IcmpEcho* icmp = nullptr;             ///< ICMP echo, for the domains' probes
    java::Bridge* java = nullptr;         ///< the phone's Java side (or the desktop's host)
    HotUpdateRuntime* runtime = nullptr;  ///< the runtime of the game logic
    Clipboard* clipboard = nullptr;       ///< the system clipboard
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::PlayerServices;
}  // namespace tavelo
