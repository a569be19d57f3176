#pragma once
/// @file
/// TAVELO_API marks what the library shows an engine. The library is compiled with hidden
/// symbols, so that a shared build exports the front door and nothing behind it; a static
/// build links as before.

#if defined(__GNUC__) || defined(__clang__)
/// Gives a front-door class or function default visibility.
#define TAVELO_API __attribute__((visibility("default")))
#else
#define TAVELO_API
#endif
