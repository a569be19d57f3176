// BindGameApi: the module `tavelo` above the engine, one binding function per subsystem
// (game_api_<concern>.cpp), and tavelo.value.
#include "embed/game_api.h"

#include <stdexcept>
#include <string>

#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "embed/game_api_internal.h"

namespace tavelo {
namespace {

using qx::Values;

// tavelo.value(name): the app values that the game logic may read as texts.
std::string AppValue(const std::string& name) {
    if (name == "BundleVersion") {
        return Values::BundleVersion;
    }
    if (name == "BundleVersionCode") {
        return std::to_string(Values::BundleVersionCode);
    }
    if (name == "PlatformName") {
        return Values::PlatformName();
    }
    if (name == "apkUrl") {
        return Values::apkUrl;
    }
    if (name == "DomainName" && DomainNameMgr::Instance() != nullptr) {
        return DomainNameMgr::Instance()->GetDomainName();
    }
    throw std::invalid_argument("no app value named " + name);
}

}  // namespace

void BindGameApi(engine::LuaRuntime& runtime) {
    runtime.AddBinding("value",
                       "An app value as text: BundleVersion, BundleVersionCode, PlatformName, "
                       "apkUrl or DomainName",
                       AppValue, "name");
    game_api::BindSdk(runtime);
    game_api::BindDomains(runtime);
    game_api::BindDevice(runtime);
    game_api::BindCommon(runtime);
}

}  // namespace tavelo
