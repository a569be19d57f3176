// The libFuzzer entry point of one target; the build names the target's body in
// TAVELO_FUZZ_BODY.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavelo::fuzz::TAVELO_FUZZ_BODY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
