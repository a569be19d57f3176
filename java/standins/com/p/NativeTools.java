package com.p;

import com.tavelo.standins.Script;

/**
 * The app's native tools. The clipboard keeps what was copied; the other queries answer what a
 * test scripted, or an English phone in the United States; the picture picker and the listeners
 * answer only with the messages a test scripted.
 */
public class NativeTools {
    private static String clipboard = "";

    public NativeTools() {
        Script.record("com.p.NativeTools.<init>");
    }

    public static void copyTextToClipboard(String text) {
        Script.record("com.p.NativeTools.copyTextToClipboard", text);
        synchronized (NativeTools.class) {
            clipboard = text;
        }
    }

    public static String getTextFromClipboard() {
        String answer = Script.record("com.p.NativeTools.getTextFromClipboard");
        synchronized (NativeTools.class) {
            return answer != null ? answer : clipboard;
        }
    }

    public static String getLanguageEnv() {
        String answer = Script.record("com.p.NativeTools.getLanguageEnv");
        return answer != null ? answer : "en";
    }

    public static String getLocalAreaName() {
        String answer = Script.record("com.p.NativeTools.getLocalAreaName");
        return answer != null ? answer : "US";
    }

    public static void nativeGetPicture(String size) {
        Script.record("com.p.NativeTools.nativeGetPicture", size);
    }

    public static void nativeOpenPowerListener() {
        Script.record("com.p.NativeTools.nativeOpenPowerListener");
    }

    public static void openSemaphoreListener() {
        Script.record("com.p.NativeTools.openSemaphoreListener");
    }
}
