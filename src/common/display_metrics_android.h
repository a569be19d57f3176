#pragma once
// QX.Utility.DisplayMetricsAndroid: the Android display metrics, read through the Java bridge
// once per process on the first access. Off Android (or with no player) every value is 0.
#include "common/utility.h"

namespace qx {

class Utility::DisplayMetricsAndroid {
public:
    static float Density();
    static int DensityDPI();
    static int HeightPixels();
    static int WidthPixels();
    static float ScaledDensity();
    static float XDPI();
    static float YDPI();

    static void Reset();  // unread again, all 0 (test fixtures)

    struct Metrics {
        float density = 0;
        int densityDpi = 0;
        int heightPixels = 0;
        int widthPixels = 0;
        float scaledDensity = 0;
        float xdpi = 0;
        float ydpi = 0;
    };

protected:
    // The values, filled on the first call. A failed fill is not tried again: it raises its
    // error to this reader and to every later one.
    static const Metrics& Values();
};

}  // namespace qx
