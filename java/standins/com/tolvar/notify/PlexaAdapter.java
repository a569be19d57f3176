package com.tolvar.notify;

import android.app.Activity;
import com.tavelo.standins.Script;

/**
 * The app's notification module. "init" answers true, the permission asks answer false and
 * background running is what "backSet" last set, unless a test scripted other answers.
 */
public class PlexaAdapter {
    private static boolean background;

    private static final String CLASS = "com.tolvar.notify.PlexaAdapter.";

    public static boolean init(String languageCode, String localizationFile, String appName,
            String channelName, String serviceUrl, Activity activity) {
        return Script.answerOr(Script.record(CLASS + "init", languageCode, localizationFile,
                                       appName, channelName, serviceUrl, activity),
                true);
    }

    public static void updateLanguage(String languageCode, String localizationFile) {
        Script.record(CLASS + "updateLanguage", languageCode, localizationFile);
    }

    public static void openNotificationSettings(Activity activity) {
        Script.record(CLASS + "openNotificationSettings", activity);
    }

    public static boolean hasNotifyPermission(Activity activity) {
        return Script.answerOr(Script.record(CLASS + "hasNotifyPermission", activity), false);
    }

    public static void requestPermissions(Activity activity) {
        Script.record(CLASS + "requestPermissions", activity);
    }

    public static void loginSuccess(String token) {
        Script.record(CLASS + "loginSuccess", token);
    }

    public static synchronized void backSet(boolean enabled, Activity activity) {
        Script.record(CLASS + "backSet", enabled, activity);
        background = enabled;
    }

    public static synchronized boolean isOpenBackSet(Activity activity) {
        return Script.answerOr(Script.record(CLASS + "isOpenBackSet", activity), background);
    }

    public static void logout() {
        Script.record(CLASS + "logout");
    }
}
