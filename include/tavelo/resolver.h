#pragma once
/// @file
/// Name resolution: all addresses of a host, in the OS resolver's order, as text.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavelo/export.h"

namespace tavelo::engine {

/// Raised when a name does not resolve (the system's "socket error").
class TAVELO_API ResolveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The name resolution service.
class TAVELO_API Resolver {
public:
    virtual ~Resolver() = default;
    /// Blocking. Throws ResolveError when the host has no address.
    virtual std::vector<std::string> Resolve(const std::string& host) = 0;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::ResolveError;
using engine::Resolver;
}  // namespace tavelo
