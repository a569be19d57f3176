package com.tavelo.standins;

import android.app.Activity;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The host activity with the account platform's native SDK. "NUVAPlatformRequest" answers the
 * envelope's "uri" as a phone's SDK does, later and from a thread of its own, with a message to
 * the facade's "NUVAPlatformCallBack":
 *   "sInit"  -> {"uri":"sInitCall","r":"200"}
 *   "sLogin" -> {"uri":"sLoginCall","r":"200","type":"login","uid":"700000001",
 *                "token":"stand-in-token"}
 *   "sLogout" -> {"uri":"sLogoutCall","r":"200"}
 * Other envelopes get no answer; answerEnvelope changes the table. "NUVAPlatformGetPort" answers
 * "http://127.0.0.1:" and the port, "NUVAPlatformGetIp" "192.0.2.1", unless a test scripted
 * other answers.
 */
public class HostActivity extends Activity {
    private static final String CLASS = "com.tavelo.standins.HostActivity.";
    private static final Pattern URI = Pattern.compile("\"uri\"\\s*:\\s*\"([^\"]*)\"");
    private static final Map<String, String> answers = new HashMap<>();

    static {
        answers.put("sInit", "{\"uri\":\"sInitCall\",\"r\":\"200\"}");
        answers.put("sLogin", "{\"uri\":\"sLoginCall\",\"r\":\"200\",\"type\":\"login\","
                + "\"uid\":\"700000001\",\"token\":\"stand-in-token\"}");
        answers.put("sLogout", "{\"uri\":\"sLogoutCall\",\"r\":\"200\"}");
    }

    /** The answer to envelopes of that "uri"; null for none. */
    public static synchronized void answerEnvelope(String uri, String answer) {
        if (answer == null) {
            answers.remove(uri);
        } else {
            answers.put(uri, answer);
        }
    }

    public String NUVAPlatformRequest(String envelope) {
        String result = Script.record(CLASS + "NUVAPlatformRequest", envelope);
        Matcher uri = URI.matcher(envelope);
        String answer;
        synchronized (HostActivity.class) {
            answer = uri.find() ? answers.get(uri.group(1)) : null;
        }
        if (answer != null) {
            Script.send("NUVA", "NUVAPlatformCallBack", answer, true);
        }
        return result != null ? result : "";
    }

    public String NUVAPlatformGetPort(int port) {
        String result = Script.record(CLASS + "NUVAPlatformGetPort", port);
        return result != null ? result : "http://127.0.0.1:" + port;
    }

    public String NUVAPlatformGetIp() {
        String result = Script.record(CLASS + "NUVAPlatformGetIp");
        return result != null ? result : "192.0.2.1";
    }
}
