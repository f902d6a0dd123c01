package com.qel.client.nativewrappers;

/** A plain TCP socket. */
public class NativeQELSocket extends NativeQELSocketBase {
    public native long nativeCreateSocket();

    public NativeQELSocket() {
        handle = nativeCreateSocket();
    }
}
