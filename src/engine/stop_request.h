#pragma once
// The process's request to stop (SIGINT, SIGTERM): raised by the host, seen by the frame loop
// between frames and by the game logic's runtime while a frame runs, so that a game logic stuck
// in a loop ends at its next check instead of holding the process.
//
// RequestStop is async-signal-safe (a lock-free atomic store), and all three may be called from
// any thread.

namespace tavelo::engine {

void RequestStop() noexcept;
bool StopRequested() noexcept;
// Clears the request: a new run of the player starts without one.
void ClearStopRequest() noexcept;

}  // namespace tavelo::engine
