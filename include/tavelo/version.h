#pragma once
/// @file
/// The library's version. The macros give the version of the headers an engine compiles
/// against; Version() gives that of the library it runs with, which differ when an engine
/// links a shared library of another release.
#include "tavelo/export.h"

/// The release's major number. Before 1, every minor release may change the front door.
#define TAVELO_VERSION_MAJOR 0
/// The release's minor number: a release with the same major and minor keeps the front door.
#define TAVELO_VERSION_MINOR 4
/// The release's patch number: fixes only.
#define TAVELO_VERSION_PATCH 0
/// The version as text, "MAJOR.MINOR.PATCH".
#define TAVELO_VERSION_STRING "0.4.0"
/// The version as one number, MAJOR * 10000 + MINOR * 100 + PATCH, for `#if`.
#define TAVELO_VERSION_NUMBER \
    (TAVELO_VERSION_MAJOR * 10000 + TAVELO_VERSION_MINOR * 100 + TAVELO_VERSION_PATCH)

namespace tavelo {

/// The version of the library that runs, as text ("0.4.0").
TAVELO_API const char* Version();

}  // namespace tavelo
