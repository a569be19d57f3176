#pragma once
// The unique identifier of a desktop device: the SHA-1 of the machine's id in lower-case hex,
// so that the id itself never leaves the machine. Stable across runs and reboots.
#include <string>

namespace tavelo::engine {

// From /etc/machine-id, else /var/lib/dbus/machine-id, else the host name.
std::string DesktopDeviceIdentifier();

}  // namespace tavelo::engine
