package c;

import com.tavelo.standins.Script;

/** The app's soft-keyboard plug-in; the keyboard shows once opened, until closed. */
public class IMEPlguin {
    private static boolean shown;

    public IMEPlguin() {
        Script.record("c.IMEPlguin.<init>");
    }

    public static void activePlguin() {
        Script.record("c.IMEPlguin.activePlguin");
    }

    public static synchronized void openIME() {
        Script.record("c.IMEPlguin.openIME");
        shown = true;
    }

    public static synchronized void closeIME() {
        Script.record("c.IMEPlguin.closeIME");
        shown = false;
    }

    public static synchronized boolean isActiveToShow() {
        return Script.answerOr(Script.record("c.IMEPlguin.isActiveToShow"), shown);
    }
}
