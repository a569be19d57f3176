#pragma once
// Bytes that do not compress, the same for the same seed: the content of test bundles.
#include <cstddef>
#include <random>
#include <string>

namespace tavelo::testing {

inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(generator());
    }
    return bytes;
}

}  // namespace tavelo::testing
