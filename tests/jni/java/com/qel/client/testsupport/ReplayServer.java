package com.qel.client.testsupport;

import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.zip.GZIPInputStream;
import javax.net.ssl.SSLSocket;

/**
 * A scripted server over a real loopback connection: it answers the client's Connection Request with
 * a recorded server stream (the end-to-end fixtures, -Dqel.fixtures), starts TLS where the recording
 * did (with the test-made certificate, -Dqel.keystore) and sends the rest. It holds the stream at a
 * record chosen by the test until resumed, and where the recorded client asked to disconnect until
 * finished; what the client sends after its request is read and dropped.
 */
public final class ReplayServer implements AutoCloseable {
    static final class Record {
        final char tag;
        final byte[] bytes;

        Record(char tag, byte[] bytes) {
            this.tag = tag;
            this.bytes = bytes;
        }
    }

    private final List<Record> records;
    private final int holdAt;
    private final ServerSocket server;
    private final CountDownLatch held = new CountDownLatch(1);
    private final CountDownLatch resumed = new CountDownLatch(1);
    private final CountDownLatch finished = new CountDownLatch(1);
    private final CountDownLatch clientClosed = new CountDownLatch(1);
    private volatile Socket connection;
    // Sent in place of the rest of the stream when the test asks (redirect), then the connection ends.
    private volatile byte[] instead;
    private volatile Exception failure;
    private final Thread serving;

    /** Serves fixture once; holdAt is the index of the record the stream stops before (-1: none). */
    public ReplayServer(String fixture, int holdAt) throws Exception {
        this.records = read(System.getProperty("qel.fixtures") + "/" + fixture);
        this.holdAt = holdAt;
        this.server = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"));
        serving = new Thread(this::serve, "replay-server");
        serving.setDaemon(true);
        serving.start();
    }

    public int port() {
        return server.getLocalPort();
    }

    /** The client's port of the connection, as this side sees it; 0 before the client came. */
    public int clientPort() {
        Socket s = connection;
        return s == null ? 0 : s.getPort();
    }

    /** Waits until the stream is held (at the test's record, or else where the client disconnected); false after the time-out. */
    public boolean awaitHeld(long seconds) throws InterruptedException {
        return held.await(seconds, TimeUnit.SECONDS);
    }

    public void resume() {
        resumed.countDown();
    }

    /**
     * In place of the rest of the stream (from the hold on), sends a Server Redirection PDU to address
     * (the port stays the client's), then the MCS Disconnect Provider Ultimatum, as a broker does, and
     * closes once the client has.
     */
    public void redirect(String address) {
        instead = concat(ioData(redirection(address)), dataTpdu(new byte[] {0x21, (byte) 0x80}));
        resumed.countDown();
    }

    static byte[] concat(byte[]... parts) {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        for (byte[] p : parts) out.write(p, 0, p.length);
        return out.toByteArray();
    }

    static byte[] le16(int v) {
        return new byte[] {(byte) v, (byte) (v >> 8)};
    }

    static byte[] le32(int v) {
        return new byte[] {(byte) v, (byte) (v >> 8), (byte) (v >> 16), (byte) (v >> 24)};
    }

    // An X.224 Data TPDU in its TPKT around MCS bytes.
    static byte[] dataTpdu(byte[] mcs) {
        int length = mcs.length + 7;
        return concat(new byte[] {3, 0, (byte) (length >> 8), (byte) length, 2, (byte) 0xF0, (byte) 0x80}, mcs);
    }

    // A Send Data Indication on the I/O channel (1003).
    static byte[] ioData(byte[] payload) {
        int n = payload.length;
        return dataTpdu(concat(new byte[] {0x68, 0, 1, 0x03, (byte) 0xEB, 0x70, (byte) (0x80 | n >> 8), (byte) n}, payload));
    }

