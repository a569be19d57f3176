#pragma once
// Every key that the system keeps in the player's settings store, in one place. The store
// outlives app updates, and the game logic reads and writes some of these keys itself: renaming
// one forgets what a player stored under it, so each is spelt as it always was. The table sits
// in common/ so that the launcher, the domain manager and the SDK, which share some keys, all
// read it.
namespace tavelo::settings_keys {

// The loading screen's language, as the player last chose it (a number).
inline constexpr const char* kLanguage = "JW_LastChooseLanguage";
// The local time of the last hand-off to the game logic, in ticks (not seconds).
inline constexpr const char* kHandOffTime = "QX_LAST_CHECK_SECONDS";
// The version-check address that last answered, and the domain in use then, which the next
// start begins with while it is still one of the domain manager's.
inline constexpr const char* kCheckUrl = "QX_BOSS_URL";
inline constexpr const char* kFastDomain = "QX_FAST_DOMAIN";
// When the domain lists were last asked for (UTC ticks): from the list host, and the fallback
// list from the fallback host.
inline constexpr const char* kUpdateTime = "Poker_LastRDTimeUpdate";
inline constexpr const char* kFinalTime = "Poker_LastRDTimeFinal";
// Whether the notification module may run in the background (1), which the game logic sets.
inline constexpr const char* kRuningEnabled = "XJ_NOTIFICATION_RUNING_ENABLED";

// The release check's state: the highest counter accepted, its signing time, the clock floor
// and the trusted keys.
inline constexpr const char* kReleaseCounter = "TAVELO_RELEASE_COUNTER";
inline constexpr const char* kReleaseSignedAt = "TAVELO_RELEASE_SIGNED";
inline constexpr const char* kReleaseClockFloor = "TAVELO_RELEASE_CLOCK_FLOOR";
inline constexpr const char* kReleaseKeys = "TAVELO_RELEASE_KEYS";
// Earlier builds kept every hand-over taken, in order, instead of the keys.
inline constexpr const char* kReleaseHandOvers = "TAVELO_RELEASE_HANDOVERS";

// The trial of a new release: the content version on trial, how often its trial failed, the
// mark stored before its hand-off until it is confirmed, the last failure's error and the
// reports of its life that were posted ("installed failed confirmed").
inline constexpr const char* kTrialRelease = "TAVELO_TRIAL_RELEASE";
inline constexpr const char* kTrialFailures = "TAVELO_TRIAL_FAILURES";
inline constexpr const char* kTrialRunning = "TAVELO_TRIAL_RUNNING";
inline constexpr const char* kTrialError = "TAVELO_TRIAL_ERROR";
inline constexpr const char* kTrialReports = "TAVELO_TRIAL_REPORTS";
// The releases that failed their trial, one a line ("VERSION COUNTER"), never installed again;
// and the release being left while its return to the last good one is under way.
inline constexpr const char* kFailedReleases = "TAVELO_FAILED_RELEASES";
inline constexpr const char* kReturning = "TAVELO_RETURNING";

}  // namespace tavelo::settings_keys
