#pragma once
// The codes with which the launcher quits the app, so that whoever runs it can tell why it
// ended. Any other code is the game logic's own, passed to tavelo.quit.

namespace tavelo {

inline constexpr int kExitGameQuit = 0;          // the game logic quit normally
inline constexpr int kExitNetworkError = 3;      // the network error box was confirmed
inline constexpr int kExitForcedUpdate = 4;      // the app must be updated before it can run
inline constexpr int kExitDownloadDeclined = 5;  // the player declined a large content download
inline constexpr int kExitNoHandOff = 6;         // the game assembly could not be started
inline constexpr int kExitNoStorage = 8;         // the data folder cannot be made, read or written

}  // namespace tavelo
