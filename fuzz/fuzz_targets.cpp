/*
 * A failed check ends the process through abort, which no catch block in a body can intercept.
 */
#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>

namespace tavelo::fuzz {

void Require(bool condition, std::string_view what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz target: %.*s\n", static_cast<int>(what.size()), what.data());
        std::abort();
    }
}

}  // namespace tavelo::fuzz
