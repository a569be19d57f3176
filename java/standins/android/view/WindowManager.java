package android.view;

/** The activity's window manager: its default display. */
public class WindowManager {
    private final Display display = new Display();

    public Display getDefaultDisplay() {
        com.tavelo.standins.Script.record("android.view.WindowManager.getDefaultDisplay");
        return display;
    }
}
