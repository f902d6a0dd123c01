package com.qel.client.testsupport;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLSocket;

/**
 * A scripted server that sends the client on: each connection replays a recorded session (as
 * ReplayServer does) up to a record where the session is active, then sends a Server Redirection
 * PDU to this same address and port and its ultimatum; the last connection holds there until
 * finished. It keeps the first bytes the client wrote on every connection, which must be its
 * X.224 Connection Request.
 */
public final class RedirectingServer implements AutoCloseable {
    private final List<ReplayServer.Record> records;
    private final int activeAt;
    private final int redirections;
    private final ServerSocket server;
    private final List<byte[]> firstBytes = Collections.synchronizedList(new ArrayList<>());
    private final CountDownLatch lastActive = new CountDownLatch(1);
    private final CountDownLatch finished = new CountDownLatch(1);
    private volatile Socket connection;
    private volatile Exception failure;
    private final Thread serving;

    public RedirectingServer(String fixture, int activeAt, int redirections) throws Exception {
        this.records = ReplayServer.read(System.getProperty("qel.fixtures") + "/" + fixture);
        this.activeAt = activeAt;
        this.redirections = redirections;
        this.server = new ServerSocket(0, 2, InetAddress.getByName("127.0.0.1"));
        serving = new Thread(this::serve, "redirecting-server");
        serving.setDaemon(true);
        serving.start();
    }

    public int port() {
        return server.getLocalPort();
    }

    /** Waits until the last connection's session is active; false after the time-out or a failure. */
    public boolean awaitLastActive(long seconds) throws InterruptedException {
        return lastActive.await(seconds, TimeUnit.SECONDS) && failure == null;
    }

    /** Lets the last connection end (after the client's disconnect request). */
    public void finish() {
        finished.countDown();
    }

    public Exception failure() {
        return failure;
    }

    /** The first six bytes (or fewer) the client wrote on each connection so far. */
    public List<byte[]> firstBytes() {
        synchronized (firstBytes) {
            return new ArrayList<>(firstBytes);
        }
    }

    /** Whether bytes open with an X.224 Connection Request: TPKT 03 00, length, then the CR code 0xE0. */
    public static boolean isConnectionRequest(byte[] bytes) {
        return bytes.length >= 6 && bytes[0] == 3 && bytes[1] == 0 && (bytes[5] & 0xF0) == 0xE0;
    }

    public static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) out.append(String.format("%02x ", b & 0xFF));
        return out.toString().trim();
    }

    // An X.224 Data TPDU around MCS bytes.
    static byte[] dataTpdu(byte[] mcs) {
        int length = mcs.length + 7;
        byte[] out = new byte[length];
        byte[] head = {3, 0, (byte) (length >> 8), (byte) length, 2, (byte) 0xF0, (byte) 0x80};
        System.arraycopy(head, 0, out, 0, head.length);
        System.arraycopy(mcs, 0, out, head.length, mcs.length);
        return out;
    }

    static void le16(java.io.ByteArrayOutputStream out, int v) {
        out.write(v);
        out.write(v >> 8);
    }

    static void le32(java.io.ByteArrayOutputStream out, int v) {
        le16(out, v);
        le16(out, v >> 16);
    }

    /** A Server Redirection PDU on the I/O channel (1003) naming this address, then the server's ultimatum. */
    static byte[] redirectionAndUltimatum() {
        byte[] address = "127.0.0.1\0".getBytes(StandardCharsets.UTF_16LE);
        java.io.ByteArrayOutputStream packet = new java.io.ByteArrayOutputStream();
        le16(packet, 0x0400);  // flags
        le16(packet, 4 + 8 + 4 + address.length);  // length
        le32(packet, 7);  // sessionId
        le32(packet, 0x1);  // redirFlags: TargetNetAddress
        le32(packet, address.length);
        packet.write(address, 0, address.length);
        java.io.ByteArrayOutputStream share = new java.io.ByteArrayOutputStream();
        le16(share, packet.size() + 8);  // totalLength
        le16(share, 0x1A);  // Server Redirection PDU, version 1
        le16(share, 0x03EA);  // pduSource
        le16(share, 0);  // pad
        share.write(packet.toByteArray(), 0, packet.size());
        byte[] payload = share.toByteArray();
        java.io.ByteArrayOutputStream mcs = new java.io.ByteArrayOutputStream();
        byte[] head = {0x68, 0x00, 0x01, 0x03, (byte) 0xEB, 0x70, (byte) (0x80 | (payload.length >> 8)),
                (byte) payload.length};
        mcs.write(head, 0, head.length);
        mcs.write(payload, 0, payload.length);
        byte[] redirection = dataTpdu(mcs.toByteArray());
        byte[] ultimatum = dataTpdu(new byte[] {0x21, (byte) 0x80});
        byte[] out = new byte[redirection.length + ultimatum.length];
        System.arraycopy(redirection, 0, out, 0, redirection.length);
        System.arraycopy(ultimatum, 0, out, redirection.length, ultimatum.length);
        return out;
    }

    // The client's first TPKT, whatever it is: its first bytes are kept; false when it is no TPKT.
    boolean readFirst(InputStream in) throws IOException {
        DataInputStream data = new DataInputStream(in);
        byte[] head = new byte[6];
        data.readFully(head);
        firstBytes.add(head);
        if (!isConnectionRequest(head)) return false;
        int length = (head[2] & 0xFF) << 8 | (head[3] & 0xFF);
        data.readFully(new byte[Math.max(0, length - 6)]);
        return true;
    }

    // Reads the client's bytes until it closes; counts the latch down then.
    static void drain(InputStream in, CountDownLatch closed) {
        Thread t = new Thread(() -> {
            byte[] sink = new byte[4096];
            try {
                while (in.read(sink) >= 0) {
                }
            } catch (IOException e) {
                // the connection is gone
            }
            closed.countDown();
        }, "redirecting-drain");
        t.setDaemon(true);
        t.start();
    }

    private void serve() {
        try {
            for (int round = 0; round <= redirections; round++) {
                try (Socket plain = server.accept()) {
                    connection = plain;
                    if (!readFirst(plain.getInputStream())) return;
                    OutputStream out = plain.getOutputStream();
                    CountDownLatch clientClosed = new CountDownLatch(1);
                    for (int i = 0; i < activeAt && i < records.size(); i++) {
                        ReplayServer.Record r = records.get(i);
                        if (r.tag == 'D') {
                            out.write(r.bytes);
                        } else if (r.tag == 'T') {
                            out.flush();
                            SSLSocket tls = (SSLSocket) TestTls.serverContext().getSocketFactory().createSocket(plain,
                                    "127.0.0.1", plain.getPort(), false);
                            tls.setUseClientMode(false);
                            tls.startHandshake();
                            out = tls.getOutputStream();
                            drain(tls.getInputStream(), clientClosed);
                        }
                    }
                    out.flush();
                    if (round < redirections) {
                        out.write(redirectionAndUltimatum());
                        out.flush();
                        // The client closes this connection before it opens the next.
                        clientClosed.await(30, TimeUnit.SECONDS);
                    } else {
                        lastActive.countDown();
                        finished.await();
                    }
                }
            }
        } catch (Exception e) {
            failure = e;
        } finally {
            lastActive.countDown();
        }
    }

    @Override
    public void close() throws IOException {
        finished.countDown();
        server.close();
        Socket s = connection;
        if (s != null && !s.isClosed()) s.close();
        try {
            serving.join(10000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
