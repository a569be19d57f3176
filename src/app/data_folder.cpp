// The data folder's lock as the commands take it: one line on stderr when it is busy or its lock
// file cannot be taken.
#include <unistd.h>

#include <ostream>
#include <system_error>

#include "app/command.h"
#include "engine/escape.h"
#include "tavelo/exit_status.h"

namespace tavelo::app {

std::unique_ptr<engine::DataFolderLock> LockDataFolder(const std::string& folder,
                                                       const std::string& command,
                                                       std::ostream& err, bool wait) {
    try {
        return std::make_unique<engine::DataFolderLock>(folder, wait, [&](pid_t holder) {
            err << "tavelo: the data folder " << engine::EscapeControl(folder) << " is in use by "
                << (holder > 0 ? "process " + std::to_string(holder)
                               : std::string("another process"))
                << "; waiting for it to end" << std::endl;
        });
    } catch (const engine::DataFolderBusy& e) {
        throw CommandError(kDataFolderBusy,
                           std::string(e.what()) + ": " + command +
                               " waits for nobody; let that process end first" +
                               (command == "launch" ? ", or pass --wait to wait for it" : ""));
    } catch (const engine::LockFileRefused& e) {
        throw CommandError(kExitNoStorage, e.what());
    } catch (const std::system_error& e) {
        throw CommandError(kFailure, e.what());
    }
}

}  // namespace tavelo::app
