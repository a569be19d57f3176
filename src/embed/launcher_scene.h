#pragma once
// The launcher scene: the domain manager on its own object "DomainNameMgr", the SDK facade on
// its own object "NUVA" and the on-screen debug panel on "OstrelDebug", which live for the whole
// run, and the logo, the two start-screen variants, the loading group and the message box under
// one root object "OpenMovie" that carries the controller.
#include "engine/player.h"
#include "engine/scene_object.h"
#include "launcher/open_movie.h"
#include "tavelo/launcher.h"

namespace tavelo {

// Creates the domain manager, the scene's objects and widgets on `player`, then the controller;
// the creation steps of both run inside this call.
OpenMovie& BuildLauncherScene(engine::Player& player);

// What the launcher scene shows, read from its widgets. A controller that has gone (the game
// has replaced the scene) reads as handed off.
LauncherState ReadLauncherState(const engine::ComponentRef<OpenMovie>& movie);

// The player and the controller under a Launcher, for the library's own views (the command's
// terminal view, its test runner).
struct LauncherAccess {
    static engine::Player& Player(Launcher& launcher);
    static OpenMovie& Movie(Launcher& launcher);
};

}  // namespace tavelo
