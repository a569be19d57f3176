package com.tolvar.util;

import android.app.Activity;
import com.tavelo.standins.Script;

/**
 * The app's gallery, share sheet and package installer. Each call reports its outcome to the
 * facade as a phone does, from a thread of its own, with code 0 and an empty message unless a
 * test scripted other messages for it.
 */
public class SaveAndShare {
    /** The scene object of the SDK facade. */
    public static final String FACADE = "NUVA";

    public static void saveImage(Activity activity, String path, int requestId) {
        outcome("saveImage", "OnSaveResult", requestId, activity, path);
    }

    public static void shareText(Activity activity, String text, int requestId) {
        outcome("shareText", "OnShareResult", requestId, activity, text);
    }

    public static void shareImage(Activity activity, String path, int requestId) {
        outcome("shareImage", "OnShareResult", requestId, activity, path);
    }

    public static void install(Activity activity, String path, int requestId) {
        outcome("install", "OnIntallResult", requestId, activity, path);
    }

    private static void outcome(
            String method, String channel, int requestId, Activity activity, String path) {
        String answer =
                Script.record("com.tolvar.util.SaveAndShare." + method, activity, path, requestId);
        if (answer == null) {
            Script.send(FACADE, channel,
                    "{\"code\":0,\"message\":\"\",\"requestId\":" + requestId + "}", true);
        }
    }
}
