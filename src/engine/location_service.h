#pragma once
// The device's location service. A desktop has none, so this stand-in only keeps what callers
// asked of it (running or not, and with which accuracy), for the app to show and tests to read.

namespace tavelo::engine {

struct LocationRequest {
    bool running = false;
    float desiredAccuracyInMeters = 0;
    float updateDistanceInMeters = 0;
};

class LocationService {
public:
    static void Start(float desiredAccuracyInMeters, float updateDistanceInMeters);
    static void Stop();
    static LocationRequest Current();
    static void Reset();  // stopped, as at start (test fixtures)
};

}  // namespace tavelo::engine
