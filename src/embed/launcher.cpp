// Launcher: the front door's start of the launcher scene on an embedding engine's services.
#include "tavelo/launcher.h"

#include <algorithm>
#include <charconv>

#include "embed/launcher_scene.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/open_movie.h"
#include "tavelo/config.h"
#include "tavelo/log.h"

namespace tavelo {

// Members in the order they must go: the player (and with it the scene) first, while the log
// and the services are still there.
struct Launcher::Scene {
    // C++ destroys members in reverse order of declaration, so anything placed above `player`
    // outlives it and anything below is gone before the player's destructor runs.
    std::optional<ScopedLogSink> defaultLog;
    std::unique_ptr<engine::Player> player;
    // Reads as null once the controller has gone, so the accessors below test it on each call and
    // don't cache the pointer.
    engine::ComponentRef<OpenMovie> movie;
    std::function<void(const LauncherState&)> stateHandler;
    std::optional<LauncherState> handed;  // what the handler was last given
};

Launcher::Launcher(const engine::PlayerServices& services, LauncherOptions options)
    : scene_(std::make_unique<Scene>()) {
    // Tested before the first step with effects outside this object, since InstallConfig takes the
    // configuration by reference.
    if (services.config == nullptr) {
        throw std::runtime_error("the launcher needs a configuration (PlayerServices::config)");
    }
    if (!engine::Log::HasSinks()) {
        scene_->defaultLog.emplace(StderrLog());
    }
    // These values are process-wide, so a second launcher with another configuration changes them
    // for the first as well. They must be in place before the scene is built, because creation
    // steps run inside BuildLauncherScene.
    InstallConfig(*services.config);
    scene_->player = std::make_unique<engine::Player>(services);
    scene_->player->SetCommandLineArgs(std::move(options.commandLineArgs));
    scene_->player->SetDeviceUniqueIdentifier(std::move(options.deviceUniqueIdentifier));
    scene_->movie = &BuildLauncherScene(*scene_->player);
}

Launcher::~Launcher() = default;

void Launcher::RunFrame(double deltaSeconds) {
    scene_->player->RunFrame(deltaSeconds);
    if (scene_->stateHandler) {
        LauncherState now = state();
        // An empty `handed` differs from every state, so a new handler gets the current one after
        // the next frame even if nothing changed.
        if (now != scene_->handed) {
            // Recorded before the call, so a handler that throws isn't given the same state again
            // on the next frame.
            scene_->handed = now;
            scene_->stateHandler(now);
        }
    }
}

void Launcher::ConfirmRelease() {
    if (OpenMovie* movie = scene_->movie.get()) {
        movie->ConfirmRelease();
    }
}

LauncherState Launcher::state() const { return ReadLauncherState(scene_->movie); }

void Launcher::SetStateHandler(std::function<void(const LauncherState&)> handler) {
    scene_->stateHandler = std::move(handler);
    scene_->handed.reset();
}

bool Launcher::quitRequested() const { return scene_->player->quitRequested(); }

int Launcher::exitCode() const { return scene_->player->exitCode(); }

bool Launcher::handedOff() const {
    const OpenMovie* movie = scene_->movie.get();
    // A controller that has gone counts as handed off, in step with ReadLauncherState.
    return movie == nullptr || movie->handedOff();
}

const std::string& Launcher::endReason() const {
    // Static, so the returned reference stays valid when there is no controller to refer into.
    static const std::string kNone;
    const OpenMovie* movie = scene_->movie.get();
    return movie != nullptr ? movie->endReason() : kNone;
}

bool Launcher::reportPending() const {
    const OpenMovie* movie = scene_->movie.get();
    return movie != nullptr && movie->ReportsInFlight();
}

const std::vector<std::string>& Launcher::openedUrls() const {
    return scene_->player->openedUrls();
}

void Launcher::Confirm() {
    if (OpenMovie* movie = scene_->movie.get();
        movie != nullptr && movie->goMessageBox->activeSelf()) {
        movie->OnClickConfirm();
    }
}

void Launcher::Cancel() {
    // Cancelling needs the two-button group `goFull`; a box that shows only the single button
    // ignores it.
    if (OpenMovie* movie = scene_->movie.get();
        movie != nullptr && movie->goMessageBox->activeSelf() && movie->goFull->activeSelf()) {
        movie->OnClickCancel();
    }
}

LauncherState ReadLauncherState(const engine::ComponentRef<OpenMovie>& ref) {
    LauncherState s;
    const OpenMovie* m = ref.get();
    if (m == nullptr) {
        s.phase = LauncherPhase::HandedOff;
        return s;
    }
    s.logoAlpha = std::clamp(m->txLogo->alpha, 0.0f, 1.0f);
    s.barShown = m->goLoading->activeInHierarchy();
    // Handing off outranks the bar: a controller that has handed off reports HandedOff even while
    // its bar still shows.
    s.phase = m->handedOff() ? LauncherPhase::HandedOff
              : s.barShown   ? LauncherPhase::Loading
                             : LauncherPhase::Starting;
    if (s.barShown) {
        s.tip = m->lbLoadingTips->text;
        // The percentage label is the bar's own reading of its fraction.
        const std::string& percent = m->lbLoading->text;
        // from_chars takes the leading digits and stops, so "42%" gives 42. Text that doesn't
        // start with a number leaves the 0, and "250%" is clamped to 100.
        int value = 0;
        std::from_chars(percent.data(), percent.data() + percent.size(), value);
        s.progress = std::clamp(value, 0, 100);
        const OpenMovie::DownloadProgress bytes = m->downloadProgress();
        s.bytesDone = bytes.received;
        s.bytesTotal = bytes.total;
    }
    if (m->goMessageBox->activeInHierarchy()) {
        // The two layouts have separate confirm labels, so the text comes from the visible one; an
        // empty cancel text marks the single-button box.
        const bool twoButtons = m->goFull->activeSelf();
        s.box = MessageBoxView{m->lbTitle->text, m->lbContent->text,
                               twoButtons ? m->lbConfirm->text : m->lbConfirm2->text,
                               twoButtons ? m->lbCancel->text : ""};
    }
    return s;
}

engine::Player& LauncherAccess::Player(Launcher& launcher) { return *launcher.scene_->player; }

// The controller must still exist here, unlike in the Launcher methods, which accept its absence.
OpenMovie& LauncherAccess::Movie(Launcher& launcher) { return *launcher.scene_->movie.get(); }

}  // namespace tavelo
