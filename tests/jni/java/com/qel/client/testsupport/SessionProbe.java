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

    /** Native socket objects not deleted yet: live handles, and destroyed ones a call or the session still holds. */
    public static native int socketObjects();
}
