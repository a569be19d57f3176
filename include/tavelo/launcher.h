#pragma once
/// @file
/// The launcher as an embedding engine starts it: the library's player on the engine's platform
/// services, the launcher scene built on it (logo, loading bar, message box, the domain manager
/// and the SDK facade), stepped by the engine's own frame loop until the app quits or the game
/// logic has taken over.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavelo/exit_status.h"
#include "tavelo/export.h"
#include "tavelo/player_services.h"

namespace tavelo {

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
    /// Boxes with the same texts are the same.
    friend bool operator==(const MessageBoxView&, const MessageBoxView&) = default;
};

/// Where the launch stands, as the loading screen shows it.
enum class LauncherPhase {
    Starting,  ///< the logo fades in; nothing is loading yet
    Loading,   ///< the loading bar is shown
    /// the game logic has taken over: the launcher's last screen stays until the game
    /// replaces it
    HandedOff,
};

/// What the launcher shows, for an engine that draws its own loading screen: read it each frame
/// (Launcher::state) or have it pushed (Launcher::SetStateHandler). Texts may come from servers
/// and manifests: draw them as text, never interpret them.
struct LauncherState {
    LauncherPhase phase = LauncherPhase::Starting;  ///< where the launch stands
    float logoAlpha = 0;                            ///< the logo's fade, 0 (dark) to 1
    bool barShown = false;  ///< whether the loading bar, its tip and percentage are shown
    std::string tip;        ///< the tip line under the bar
    /// The percentage the bar shows, 0 to 100: the whole part of the loaded fraction times 100.
    int progress = 0;
    /// The bundles' download under way: bytes received and the total to receive; both 0 when
    /// nothing downloads.
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;        ///< see bytesDone
    std::optional<MessageBoxView> box;  ///< the message box while it is shown
    /// States that show the same are the same.
    friend bool operator==(const LauncherState&, const LauncherState&) = default;
};

/// Main thread only: the thread that constructs it runs its frames. One launcher per process,
/// since the system's statics are the process's.
class TAVELO_API Launcher {
public:
    /// Installs the configuration (InstallConfig), makes the player on `services` and builds the
    /// launcher scene; the scene's creation steps run inside this call, and the first frame
    /// starts the launch. Bind the game API to the runtime first (BindGameApi). Every service
    /// must outlive the launcher. Without a log sink registered (tavelo/log.h), the log goes to
    /// stderr while the launcher lives. Throws std::runtime_error when the scene cannot be built.
    explicit Launcher(const engine::PlayerServices& services, LauncherOptions options = {});
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    /// One frame of `deltaSeconds`: the native side's messages, the components, the tasks, the
    /// UI; then the state handler. Call it at the engine's frame rate.
    void RunFrame(double deltaSeconds);

    /// The loading screen as it stands.
    LauncherState state() const;
    /// Called at the end of every frame whose state differs from the last one handed over (the
    /// first frame's always), on the main thread inside RunFrame. It may answer the box
    /// (Confirm, Cancel); an empty handler stops the calls.
    void SetStateHandler(std::function<void(const LauncherState&)> handler);

    /// Whether the app asked to quit; the engine ends it after this frame, with exitCode() (one
    /// of tavelo/exit_status.h, or the game logic's own).
    bool quitRequested() const;
    /// The code to end the app with, once quitRequested().
    int exitCode() const;
    /// Whether the game logic's entry point has been invoked and has returned.
    bool handedOff() const;
    /// Why the launch ends without the game, once the box that says so is shown; empty else.
    const std::string& endReason() const;
    /// Whether a report (a failure, a release's life on the device) is still being posted. Its
    /// transfer needs no frames: an app that ends may wait a few seconds for it without running
    /// any, so that the report reaches its server.
    bool reportPending() const;
    /// The links that the app opened, oldest first (the forced update's download link).
    const std::vector<std::string>& openedUrls() const;

    /// Says that the game started well, as the game logic's tavelo.Launcher.ConfirmRelease()
    /// does: a new release on trial is kept, and the last good release kept for it is dropped.
    /// Nothing when no release is on trial or before the hand-off. Without a call, the release
    /// is confirmed once the game has run `content.trial_seconds` (0: only the call confirms).
    void ConfirmRelease();

    /// The answers to the message box (state().box): its confirm button, and its cancel button
    /// when it has two. Nothing when no box is shown.
    void Confirm();
    /// See Confirm().
    void Cancel();

private:
    friend struct LauncherAccess;  ///< the library's own views
    struct Scene;
    std::unique_ptr<Scene> scene_;
};

}  // namespace tavelo
