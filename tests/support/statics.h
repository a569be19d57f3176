#pragma once
// The one reset of the system's statics and singletons for tests, so that no test sees the state
// another test left behind.

namespace tavelo::testing {

// Puts every static and singleton of the system back to its value at load: the app values, the
// cipher key, the server time, the SDK's constants, facade and handles, the request kit's
// statics, the device bridges' handles, the display metrics, the debug printer and the location
// request. Main thread only, like the statics themselves.
void ResetStatics();

// A fixture member that resets the statics when the fixture is made and again when it goes.
// Declared first among the members, it runs before the others are made and after they are gone.
struct FreshStatics {
    FreshStatics() { ResetStatics(); }
    ~FreshStatics() { ResetStatics(); }
    FreshStatics(const FreshStatics&) = delete;
    FreshStatics& operator=(const FreshStatics&) = delete;
};

}  // namespace tavelo::testing
