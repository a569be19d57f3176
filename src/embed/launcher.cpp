// Launcher: the front door's start of the launcher scene on an embedding engine's services.
#include "tavelo/launcher.h"

#include "embed/launcher_scene.h"
#include "engine/player.h"
#include "launcher/open_movie.h"
#include "tavelo/config.h"

namespace tavelo {

Launcher::Launcher(const engine::PlayerServices& services, LauncherOptions options) {
    if (services.config == nullptr) {
        throw std::runtime_error("the launcher needs a configuration (PlayerServices::config)");
    }
    // The statics have to be filled before BuildLauncherScene, because the components run their
    // creation steps inside that call and may already read them.
    InstallConfig(*services.config);
    player_ = std::make_unique<engine::Player>(services);
    player_->SetCommandLineArgs(std::move(options.commandLineArgs));
    player_->SetDeviceUniqueIdentifier(std::move(options.deviceUniqueIdentifier));
    // Built last, so that the command line and the device identifier are in place when the
    // controller wakes. The pointer leads into the player's scene and is good only as long as
    // player_ lives.
    movie_ = &BuildLauncherScene(*player_);
}

// The player goes first, and with it the scene, while the services are still there.
Launcher::~Launcher() = default;

void Launcher::RunFrame(double deltaSeconds) { player_->RunFrame(deltaSeconds); }

bool Launcher::quitRequested() const { return player_->quitRequested(); }

int Launcher::exitCode() const { return player_->exitCode(); }

bool Launcher::handedOff() const { return movie_->handedOff(); }

const std::string& Launcher::endReason() const { return movie_->endReason(); }

// The text has to match the name the task was started under; under another name this would report
// false.
bool Launcher::reportPending() const { return movie_->IsTaskRunning("SubmitNetWorkError"); }

const std::vector<std::string>& Launcher::openedUrls() const { return player_->openedUrls(); }

std::optional<MessageBoxView> Launcher::messageBox() const {
    const OpenMovie& m = *movie_;
    if (!m.goMessageBox->activeSelf()) {
        return std::nullopt;
    }
    // The box has two layouts with labels of their own: the group goFull carries Confirm and
    // Cancel, otherwise the single button's text comes from lbConfirm2 and the cancel text stays
    // empty.
    const bool twoButtons = m.goFull->activeSelf();
    return MessageBoxView{m.lbTitle->text, m.lbContent->text,
                          twoButtons ? m.lbConfirm->text : m.lbConfirm2->text,
                          twoButtons ? m.lbCancel->text : ""};
}

void Launcher::Confirm() { movie_->OnClickConfirm(); }

void Launcher::Cancel() { movie_->OnClickCancel(); }

}  // namespace tavelo
