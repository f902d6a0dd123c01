package com.qel.client.nativewrappers;

/**
 * The Java peer of the engine's transport: it hands the connected socket over, opens new
 * connections for redirection or fallback, and decides on the server's certificate. The verifier
 * sees the peer's chain (empty under standard security, which has no certificate).
 */
public class RDPSocket {
    /** Decides on a server certificate chain, its own certificate first. */
    public interface Verifier {
        boolean accept(byte[][] chain);
    }

    private NativeQELSocketBase socket;
    private final Verifier verifier;
    private final boolean useTls;
    // What this session's attachNativeImpl received; read by other threads (a Cancel).
    private volatile long session;
    public volatile int verifications;
    public volatile int lastChainLength = -1;

    public RDPSocket(NativeQELSocketBase connected, Verifier verifier, boolean useTls) {
        this.socket = connected;
        this.verifier = verifier;
        this.useTls = useTls;
    }

    public static native void nativeForceCloseSocket(long session);

    /** Ends the session from any thread: a blocked read of the session ends. */
    public void forceClose() {
        nativeForceCloseSocket(session);
    }

    /** The value this session's attachNativeImpl received, 0 before the first. */
    public long sessionValue() {
        return session;
    }

    public NativeQELSocketBase attachNativeImpl(long session) {
        this.session = session;
        return socket;
    }

    /** Destroys the socket this peer hands over, at the application's end (after cleanUp). */
    public void destroySocket() {
        if (socket != null) socket.destroy();
    }

    /** A new connection (a redirection, a fallback) with the read time-out of the one it replaces. */
    public boolean reconnect(String host, int port) {
        NativeQELSocketBase fresh = useTls ? new NativeQELSSLSocket() : new NativeQELSocket();
        if (socket != null) fresh.setSoTimeout(socket.soTimeout());
        if (!fresh.connect(host, port, 10000)) {
            fresh.destroy();
            return false;
        }
        return reconnectWith(fresh);
    }

    /**
     * Makes a connected socket the one the next attachNativeImpl hands over, and destroys the one it
     * replaces: the transport let go of that before it asked for a new connection.
     */
    protected boolean reconnectWith(NativeQELSocketBase connected) {
        NativeQELSocketBase replaced = socket;
        socket = connected;
        if (replaced != null && replaced != connected) replaced.destroy();
        return true;
    }

    public boolean verifyTLSCertificate(long record) {
        byte[][] chain = NativeQELSSLSocket.nativeGetPeerCertificateChainFromSSLSOCKET(record);
        verifications++;
        lastChainLength = chain == null ? -1 : chain.length;
        return chain != null && verifier.accept(chain);
    }

    public AndroidString getMacAddrAndroidStr() {
        return new AndroidString("02:00:00:00:00:01");
    }

    public AndroidString getHostNameAndroidStr() {
        return new AndroidString("qel-java");
    }
}
