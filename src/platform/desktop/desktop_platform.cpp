// DesktopPlatform: the desktop's implementations of the platform services, made together.
#include "tavelo/desktop_platform.h"

#include "platform/desktop/curl_http_client.h"
#include "platform/desktop/device_identifier.h"
#include "platform/desktop/socket_icmp_echo.h"
#include "platform/desktop/sqlite_settings_store.h"
#include "platform/desktop/system_resolver.h"
#include "platform/standins/desktop_bridge.h"
#include "platform/standins/desktop_native_sdk.h"

namespace tavelo {

// In the order they depend on each other: the ICMP echo resolves through the resolver.
struct DesktopPlatform::Pieces {
    explicit Pieces(const engine::Config& c)
        : config(c),
          files(c.paths.data_dir, c.paths.package_dir, c.paths.assets_dir),
          settings(c.paths.data_dir + "/" + engine::SqliteSettingsStore::kFileName),
          http(c.resolve, c.content.max_body_kib),
          resolver(c.resolve),
          icmp(resolver) {}

    const engine::Config& config;
    engine::Files files;
    engine::SqliteSettingsStore settings;
    engine::CurlHttpClient http;
    engine::SystemResolver resolver;
    engine::SocketIcmpEcho icmp;
    std::unique_ptr<engine::java::DesktopBridge> desktop;  // when no other bridge was given
    engine::java::Bridge* java = nullptr;
    engine::MemoryClipboard clipboard;  // beside another bridge
};

DesktopPlatform::DesktopPlatform(const engine::Config& config, engine::java::Bridge* java)
    : pieces_(std::make_unique<Pieces>(config)) {
    if (java == nullptr) {
        pieces_->desktop = std::make_unique<engine::java::DesktopBridge>();
        DesktopNativeSdk::Install(*pieces_->desktop);
        java = pieces_->desktop.get();
    }
    pieces_->java = java;
}

DesktopPlatform::~DesktopPlatform() = default;

engine::PlayerServices DesktopPlatform::Services(engine::HotUpdateRuntime& runtime) const {
    Pieces& p = *pieces_;
    engine::PlayerServices services;
    services.config = &p.config;
    services.files = &p.files;
    services.settings = &p.settings;
    services.http = &p.http;
    services.resolver = &p.resolver;
    services.icmp = &p.icmp;
    services.java = p.java;
    services.runtime = &runtime;
    // A desktop host's native tools share the engine's clipboard.
    services.clipboard = p.desktop ? &p.desktop->clipboard() : &p.clipboard;
    return services;
}

std::string DesktopPlatform::DeviceUniqueIdentifier() { return engine::DesktopDeviceIdentifier(); }

}  // namespace tavelo
