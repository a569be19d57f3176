#pragma once
// The launcher scene: the domain manager on its own object "DomainNameMgr", the SDK facade on
// its own object "NUVA" and the on-screen debug panel on "OstrelDebug", which live for the whole
// run, and the logo, the two start-screen variants, the loading group and the message box under
// one root object "OpenMovie" that carries the controller.
#include "engine/player.h"
#include "launcher/open_movie.h"

namespace tavelo {

// Creates the domain manager, the scene's objects and widgets on `player`, then the controller;
// the creation steps of both run inside this call.
OpenMovie& BuildLauncherScene(engine::Player& player);

}  // namespace tavelo
