package com.qel.client.jnitest;

import com.qel.client.nativewrappers.AndroidString;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Loads libqelrdp.so and a test library built from the same engine objects into a real JVM (run
 * with -Xcheck:jni) and checks the JNI side of the engine string, the platform helpers, the
 * credential prompt and the per-thread environment of native threads.
 */
public final class JniSmokeTest {
    // Natives of libqeljnitest.so.
    static native byte[] copyToUtf8(AndroidString s);
    static native String copyToString(AndroidString s);
    static native int length(AndroidString s);
    static native String splitUser(AndroidString s, boolean keepUpn);
    static native boolean setPlatformHelper(Object helper);
    static native String platformNames();
    static native String requestCredentials(Object handler);
    static native Object[] runNativeThread();

    private static int passed;
    private static int failed;

    private static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED: " + what);
        }
    }

    private static void checkEquals(Object expected, Object actual, String what) {
        check(expected == null ? actual == null : expected.equals(actual),
                what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    /** The Java platform-helper object. */
    public static final class PlatformHelper {
        public void playSound(int duration, int frequency) {}
        public AndroidString GetTimeZoneName() { return new AndroidString("Europe/Berlin"); }
        public AndroidString GetPlatform() { return null; }
        public AndroidString GetVendor() { throw new IllegalStateException("no vendor"); }
        public AndroidString GetModel() { return new AndroidString("Modèl \u042F"); }
    }

    /** The Java credential prompt. */
    public static final class EventHandler {
        private final boolean answer;
        EventHandler(boolean answer) { this.answer = answer; }
        public boolean OnUI_RequestCredentialsUpdate() { return answer; }
        public AndroidString GetNewUserName() { return new AndroidString("DOM\\Jos\u00e9"); }
        public AndroidString GetNewPassword() { return new AndroidString("p\u00e4ss \uD83D\uDE00"); }
    }

    private static void strings() {
        String[] texts = {"", "abc", "Jos\u00e9\\dom", "\u042F/\u0444\u0430\u0439\u043B", "a\uD83D\uDE00b", "\u015C\\x"};
        for (String t : texts) {
            AndroidString s = new AndroidString(t);
            checkEquals(t, copyToString(s), "UTF-16 round trip of " + t);
            check(Arrays.equals(t.getBytes(StandardCharsets.UTF_8), copyToUtf8(s)), "UTF-8 of " + t);
            checkEquals(t.length(), length(s), "length of " + t);
        }
        // Only one form given: the other is made from it.
        byte[] utf8 = "\u042F\uD83D\uDE00".getBytes(StandardCharsets.UTF_8);
        checkEquals("\u042F\uD83D\uDE00", copyToString(new AndroidString(utf8, null)), "UTF-16 made from UTF-8");
        byte[] utf16 = "Jos\u00e9".getBytes(StandardCharsets.UTF_16LE);
        check(Arrays.equals("Jos\u00e9".getBytes(StandardCharsets.UTF_8), copyToUtf8(new AndroidString(null, utf16))),
                "UTF-8 made from UTF-16");
        checkEquals("", copyToString(new AndroidString(null, null)), "no forms");
        checkEquals("", copyToString(null), "null object");
        checkEquals("dom|Jos\u00e9", splitUser(new AndroidString("Jos\u00e9\\dom"), false), "split at the backslash");
        checkEquals("\u042F\u043D|dom", splitUser(new AndroidString("\u042F\u043D@dom"), false), "split at the at sign");
        checkEquals("u@d.example|", splitUser(new AndroidString("u@d.example"), true), "UPN kept whole");
    }

    private static void platformHelpers() {
        checkEquals("|||0|", platformNames(), "names without a helper");
        check(setPlatformHelper(new PlatformHelper()), "helper set");
        // model | vendor (throws) | platform (null) | time-zone result | time-zone name
        checkEquals("Modèl \u042F|||1|Europe/Berlin", platformNames(), "names from the helper");
    }

    private static void credentials() {
        checkEquals("0|old|oldpw", requestCredentials(null), "no handler");
        checkEquals("0|old|oldpw", requestCredentials(new EventHandler(false)), "user cancelled");
        checkEquals("1|DOM\\Jos\u00e9|p\u00e4ss \uD83D\uDE00", requestCredentials(new EventHandler(true)), "new credentials");
    }

    private static void nativeThreads() throws InterruptedException {
        Object[] result = runNativeThread();
        check(result != null && result.length == 3, "native thread ran");
        if (result == null || result.length != 3) return;
        Thread t = (Thread) result[0];
        check(t != null && t != Thread.currentThread(), "native thread was attached as its own Java thread");
        checkEquals(Boolean.TRUE, result[1], "native thread kept one environment and saw itself alive");
        checkEquals("Modèl \u042F", result[2], "helper called from the native thread");
        if (t != null) {
            t.join(5000);
            check(!t.isAlive(), "native thread detached when it ended");
        }
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("qelrdp");  // JNI_OnLoad must accept this VM
        System.loadLibrary("qeljnitest");
        strings();
        platformHelpers();
        credentials();
        nativeThreads();
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }
}
