package android.util;

/** The phone's display metrics record, filled by Display.getMetrics. */
public class DisplayMetrics {
    public float density;
    public int densityDpi;
    public int heightPixels;
    public int widthPixels;
    public float scaledDensity;
    public float xdpi;
    public float ydpi;

    public DisplayMetrics() {
        com.tavelo.standins.Script.record("android.util.DisplayMetrics.<init>");
    }
}
