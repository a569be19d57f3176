#pragma once
/// @file
/// The launcher as an embedding engine starts it: the library's player on the engine's platform
/// services, the launcher scene built on it (logo, loading bar, message box, the domain manager
/// and the SDK facade), stepped by the engine's own frame loop until the app quits or the game
/// logic has taken over.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavelo/exit_status.h"
#include "tavelo/export.h"
#include "tavelo/player_services.h"

namespace tavelo {

class OpenMovie;
namespace engine {
class Player;
}

/// What the launcher takes from the app's process.
struct LauncherOptions {
    std::vector<std::string> commandLineArgs;  ///< the process's command line, the program first
    std::string deviceUniqueIdentifier;        ///< the same on every start of the app on a device
};

/// The message box as it stands, for an engine that draws it. `cancel` is empty when the box
/// has its one button.
struct MessageBoxView {
    std::string title;    ///< the box's heading
    std::string content;  ///< the text it says
    std::string confirm;  ///< the label of the button that Confirm() presses
    std::string cancel;   ///< the label of the button that Cancel() presses
};

/// Main thread only: the thread that constructs it runs its frames. One launcher per process,
/// since the system's statics are the process's.
class TAVELO_API Launcher {
public:
    /// Installs the configuration (InstallConfig), makes the player on `services` and builds the
    /// launcher scene; the scene's creation steps run inside this call, and the first frame
    /// starts the launch. Bind the game API to the runtime first (BindGameApi). Every service
    /// must outlive the launcher. Throws std::runtime_error when the scene cannot be built.
    explicit Launcher(const engine::PlayerServices& services, LauncherOptions options = {});
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    /// One frame of `deltaSeconds`: the native side's messages, the components, the tasks, the
    /// UI. Call it at the engine's frame rate.
    void RunFrame(double deltaSeconds);

    /// Whether the app asked to quit; the engine ends it after this frame, with exitCode() (one
    /// of tavelo/exit_status.h, or the game logic's own).
    bool quitRequested() const;
    /// The code to end the app with, once quitRequested().
    int exitCode() const;
    /// Whether the game logic's entry point has been invoked and has returned.
    bool handedOff() const;
    /// Why the launch ends without the game, once the box that says so is shown; empty else.
    const std::string& endReason() const;
    /// Whether a failure report is still being posted: a quitting app may run frames a few
    /// seconds more, so that the report reaches its server.
    bool reportPending() const;
    /// The links that the app opened, oldest first (the forced update's download link).
    const std::vector<std::string>& openedUrls() const;

    /// The message box while it is shown, nothing else.
    std::optional<MessageBoxView> messageBox() const;
    /// Presses the shown box's confirm button; nothing when no box is shown.
    void Confirm();
    /// Presses the shown box's cancel button (the box closes when it has none).
    void Cancel();

    /// The player that runs the scene, which the library's own views draw from.
    engine::Player& player() { return *player_; }
    /// The launcher's component, which the library's own views read.
    OpenMovie& movie() { return *movie_; }

private:
    std::unique_ptr<engine::Player> player_;
    OpenMovie* movie_ = nullptr;
};

}  // namespace tavelo
