#pragma once
// tavelo settings get|set|list: read and write the player's settings store.

namespace CLI {
class App;
}

namespace tavelo::app {

void AddSettingsCommands(CLI::App& app, int& status);

}  // namespace tavelo::app
