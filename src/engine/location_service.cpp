/*
 * Keeps one process-wide request: Start overwrites it whole, Stop clears only the running flag,
 * and Reset also clears the accuracy and distance.
 */
#include "engine/location_service.h"

namespace tavelo::engine {
namespace {
LocationRequest g_request;
}

void LocationService::Start(float desiredAccuracyInMeters, float updateDistanceInMeters) {
    g_request = {true, desiredAccuracyInMeters, updateDistanceInMeters};
}

void LocationService::Stop() { g_request.running = false; }

LocationRequest LocationService::Current() { return g_request; }

void LocationService::Reset() { g_request = {}; }

}  // namespace tavelo::engine
