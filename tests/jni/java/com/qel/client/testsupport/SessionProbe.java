package com.qel.client.testsupport;

/** Probe natives of the test build of the library (-Dqel.lib=qeljnitest), for a session being set up. */
public final class SessionProbe {
    private SessionProbe() {}

    /** Turns the static channels off for the next connect (the scripted server's recordings have none). */
    public static native boolean withoutChannels();

    /** Records what the connection sends, as plaintext, into a file of mode 0600; between setRdpSocket and connect. */
    public static native boolean recordSent(String path);
}
