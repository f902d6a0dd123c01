package com.qel.client.testsupport;

/** Probe natives of the test build of the library (-Dqel.lib=qeljnitest), for a session being set up. */
public final class SessionProbe {
    private SessionProbe() {}

    /** Turns the static channels off for the next connect (the scripted server's recordings have none). */
    public static native boolean withoutChannels();

    /** Records what the connection sends, as plaintext, into a file of mode 0600; between setRdpSocket and connect. */
    public static native boolean recordSent(String path);

    /** The transport takes the socket of the peer setRdpSocket gave, as connect does. */
    public static native boolean attachTransport();

    /** Starts TLS on the attached transport, as the engine does once the server selected it. */
    public static native boolean startTransportTls();

    /** One send of that many bytes through the transport: its answer as the engine reads it. */
    public static native int transportSend(int length);

    /** One read of at most that many bytes through the transport, blocking as the engine's: its answer as the engine reads it. */
    public static native int transportReceive(int length);

    /** The engine's close of the transport. */
    public static native boolean closeTransport();

    /** The engine's reconnect of the transport (a redirection, a fallback): the peer's reconnect, then the attach. */
    public static native boolean reconnectTransport(String host, int port);

    /** Where the transport's running TLS connection record lies (0 for none): a test sees the allocator use a place again. */
    public static native long transportRecord();

    /** Native socket objects not deleted yet: live handles, and destroyed ones a call or the session still holds. */
    public static native int socketObjects();

    /**
     * The next send the library makes stops after it read its descriptor (in the kernel's send, or in
     * the TLS write under its record's lock), as a descheduled thread would, until releaseSend.
     */
    public static native void stallNextSend();

    /** Whether a send stopped within the seconds given. */
    public static native boolean awaitSendStalled(int seconds);

    public static native void releaseSend();
}
