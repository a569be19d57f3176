// BindGameApi: the module `tavelo` above the engine, one binding function per subsystem
// (game_api_<concern>.cpp), and tavelo.value.
#include "embed/game_api.h"

#include <stdexcept>
#include <string>

#include "common/values.h"
#include "domains/domain_name_mgr.h"
#include "embed/game_api_internal.h"
#include "engine/player.h"
#include "engine/scene_object.h"
#include "launcher/open_movie.h"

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

// The launcher's controller, while its scene lives.
void ConfirmRelease() {
    engine::SceneObject* root = engine::Player::Current().Find("OpenMovie");
    if (OpenMovie* movie = root != nullptr ? root->GetComponent<OpenMovie>() : nullptr) {
        movie->ConfirmRelease();
    }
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
    engine::LuaClass<>(runtime, "Launcher", "The launcher that started the game logic")
        .Operation("ConfirmRelease", ConfirmRelease,
                   "Says that the game started well: a new release on trial is kept, and the "
                   "last good one that was kept for it goes. Call it once the game is usable "
                   "(after the login screen shows, say); without it the release is confirmed "
                   "once the game has run content.trial_seconds");
}

}  // namespace tavelo
