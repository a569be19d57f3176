#pragma once
// The launcher scene: the logo, the two start-screen variants, the loading group and the
// message box, under one root object "OpenMovie" that carries the controller.
#include "engine/player.h"
#include "launcher/open_movie.h"

namespace tavelo {

// Creates the scene's objects and widgets on `player`, then the controller, whose creation steps
// run inside this call.
OpenMovie& BuildLauncherScene(engine::Player& player);

}  // namespace tavelo
