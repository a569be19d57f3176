/*
 * Takes the first non-empty id from two files, then the host name, and hands out only its SHA-1 in
 * hex.
 */
#include "platform/desktop/device_identifier.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <fstream>

namespace tavelo::engine {
namespace {

// A missing or unreadable file gives an empty string, which sends the caller on to its next
// source.
std::string FirstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string Sha1Hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace

std::string DesktopDeviceIdentifier() {
    std::string id = FirstLine("/etc/machine-id");
    if (id.empty()) {
        id = FirstLine("/var/lib/dbus/machine-id");
    }
    if (id.empty()) {
        // The array is zeroed and gethostname gets one byte less than it holds, so a zero always
        // ends the name.
        std::array<char, HOST_NAME_MAX + 1> host{};
        if (::gethostname(host.data(), host.size() - 1) == 0) {
            id = host.data();
        }
    }
    return Sha1Hex(id);
}

}  // namespace tavelo::engine
