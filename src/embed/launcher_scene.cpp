#include "embed/launcher_scene.h"

#include <string>

#include "common/ostrel_debug.h"
#include "domains/domain_name_mgr.h"
#include "engine/ui.h"
#include "sdk/nuva.h"

namespace tavelo {
namespace {

// Makes a child object of `parent` that carries the one widget, and returns the widget rather than
// the object, since the references point at widgets.
template <typename Widget>
Widget* AddWidget(engine::Player& player, const std::string& name, engine::SceneObject& parent) {
    return &player.CreateObject(name, &parent).AddComponent<Widget>();
}

}  // namespace

OpenMovie& BuildLauncherScene(engine::Player& player) {
    using engine::UILabel;
    engine::SceneObject& domains = player.CreateObject("DomainNameMgr");
    domains.DontDestroyOnLoad();
    domains.AddComponent<DomainNameMgr>();

    // The SDK facade, which the native side addresses by its object's name; the game logic
    // uses it for the whole run.
    engine::SceneObject& sdk = player.CreateObject(qx::sdk::NUVA::SceneObjectName);
    sdk.DontDestroyOnLoad();
    sdk.AddComponent<qx::sdk::NUVA>();

    // The debug panel that Utility.Print writes to, kept for the game, whose debugging it
    // serves; a desktop shows its lines on the terminal.
    engine::SceneObject& debug = player.CreateObject("OstrelDebug");
    debug.DontDestroyOnLoad();
    auto& panelLabel = debug.AddComponent<engine::UILabel>();
    debug.AddComponent<OstrelDebug>().log = &panelLabel;

    engine::SceneObject& root = player.CreateObject("OpenMovie");
    OpenMovieReferences refs;
    refs.txLogo = AddWidget<engine::UITexture>(player, "Logo", root);
    refs.goChinese = &player.CreateObject("Chinese", &root);
    refs.goEnglish = &player.CreateObject("English", &root);

    engine::SceneObject& loading = player.CreateObject("Loading", &root);
    refs.goLoading = &loading;
    refs.sdLoading = AddWidget<engine::UISlider>(player, "LoadingBar", loading);
    refs.lbLoading = AddWidget<UILabel>(player, "LoadingPercent", loading);
    refs.lbLoadingTips = AddWidget<UILabel>(player, "LoadingTips", loading);

    engine::SceneObject& box = player.CreateObject("MessageBox", &root);
    refs.goMessageBox = &box;
    refs.lbTitle = AddWidget<UILabel>(player, "Title", box);
    refs.lbContent = AddWidget<UILabel>(player, "Content", box);
    engine::SceneObject& full = player.CreateObject("Full", &box);
    refs.goFull = &full;
    refs.lbConfirm = AddWidget<UILabel>(player, "Confirm", full);
    refs.lbCancel = AddWidget<UILabel>(player, "Cancel", full);
    engine::SceneObject& ok = player.CreateObject("OK", &box);
    refs.goOK = &ok;
    refs.lbConfirm2 = AddWidget<UILabel>(player, "Confirm2", ok);

    return root.AddComponent<OpenMovie>(refs);
}

}  // namespace tavelo
