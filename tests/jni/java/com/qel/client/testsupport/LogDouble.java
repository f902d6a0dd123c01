package com.qel.client.testsupport;

/** The platform log of the test shim. */
public final class LogDouble {
    private LogDouble() {}

    /** The lines logged since the last call, as "priority/tag: text". */
    public static native String[] drain();
}
