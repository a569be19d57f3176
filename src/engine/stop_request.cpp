// The process-wide stop request.
#include "engine/stop_request.h"

#include <atomic>

namespace tavelo::engine {
namespace {

// Relaxed ordering is enough for the functions below because the flag stands alone: no other data
// is published with it, and a reader needs only its value.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop request");

}  // namespace

void RequestStop() noexcept { g_stopRequested.store(true, std::memory_order_relaxed); }

bool StopRequested() noexcept { return g_stopRequested.load(std::memory_order_relaxed); }

void ClearStopRequest() noexcept { g_stopRequested.store(false, std::memory_order_relaxed); }

}  // namespace tavelo::engine
