package com.qel.client.testsupport;

/**
 * Loads the library under test once: libqelrdp.so, or with -Dqel.lib=qeljnitest the test build of
 * the same objects that adds probe natives. The shim comes with it.
 */
public final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    public static synchronized void load() {
        if (loaded) return;
        System.loadLibrary("qelandroidshim");
        System.loadLibrary(System.getProperty("qel.lib", "qelrdp"));
        loaded = true;
    }
}
