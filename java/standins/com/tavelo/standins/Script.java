package com.tavelo.standins;

import com.tavelo.engine.Player;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * What the stand-ins do, as a test scripts it. Every stand-in method records its call here and
 * plays what was scripted for its member ("class.method"): a thrown exception, an answer, and
 * messages back to the engine, sent at once or from a thread of its own.
 */
public final class Script {
    private static final List<String> calls = new ArrayList<>();
    private static final Map<String, String> answers = new HashMap<>();
    private static final Map<String, String> failures = new HashMap<>();
    private static final Map<String, List<String[]>> messages = new HashMap<>();
    private static final List<Thread> senders = new ArrayList<>();
    private static final List<WeakReference<Object>> tracked = new ArrayList<>();

    private Script() {}

    /** Makes calls of {@code member} answer {@code value}, converted to the method's result. */
    public static synchronized void answer(String member, String value) {
        answers.put(member, value);
    }

    /** Makes calls of {@code member} throw an IllegalStateException with {@code message}. */
    public static synchronized void fail(String member, String message) {
        failures.put(member, message);
    }

    /**
     * Makes every call of {@code member} send the message (object, method, arg) to the engine,
     * inside the call or, with {@code ownThread}, from a new thread.
     */
    public static synchronized void reply(
            String member, String object, String method, String arg, boolean ownThread) {
        messages.computeIfAbsent(member, k -> new ArrayList<>())
                .add(new String[] {object, method, arg, Boolean.toString(ownThread)});
    }

    /** The calls recorded since the last take, one per line, and forgets them. */
    public static synchronized String takeCalls() {
        String text = String.join("\n", calls);
        calls.clear();
        return text;
    }

    /** Waits for the messages sent from threads of their own. */
    public static void awaitSenders() throws InterruptedException {
        List<Thread> running;
        synchronized (Script.class) {
            running = new ArrayList<>(senders);
            senders.clear();
        }
        for (Thread t : running) {
            t.join();
        }
    }

    /** Forgets every script and record, once the messages in flight are sent. */
    public static void reset() throws InterruptedException {
        awaitSenders();
        synchronized (Script.class) {
            calls.clear();
            answers.clear();
            failures.clear();
            messages.clear();
            tracked.clear();
        }
    }

    /** The code points of {@code text} in hexadecimal, as Java sees them. */
    public static String codePoints(String text) {
        StringBuilder out = new StringBuilder();
        text.codePoints().forEach(c -> out.append(out.length() == 0 ? "" : " ")
                .append(Integer.toHexString(c)));
        return out.toString();
    }

    /** The text of the code points in {@code hex} (as codePoints writes them), made in Java. */
    public static String fromCodePoints(String hex) {
        StringBuilder out = new StringBuilder();
        for (String piece : hex.trim().split(" +")) {
            out.appendCodePoint(Integer.parseInt(piece, 16));
        }
        return out.toString();
    }

    /** A copy of {@code text}; the argument and the copy are tracked (see liveTracked). */
    public static String echo(String text) {
        String copy = new String(text);
        track(text);
        track(copy);
        return copy;
    }

    /** A new object, tracked (see liveTracked). */
    public static Object newTracked() {
        Object o = new Object();
        track(o);
        return o;
    }

    /**
     * How many tracked objects are still reachable after a garbage collection: those that the
     * engine still holds, or leaked.
     */
    public static int liveTracked() throws InterruptedException {
        for (int i = 0; i < 5; i++) {
            System.gc();
            Thread.sleep(20);
        }
        synchronized (Script.class) {
            tracked.removeIf(r -> r.get() == null);
            return tracked.size();
        }
    }

    private static synchronized void track(Object o) {
        tracked.add(new WeakReference<>(o));
    }

    /**
     * Records a call of {@code member} (stand-ins outside this package call it too) with {@code args} and plays its script: sends its
     * messages, then throws or returns its answer (null when none is scripted).
     */
    public static String record(String member, Object... args) {
        List<String[]> send;
        String failure;
        String answer;
        synchronized (Script.class) {
            StringBuilder line = new StringBuilder(member).append('(');
            for (int i = 0; i < args.length; i++) {
                line.append(i == 0 ? "" : ", ").append(render(args[i]));
            }
            calls.add(line.append(')').toString());
            send = new ArrayList<>(messages.getOrDefault(member, List.of()));
            failure = failures.get(member);
            answer = answers.get(member);
        }
        for (String[] m : send) {
            send(m[0], m[1], m[2], Boolean.parseBoolean(m[3]));
        }
        if (failure != null) {
            throw new IllegalStateException(failure);
        }
        return answer;
    }

    /** Sends a message to the engine, at once or from a new thread. */
    public static void send(String object, String method, String arg, boolean ownThread) {
        if (!ownThread) {
            Player.SendMessage(object, method, arg);
            return;
        }
        Thread t = new Thread(() -> Player.SendMessage(object, method, arg), "stand-in sender");
        synchronized (Script.class) {
            senders.add(t);
        }
        t.start();
    }

    private static final List<Thread> flooders = new ArrayList<>();
    private static volatile boolean flooding;

    /** Starts {@code threads} threads that send messages as fast as they can until stopFlood. */
    public static synchronized void startFlood(int threads) {
        flooding = true;
        for (int i = 0; i < threads; ++i) {
            Thread t = new Thread(() -> {
                while (flooding) {
                    Player.SendMessage("Flood", "Take", "x");
                }
            }, "stand-in flooder");
            flooders.add(t);
            t.start();
        }
    }

    public static void stopFlood() throws InterruptedException {
        List<Thread> running;
        synchronized (Script.class) {
            flooding = false;
            running = new ArrayList<>(flooders);
            flooders.clear();
        }
        for (Thread t : running) {
            t.join();
        }
    }

    public static boolean answerOr(String answer, boolean otherwise) {
        return answer == null ? otherwise : Boolean.parseBoolean(answer);
    }

    // Texts are quoted, '"' and '\\' escaped with a backslash and every character outside
    // printable ASCII written as \\u{hex} of its code point, so that a record shows exactly
    // what Java received.
    private static String render(Object arg) {
        if (arg == null) {
            return "null";
        }
        if (arg instanceof String) {
            StringBuilder out = new StringBuilder("\"");
            ((String) arg).codePoints().forEach(c -> {
                if (c == '"' || c == '\\') {
                    out.append('\\').append((char) c);
                } else if (c >= 0x20 && c < 0x7f) {
                    out.append((char) c);
                } else {
                    out.append("\\u{").append(Integer.toHexString(c)).append('}');
                }
            });
            return out.append('"').toString();
        }
        if (arg instanceof Integer || arg instanceof Boolean || arg instanceof Float) {
            return arg.toString();
        }
        return "<" + arg.getClass().getName() + ">";
    }
}
