package com.qel.client.nativewrappers;

/**
 * A native socket of the Java side; the handle is the library's value for it (0 for none), never given
 * again once destroyed. The natives are registered by the library at load. Harness choice: instance
 * natives (the library never reads the object argument).
 */
public abstract class NativeQELSocketBase {
    protected long handle;
    // What setSoTimeout set last, for a reconnect's new socket.
    private volatile int soTimeout;

    public long getNativeSocketPointer() {
        return handle;
    }

    public native void nativeDestroySocket(long h);
    public native void nativeSetSoTimeout(long h, int seconds);
    public native void nativeTcpNoDelay(long h, boolean on);
    public native boolean nativeConnect(long h, String host, int port, int timeoutMs);
    public native boolean nativeWrite(long h, byte[] data, int offset, int length);
    public native int nativeRead(long h, byte[] data, int offset, int length);
    public native void nativeShutdown(long h);
    public native void nativeCloseSocket(long h);
    public native int nativeGetLocalPort(long h);
    public native byte[] nativeGetLocalAddress(long h);
    public native byte[] nativeGetPeerAddress(long h);

    public boolean connect(String host, int port, int timeoutMs) { return nativeConnect(handle, host, port, timeoutMs); }
    public void setSoTimeout(int seconds) {
        soTimeout = seconds;
        nativeSetSoTimeout(handle, seconds);
    }
    /** The read time-out setSoTimeout set, in seconds (0: none). */
    public int soTimeout() { return soTimeout; }
    public void setTcpNoDelay(boolean on) { nativeTcpNoDelay(handle, on); }
    public boolean write(byte[] data, int offset, int length) { return nativeWrite(handle, data, offset, length); }
    public int read(byte[] data, int offset, int length) { return nativeRead(handle, data, offset, length); }
    public void shutdown() { nativeShutdown(handle); }
    public void close() { nativeCloseSocket(handle); }
    public int localPort() { return nativeGetLocalPort(handle); }
    public byte[] localAddress() { return nativeGetLocalAddress(handle); }
    public byte[] peerAddress() { return nativeGetPeerAddress(handle); }

    public void destroy() {
        nativeDestroySocket(handle);
        handle = 0;
    }
}
