package android.app;

import android.view.WindowManager;

/** The phone's activity as far as the engine reaches it: its window manager. */
public class Activity {
    private final WindowManager windowManager = new WindowManager();

    public WindowManager getWindowManager() {
        com.tavelo.standins.Script.record("android.app.Activity.getWindowManager");
        return windowManager;
    }
}
