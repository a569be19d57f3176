#pragma once
// What `tavelo demo` serves and runs against: its signing key, the signed release of the demo
// sources with the app's package made from it, and the configuration that points every demo
// host at the local server.
#include <string>

#include "common/content_signature.h"
#include "tavelo/config.h"

namespace tavelo::tools {

// Every verification code of the demo's account service: the demo's game logic registers with
// it, as a player would type the code that came by text message.
inline constexpr const char* kDemoVerificationCode = "246810";

// The demo's key pair in the key file at `path`, made there on the first run so that the
// release and the configuration agree across runs. Throws std::runtime_error for a key file
// that does not read as one.
ContentSignature::KeyPair DemoSigningKey(const std::string& path);

struct DemoContent {
    std::string version;        // the release served
    std::string packageFolder;  // the app's packaged content
    std::size_t served = 0;     // bundles of the release
    std::size_t packaged = 0;   // of them in the package
};

// Writes the release of the bundles in `bundles` that the server offers under `work`/server,
// and the app's package under `work`/package, both signed with `key`. The release's number is
// at first one past the app's own content version (`config.app`), so that the launcher compares
// manifests; it moves on whenever the sources changed since the last run (`work`/content.json
// remembers them), so that an edited bundle reaches the app on the next run, and only that
// bundle is downloaded: the others keep their digests. Building is repeatable (same bytes, same
// signature), so an unchanged release is simply written again. The package is made once, from
// the first release, as the app was installed once; its bundles carry that release's number,
// so the launcher copies them instead of downloading them. It holds all but the game logic
// (the game assembly, its list of metadata images and those images), which comes over the air;
// content of nothing but those has an empty package. Throws std::invalid_argument for sources that
// make no release.
DemoContent BuildDemoContent(const engine::Config& config, const std::string& work,
                             const std::string& bundles, const ContentSignature::KeyPair& key);

// The demo's configuration: data under `work`, the given assets, reserved ".test" names for
// every host, and releases signed with `publicKey`.
engine::Config DemoConfig(const std::string& work, const std::string& assets,
                          const std::string& publicKey);

// Every host that the launcher may reach goes to the local server on `port`, one line per
// domain for all of its services; the switch and probe hosts are only looked up (and echoed),
// so they get the loopback address itself.
void PointDemoHostsAt(engine::Config& config, int port);

}  // namespace tavelo::tools
