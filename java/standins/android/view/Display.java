package android.view;

import android.util.DisplayMetrics;

/**
 * A phone's display. Its metrics are those of a common 1080 x 2340 phone unless a test scripts
 * "android.view.Display.getMetrics" with the seven values in field order, separated by spaces.
 */
public class Display {
    public void getMetrics(DisplayMetrics out) {
        String answer = com.tavelo.standins.Script.record("android.view.Display.getMetrics", out);
        String[] v = (answer != null ? answer : "2.75 440 2340 1080 2.75 403.411 403.041").split(" ");
        out.density = Float.parseFloat(v[0]);
        out.densityDpi = Integer.parseInt(v[1]);
        out.heightPixels = Integer.parseInt(v[2]);
        out.widthPixels = Integer.parseInt(v[3]);
        out.scaledDensity = Float.parseFloat(v[4]);
        out.xdpi = Float.parseFloat(v[5]);
        out.ydpi = Float.parseFloat(v[6]);
    }
}
