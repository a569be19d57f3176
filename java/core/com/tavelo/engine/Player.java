package com.tavelo.engine;

/**
 * The engine's player as the app's Java code sees it: the host activity, and the way back to the
 * engine's scene objects.
 */
public final class Player {
    /** The host activity, which the engine's calls of the app's native side go to. */
    public static volatile Object currentActivity;

    private Player() {}

    /**
     * Sends a message to the method {@code method} of the scene object {@code object}, with one
     * text. Any thread may call it; the engine delivers it on its main thread in the next frame.
     */
    public static native void SendMessage(String object, String method, String arg);
}
