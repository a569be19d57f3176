// InstallConfig: the configuration's values put where the system's statics read them.
#include "common/utility.h"
#include "common/values.h"
#include "tavelo/config.h"

namespace tavelo {

void InstallConfig(const engine::Config& config) {
    qx::Values::Reset(config.app.bundle_version, config.app.bundle_version_code);
    qx::Values::strServiceSystem = config.sdk.service_system;
    qx::Utility::SetEncryptKey(config.keys.string_cipher);
}

}  // namespace tavelo
