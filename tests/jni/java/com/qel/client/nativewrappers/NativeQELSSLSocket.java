package com.qel.client.nativewrappers;

/** A TLS socket: connected by itself, or made a TLS client over another connected socket. */
public class NativeQELSSLSocket extends NativeQELSocketBase {
    public native long nativeCreateSSLSocket();
    public native boolean nativeStartHandshake(long tls, long lower);
    public native byte[][] nativeGetPeerCertificateChain(long h);
    public static native byte[][] nativeGetPeerCertificateChainFromSSLSOCKET(long record);

    public NativeQELSSLSocket() {
        handle = nativeCreateSSLSocket();
    }

    public boolean startHandshake(NativeQELSocketBase lower) {
        return nativeStartHandshake(handle, lower.getNativeSocketPointer());
    }

    public byte[][] peerCertificateChain() {
        return nativeGetPeerCertificateChain(handle);
    }
}
