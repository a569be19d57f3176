/*
 * Reads the Android screen's metrics through the Java bridge and keeps them for the process. Each
 * getter goes through Values, which on its first call walks from the player's current activity to
 * its window manager and default display, and has that display fill a metrics object. The outcome,
 * whether values, zeros or an error, stays in one mutex-guarded state until Reset clears it.
 */
#include "common/display_metrics_android.h"

#include <exception>
#include <mutex>

#include "engine/player.h"
#include "tavelo/java_bridge.h"

namespace qx {
namespace {

namespace java = tavelo::engine::java;

struct State {
    std::mutex mutex;
    Utility::DisplayMetricsAndroid::Metrics metrics;
    bool attempted = false;
    std::exception_ptr failure;
};

// Built on the first call, a step the language makes thread-safe, so static initialisation order
// does not matter.
State& Shared() {
    static State state;
    return state;
}

// T must be the C++ type that the bridge returns for `type`, or std::get throws.
template <typename T>
T Read(java::Bridge& bridge, const java::ObjectRef& object, const char* field, java::Type type) {
    return std::get<T>(bridge.GetField(object, field, type));
}

}  // namespace

const Utility::DisplayMetricsAndroid::Metrics& Utility::DisplayMetricsAndroid::Values() {
    State& state = Shared();
    std::lock_guard lock(state.mutex);  // the first reader fills; the others wait for it
    if (!state.attempted) {
        // Set before the reads, so a failed fill or a run off Android counts as the attempt and is
        // not repeated until Reset.
        state.attempted = true;
        using tavelo::engine::Player;
        if (Player::HasCurrent() && Player::Current().java().IsAndroid()) {
            java::Bridge& bridge = Player::Current().java();
            try {
                // Declared in creation order, so the handles go in the reverse order whether
                // or not a step fails.
                java::ObjectRef player = bridge.FindClass(java::kPlayerClass);
                java::ObjectRef metricsClass = bridge.FindClass("android.util.DisplayMetrics");
                java::ObjectRef metricsObject = bridge.NewObject(metricsClass);
                java::ObjectRef activity = std::get<java::ObjectRef>(
                    bridge.GetStaticField(player, "currentActivity", java::Type::Object));
                java::ObjectRef windowManager = std::get<java::ObjectRef>(
                    bridge.Call(activity, "getWindowManager", {}, java::Type::Object));
                java::ObjectRef display = std::get<java::ObjectRef>(
                    bridge.Call(windowManager, "getDefaultDisplay", {}, java::Type::Object));
                bridge.Call(display, "getMetrics", {metricsObject}, java::Type::Void);
                // Filled aside and stored only after the last read, so a failure midway leaves the
                // shared metrics all 0.
                Metrics read;
                read.density = Read<float>(bridge, metricsObject, "density", java::Type::Float);
                read.densityDpi = Read<int>(bridge, metricsObject, "densityDpi", java::Type::Int);
                read.heightPixels =
                    Read<int>(bridge, metricsObject, "heightPixels", java::Type::Int);
                read.widthPixels = Read<int>(bridge, metricsObject, "widthPixels", java::Type::Int);
                read.scaledDensity =
                    Read<float>(bridge, metricsObject, "scaledDensity", java::Type::Float);
                read.xdpi = Read<float>(bridge, metricsObject, "xdpi", java::Type::Float);
                read.ydpi = Read<float>(bridge, metricsObject, "ydpi", java::Type::Float);
                state.metrics = read;
            } catch (...) {
                state.failure = std::current_exception();
            }
        }
    }
    // Outside the first-attempt block, so later calls reach it too and get the stored error
    // instead of zeros.
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
    return state.metrics;
}

// Clears the error along with the flag, since a leftover one would be thrown even after a
// successful new read. References that Values returned earlier stay valid and show the zeros.
void Utility::DisplayMetricsAndroid::Reset() {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    state.attempted = false;
    state.failure = nullptr;
    state.metrics = {};
}

float Utility::DisplayMetricsAndroid::Density() { return Values().density; }
int Utility::DisplayMetricsAndroid::DensityDPI() { return Values().densityDpi; }
int Utility::DisplayMetricsAndroid::HeightPixels() { return Values().heightPixels; }
int Utility::DisplayMetricsAndroid::WidthPixels() { return Values().widthPixels; }
float Utility::DisplayMetricsAndroid::ScaledDensity() { return Values().scaledDensity; }
float Utility::DisplayMetricsAndroid::XDPI() { return Values().xdpi; }
float Utility::DisplayMetricsAndroid::YDPI() { return Values().ydpi; }

}  // namespace qx