    // The Server Redirection share PDU whose packet gives only the target's address (LB_TARGET_NET_ADDRESS).
    static byte[] redirection(String address) {
        byte[] text = (address + "\0").getBytes(StandardCharsets.UTF_16LE);
        byte[] body = concat(le32(7), le32(0x1), le32(text.length), text);
        byte[] packet = concat(le16(0x0400), le16(body.length + 4), body);
        byte[] pdu = concat(new byte[] {0, 0}, packet);
        return concat(le16(pdu.length + 6), le16(0x1A), le16(1002), pdu);
    }

    /** Lets the stream end after the client's disconnect request. */
    public void finish() {
        resumed.countDown();
        finished.countDown();
    }

    /** What went wrong on the server's side, or null. */
    public Exception failure() {
        return failure;
    }

    static List<Record> read(String path) throws IOException {
        List<Record> out = new ArrayList<>();
        try (InputStream file = new FileInputStream(path);
                DataInputStream in = new DataInputStream(path.endsWith(".gz") ? new GZIPInputStream(file) : file)) {
            byte[] magic = new byte[11];
            in.readFully(magic);
            if (!new String(magic, StandardCharsets.US_ASCII).equals("QELRDPREC1\n")) throw new IOException(path + " is not a recording");
            int tag;
            while ((tag = in.read()) >= 0) {
                int length = Integer.reverseBytes(in.readInt());
                byte[] bytes = new byte[length];
                in.readFully(bytes);
                out.add(new Record((char) tag, bytes));
            }
        }
        return out;
    }

    // The client's X.224 Connection Request: one TPKT.
    static void readRequest(InputStream in) throws IOException {
        DataInputStream data = new DataInputStream(in);
        byte[] header = new byte[4];
        data.readFully(header);
        int length = (header[2] & 0xFF) << 8 | (header[3] & 0xFF);
        data.readFully(new byte[Math.max(0, length - 4)]);
    }

    void drain(InputStream in) {
        Thread t = new Thread(() -> {
            byte[] sink = new byte[4096];
            try {
                while (in.read(sink) >= 0) {
                }
            } catch (IOException e) {
                // the connection is gone
            }
            clientClosed.countDown();
        }, "replay-drain");
        t.setDaemon(true);
        t.start();
    }

    private void serve() {
        try (Socket plain = server.accept()) {
            connection = plain;
            readRequest(plain.getInputStream());
            OutputStream out = plain.getOutputStream();
            Socket current = plain;
            for (int i = 0; i < records.size(); i++) {
                if (i == holdAt) {
                    out.flush();
                    held.countDown();
                    resumed.await();
                    byte[] bytes = instead;
                    if (bytes != null) {
                        out.write(bytes);
                        out.flush();
                        break;
                    }
                }
                Record r = records.get(i);
                switch (r.tag) {
                    case 'D':
                        out.write(r.bytes);
                        out.flush();
                        break;
                    case 'T': {
                        SSLSocket tls = (SSLSocket) TestTls.serverContext().getSocketFactory().createSocket(plain, "127.0.0.1", plain.getPort(), false);
                        tls.setUseClientMode(false);
                        tls.startHandshake();
                        current = tls;
                        out = tls.getOutputStream();
                        drain(tls.getInputStream());
                        break;
                    }
                    case 'Q':
                        out.flush();
                        held.countDown();
                        finished.await();
                        break;
                    default:
                        break;  // the recorded key: the live one comes with the handshake
                }
            }
            out.flush();
            held.countDown();
            // As a server does once the client asked to leave: it closes after the client, or soon after.
            clientClosed.await(5, TimeUnit.SECONDS);
            current.close();
        } catch (Exception e) {
            failure = e;
            held.countDown();
        }
    }

    /**
     * Lets the stream go on to its end and closes the server. A connection its own thread is still
     * closing is left to it (two closes of one socket at once can fail); one still open after a
     * while is closed here.
     */
    @Override
    public void close() throws IOException {
        resumed.countDown();
        finished.countDown();
        server.close();
        try {
            serving.join(10000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        Socket s = connection;
        if (s != null && !s.isClosed()) s.close();
    }
}
