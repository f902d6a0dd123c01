package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.NativeQELSSLSocket;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.NativeQELSocketBase;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.testsupport.NativeLibrary;
import com.qel.client.testsupport.Readme;
import com.qel.client.testsupport.TestTls;
import java.io.DataInputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.security.cert.Certificate;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import javax.net.ssl.SSLServerSocket;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The socket natives against local servers: plain TCP (IPv4 and IPv6) and TLS with a test-made certificate. */
class SocketNativesTest {
    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    /** One accepted connection of a local server, run on its own thread. */
    static final class Peer implements AutoCloseable {
        final ServerSocket server;
        final BlockingQueue<Socket> accepted = new ArrayBlockingQueue<>(1);

        Peer(ServerSocket server) {
            this.server = server;
            Thread t = new Thread(() -> {
                try {
                    Socket s = server.accept();
                    if (s instanceof javax.net.ssl.SSLSocket) ((javax.net.ssl.SSLSocket) s).startHandshake();
                    accepted.add(s);
                } catch (Exception e) {
                    // the test sees no connection
                }
            });
            t.setDaemon(true);
            t.start();
        }

        Socket take() throws InterruptedException {
            Socket s = accepted.poll(10, TimeUnit.SECONDS);
            assertNotNull(s, "the server accepted nothing");
            return s;
        }

        int port() { return server.getLocalPort(); }

        @Override
        public void close() throws java.io.IOException { server.close(); }
    }

    static Peer plainPeer(String address) throws Exception {
        return new Peer(new ServerSocket(0, 1, InetAddress.getByName(address)));
    }

    static Peer tlsPeer() throws Exception {
        SSLServerSocket server = (SSLServerSocket) TestTls.serverContext().getServerSocketFactory()
                .createServerSocket(0, 1, InetAddress.getByName("127.0.0.1"));
        return new Peer(server);
    }

    static NativeQELSocket connected(Peer peer, String host) {
        NativeQELSocket socket = new NativeQELSocket();
        assertTrue(socket.connect(host, peer.port(), 5000));
        return socket;
    }

    @Test
    void readsAreBufferedAndEndWithZeroWhenThePeerCloses() throws Exception {
        try (Peer peer = plainPeer("127.0.0.1")) {
            NativeQELSocket socket = connected(peer, "127.0.0.1");
            try (Socket other = peer.take()) {
                byte[] sent = new byte[3000];
                for (int i = 0; i < sent.length; i++) sent[i] = (byte) (i * 7);
                other.getOutputStream().write(sent);
                other.getOutputStream().flush();
                byte[] got = new byte[sent.length];
                assertEquals(10, socket.read(got, 0, 10));
                assertEquals(0, socket.read(got, 10, 0), "a read of length 0");
                assertEquals(-1, socket.read(got, 2999, 2), "a range past the array");
                assertEquals(-1, socket.read(got, -1, 1), "a negative offset");
                int at = 10;
                while (at < sent.length) {
                    int n = socket.read(got, at, sent.length - at);
                    assertTrue(n > 0 && n <= 2038, "read " + n);
                    at += n;
                }
                assertArrayEquals(sent, got);
            }
            byte[] more = new byte[16];
            assertEquals(0, socket.read(more, 0, more.length), "the peer closed");
            assertEquals(-1, socket.nativeRead(0, more, 0, more.length), "handle 0");
            socket.destroy();
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {1, 1024, 1025, 70000})
    void writesArriveWhole(int length) throws Exception {
        try (Peer peer = plainPeer("127.0.0.1")) {
            NativeQELSocket socket = connected(peer, "127.0.0.1");
            try (Socket other = peer.take()) {
                byte[] data = new byte[length + 8];
                for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 13 + 1);
                assertTrue(socket.write(data, 8, length));
                byte[] got = new byte[length];
                new DataInputStream(other.getInputStream()).readFully(got);
                assertArrayEquals(Arrays.copyOfRange(data, 8, 8 + length), got);
                assertFalse(socket.write(data, 9, length), "a range past the array");
                assertFalse(socket.nativeWrite(0, data, 0, 1), "handle 0");
            }
            socket.destroy();
        }
    }

    @Test
    void theJavaTimeOutStaysInForceAfterTheFirstRead() throws Exception {
        try (Peer peer = plainPeer("127.0.0.1")) {
            NativeQELSocket socket = new NativeQELSocket();
            socket.setSoTimeout(1);  // before connect: stored, applied by the connect
            assertTrue(socket.connect("127.0.0.1", peer.port(), 1500));
            try (Socket other = peer.take()) {
                other.getOutputStream().write(1);
                byte[] one = new byte[1];
                assertEquals(1, socket.read(one, 0, 1));
                // The idle read must end with the time-out, not block for ever.
                assertTimeoutPreemptively(Duration.ofSeconds(6), () -> assertEquals(-1, socket.read(one, 0, 1)));
            }
            socket.destroy();
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"127.0.0.1", "::1"})
    void addressesOfBothFamilies(String host) throws Exception {
        try (Peer peer = plainPeer(host)) {
            NativeQELSocket socket = connected(peer, host);
            try (Socket other = peer.take()) {
                byte[] expected = InetAddress.getByName(host).getAddress();
                assertArrayEquals(expected, socket.peerAddress());
                assertArrayEquals(expected, socket.localAddress());
                assertEquals(other.getPort(), socket.localPort());
            }
            socket.close();
            assertArrayEquals(new byte[4], socket.peerAddress(), "a closed socket has no peer");
            assertEquals(0, socket.localPort());
            socket.destroy();
        }
        NativeQELSocket unconnected = new NativeQELSocket();
        assertArrayEquals(new byte[4], unconnected.peerAddress());
        unconnected.destroy();
    }

    @Test
    void tlsHandshakeOverAPlainSocketGivesTheServersChain() throws Exception {
        Certificate expected = TestTls.certificate();
        try (Peer peer = tlsPeer()) {
            NativeQELSocket lower = connected(peer, "127.0.0.1");
            NativeQELSSLSocket tls = new NativeQELSSLSocket();
            assertEquals(0, tls.peerCertificateChain().length, "no connection yet");
            assertTrue(tls.startHandshake(lower));
            try (Socket other = peer.take()) {
                byte[][] chain = tls.peerCertificateChain();
                assertEquals(1, chain.length);
                assertArrayEquals(expected.getEncoded(), chain[0]);
                // The lower socket gave its descriptor away.
                assertEquals(0, lower.read(new byte[4], 0, 4));
                assertFalse(lower.write(new byte[4], 0, 4));
                byte[] hello = "hello over TLS".getBytes("UTF-8");
                assertTrue(tls.write(hello, 0, hello.length));
                assertFalse(tls.write(hello, 0, 0), "a TLS write of nothing");
                byte[] got = new byte[hello.length];
                new DataInputStream(other.getInputStream()).readFully(got);
                assertArrayEquals(hello, got);
                OutputStream out = other.getOutputStream();
                out.write(got);
                out.flush();
                byte[] back = new byte[hello.length];
                int at = 0;
                while (at < back.length) at += tls.read(back, at, back.length - at);
                assertArrayEquals(hello, back);
            }
            tls.destroy();
            lower.destroy();
        }
    }

    @Test
    void handlesOfTheWrongKindOrUnknownAreRefused() throws Exception {
        try (Peer peer = plainPeer("127.0.0.1")) {
            NativeQELSocket plain = connected(peer, "127.0.0.1");
            NativeQELSSLSocket tls = new NativeQELSSLSocket();
            // A plain handle is not a TLS socket.
            assertFalse(tls.nativeStartHandshake(plain.getNativeSocketPointer(), plain.getNativeSocketPointer()));
            assertEquals(0, tls.nativeGetPeerCertificateChain(plain.getNativeSocketPointer()).length);
            // Numbers the library never handed out.
            assertEquals(-1, plain.nativeRead(12345678L, new byte[1], 0, 1));
            assertEquals(0, NativeQELSSLSocket.nativeGetPeerCertificateChainFromSSLSOCKET(0).length);
            assertEquals(0, NativeQELSSLSocket.nativeGetPeerCertificateChainFromSSLSOCKET(0x1000).length);
            peer.take().close();
            tls.destroy();
            plain.destroy();
        }
    }

    /**
     * A destroyed socket's value names no socket made after it, however many: its read, write, port and
     * destroy answer as for an unknown value, and the next socket keeps its connection and its bytes.
     */
    @Test
    void aDestroyedSocketsValueNamesNoLaterSocket() throws Exception {
        assertTrue(Readme.states("a value kept past its destroy answers as an unknown one, whatever sockets were "
                + "made since"));
        try (Peer first = plainPeer("127.0.0.1"); Peer second = plainPeer("127.0.0.1")) {
            NativeQELSocket old = connected(first, "127.0.0.1");
            long stale = old.getNativeSocketPointer();
            first.take().close();
            old.destroy();
            // Made at once after the destroy: where a value was the object's address, this one had it.
            NativeQELSocket next = connected(second, "127.0.0.1");
            assertNotEquals(stale, next.getNativeSocketPointer(), "the next socket has the destroyed one's value");
            List<NativeQELSocket> more = new ArrayList<>();
            Set<Long> values = new HashSet<>(List.of(stale, next.getNativeSocketPointer()));
            for (int i = 0; i < 20; i++) {
                NativeQELSocket s = i % 2 == 0 ? new NativeQELSocket() : null;
                NativeQELSocketBase made = s != null ? s : new NativeQELSSLSocket();
                assertTrue(values.add(made.getNativeSocketPointer()), "a value given twice, at socket " + i);
                if (s != null) more.add(s);
                else made.destroy();
            }
            try (Socket other = second.take()) {
                other.getOutputStream().write("hello".getBytes("UTF-8"));
                other.getOutputStream().flush();
                byte[] got = new byte[16];
                assertEquals(-1, next.nativeRead(stale, got, 0, got.length), "read");
                assertFalse(next.nativeWrite(stale, got, 0, 4), "write");
                assertEquals(0, next.nativeGetLocalPort(stale), "port");
                next.nativeDestroySocket(stale);
                assertEquals(other.getPort(), next.localPort(), "the next socket after the stale destroy");
                assertEquals(5, next.read(got, 0, got.length), "the next socket's own bytes");
                assertArrayEquals("hello".getBytes("UTF-8"), Arrays.copyOf(got, 5));
                assertTrue(next.write(got, 0, 5));
                byte[] back = new byte[5];
                new DataInputStream(other.getInputStream()).readFully(back);
                assertArrayEquals(Arrays.copyOf(got, 5), back, "only the next socket's own write arrived");
            }
            next.destroy();
            for (NativeQELSocket s : more) s.destroy();
        }
    }

    /** A local server whose accept queue is full: the kernel drops a new connection's SYN, the connect waits. */
    static final class FullServer implements AutoCloseable {
        final ServerSocket server = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"));
        final List<Socket> queued = new ArrayList<>();

        FullServer() throws Exception {
            for (int i = 0; i < 16; i++) {
                Socket s = new Socket();
                try {
                    s.connect(server.getLocalSocketAddress(), 300);
                    queued.add(s);
                } catch (java.net.SocketTimeoutException e) {
                    s.close();
                    return;
                }
            }
            close();
            throw new IllegalStateException("the accept queue never filled");
        }

        @Override
        public void close() throws java.io.IOException {
            for (Socket s : queued) s.close();
            server.close();
        }
    }

    /**
     * A connect that waits (for a server whose queue is full, or for the TLS handshake of a server that accepts
     * and says nothing) ends at once, false and logged, when the application shuts down, closes or destroys
     * that socket; its own time-out is a minute away.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({"shutdown, plain", "close, plain", "destroy, plain", "destroy, tls", "close, tls handshake"})
    void anEndOfTheSocketEndsItsBlockedConnectAtOnce(String ending, String stage) throws Exception {
        String logged = "nativeConnect: ended at once: the socket was shut down, closed or destroyed meanwhile";
        assertTrue(Readme.states(logged));
        boolean handshake = stage.equals("tls handshake");
        try (AutoCloseable server = handshake ? new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))
                                              : new FullServer()) {
            int port = handshake ? ((ServerSocket) server).getLocalPort() : ((FullServer) server).server.getLocalPort();
            NativeQELSocketBase socket = stage.equals("plain") ? new NativeQELSocket() : new NativeQELSSLSocket();
            long handle = socket.getNativeSocketPointer();
            CompletableFuture<Boolean> connect =
                    CompletableFuture.supplyAsync(() -> socket.nativeConnect(handle, "127.0.0.1", port, 60000), THREADS);
            Thread.sleep(500);
            assertFalse(connect.isDone(), "the connect waits");
            com.qel.client.testsupport.LogDouble.drain();
            switch (ending) {
                case "shutdown": socket.shutdown(); break;
                case "close": socket.close(); break;
                default: socket.destroy(); break;
            }
            assertFalse(connect.get(20, TimeUnit.SECONDS), "the connect answered true");
            assertTrue(Arrays.asList(com.qel.client.testsupport.LogDouble.drain()).stream()
                    .anyMatch(line -> line.contains(logged)), "not logged: " + logged);
            if (!ending.equals("destroy")) {
                assertTrue(socket.read(new byte[1], 0, 1) <= 0, "no connection after the end");
                socket.destroy();
            }
        }
    }

    @Test
    void theVerifierSeesAnEmptyChainWithoutTls() {
        byte[][][] seen = new byte[1][][];
        RDPSocket transport = new RDPSocket(null, chain -> {
            seen[0] = chain;
            return false;
        }, false);
        assertFalse(transport.verifyTLSCertificate(0));
        assertNotNull(seen[0]);
        assertEquals(0, seen[0].length);
    }

    // ---- one socket, several threads ----

    /** A frame of the write case: length (4 bytes), writer, sequence number (4 bytes), then a payload both determine. */
    static byte[] frame(int writer, int seq) {
        int payload = (seq * 389 + writer * 1117) % 3000;  // within the write buffer and beyond it
        byte[] f = new byte[9 + payload];
        for (int i = 0; i < 4; i++) {
            f[i] = (byte) (f.length >>> (8 * i));
            f[5 + i] = (byte) (seq >>> (8 * i));
        }
        f[4] = (byte) writer;
        for (int i = 0; i < payload; i++) f[9 + i] = (byte) (writer * 97 + seq * 31 + i);
        return f;
    }

    /** Null when bytes are {@code frames} whole frames of each of writers 0 and 1, each writer's in order; else what is wrong. */
    static String wholeFrames(byte[] bytes, int frames) {
        int[] next = new int[2];
        int at = 0;
        while (at < bytes.length) {
            if (bytes.length - at < 9) return "a cut header at " + at;
            int length = 0, seq = 0;
            for (int i = 0; i < 4; i++) {
                length |= (bytes[at + i] & 0xFF) << (8 * i);
                seq |= (bytes[at + 5 + i] & 0xFF) << (8 * i);
            }
            int writer = bytes[at + 4];
            if (writer < 0 || writer > 1 || seq != next[writer] || length < 9 || length > bytes.length - at)
                return "a mixed frame at " + at;
            if (!Arrays.equals(frame(writer, seq), Arrays.copyOfRange(bytes, at, at + length)))
                return "frame " + seq + " of writer " + writer + " is not whole";
            next[writer]++;
            at += length;
        }
        return next[0] == frames && next[1] == frames ? null : next[0] + " and " + next[1] + " frames of " + frames;
    }

    /**
     * Whether the two readers' reads, each reader's in its own order, interleave to exactly the stream: every
     * byte read once. Where both could continue (a short read that matches either way) both are tried.
     */
    static boolean interleave(byte[] stream, List<byte[]> a, List<byte[]> b) {
        Set<Long> tried = new HashSet<>();
        List<int[]> stack = new ArrayList<>();
        stack.add(new int[] {0, 0, 0});
        while (!stack.isEmpty()) {
            int[] s = stack.remove(stack.size() - 1);
            int i = s[0], j = s[1], at = s[2];
            if (!tried.add(((long) i << 32) | j)) continue;
            if (i == a.size() && j == b.size()) return at == stream.length;
            if (i < a.size() && matches(stream, at, a.get(i))) stack.add(new int[] {i + 1, j, at + a.get(i).length});
            if (j < b.size() && matches(stream, at, b.get(j))) stack.add(new int[] {i, j + 1, at + b.get(j).length});
        }
        return false;
    }

    static boolean matches(byte[] stream, int at, byte[] read) {
        if (at + read.length > stream.length) return false;
        for (int k = 0; k < read.length; k++) if (stream[at + k] != read[k]) return false;
        return true;
    }

    /** A thread for each task: the readers block, and the common pool may have just one. */
    static final ExecutorService THREADS = Executors.newCachedThreadPool(r -> {
        Thread t = new Thread(r);
        t.setDaemon(true);
        return t;
    });

    static NativeQELSocketBase connectedOfKind(Peer peer, boolean tls) {
        NativeQELSocket plain = connected(peer, "127.0.0.1");
        if (!tls) return plain;
        NativeQELSSLSocket secure = new NativeQELSSLSocket();
        assertTrue(secure.startHandshake(plain));
        plain.destroy();
        return secure;
    }

    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void twoReadersAndTwoWritersShareOneSocket(boolean tls) throws Exception {
        assertTrue(Readme.states("so every byte of the stream arrives in exactly one read, and one read's bytes follow "
                + "the previous read's; writes run one at a time, so the bytes of one `nativeWrite` go out together, "
                + "never mixed with another's; a read and a write do not wait for each other."));
        byte[] stream = new byte[1 << 20];
        new Random(38).nextBytes(stream);
        final int frames = 500;
        try (Peer peer = tls ? tlsPeer() : plainPeer("127.0.0.1")) {
            NativeQELSocketBase socket = connectedOfKind(peer, tls);
            try (Socket other = peer.take()) {
                // The server sends the stream and takes in the frames at once.
                CompletableFuture<Void> sent = CompletableFuture.runAsync(() -> {
                    try {
                        other.getOutputStream().write(stream);
                        other.getOutputStream().flush();
                    } catch (java.io.IOException e) {
                        throw new RuntimeException(e);
                    }
                }, THREADS);
                CompletableFuture<byte[]> received = CompletableFuture.supplyAsync(() -> {
                    java.io.ByteArrayOutputStream all = new java.io.ByteArrayOutputStream();
                    byte[] buffer = new byte[16384];
                    try {
                        InputStream in = other.getInputStream();
                        for (int n; (n = in.read(buffer)) > 0;) all.write(buffer, 0, n);
                    } catch (java.io.IOException e) {
                        // the client's shutdown without a TLS close: everything before it was read
                    }
                    return all.toByteArray();
                }, THREADS);
                AtomicLong total = new AtomicLong();
                List<CompletableFuture<List<byte[]>>> readers = new ArrayList<>();
                for (int room : new int[] {700, 3000}) {  // less than one refill of the native buffer, and more
                    readers.add(CompletableFuture.supplyAsync(() -> {
                        List<byte[]> reads = new ArrayList<>();
                        byte[] into = new byte[room];
                        while (total.get() < stream.length) {
                            int n = socket.read(into, 0, room);
                            if (n <= 0) break;
                            reads.add(Arrays.copyOf(into, n));
                            total.addAndGet(n);
                        }
                        return reads;
                    }, THREADS));
                }
                List<CompletableFuture<Integer>> writers = new ArrayList<>();
                for (int w = 0; w < 2; w++) {
                    final int writer = w;
                    writers.add(CompletableFuture.supplyAsync(() -> {
                        int written = 0;
                        for (int seq = 0; seq < frames; seq++) {
                            byte[] f = frame(writer, seq);
                            if (!socket.write(f, 0, f.length)) break;
                            written++;
                        }
                        return written;
                    }, THREADS));
                }
                for (CompletableFuture<Integer> w : writers) assertEquals(frames, w.get(120, TimeUnit.SECONDS));
                sent.get(120, TimeUnit.SECONDS);
                for (int i = 0; i < 12000 && total.get() < stream.length; i++) Thread.sleep(10);
                // The reader that did not get the last bytes waits on: the shutdown ends its read.
                socket.shutdown();
                List<byte[]> a = readers.get(0).get(60, TimeUnit.SECONDS);
                List<byte[]> b = readers.get(1).get(60, TimeUnit.SECONDS);
                assertEquals(stream.length, total.get(), "every byte read once");
                assertTrue(interleave(stream, a, b), "the reads are not the stream cut in turns");
                assertNull(wholeFrames(received.get(60, TimeUnit.SECONDS), frames));
            }
            socket.destroy();
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"shutdown", "close", "destroy"})
    void readsWaitingBehindABlockedReadEndWhenTheSocketIsClosed(String ending) throws Exception {
        assertTrue(Readme.states("end a blocked read or write, and the calls queued behind it then return at once "
                + "(reads 0, or -1 on a TLS socket, writes false; a call made after the destroy answers as for an "
                + "unknown handle, -1 from `nativeRead`)"));
        try (Peer peer = plainPeer("127.0.0.1")) {
            NativeQELSocket socket = connected(peer, "127.0.0.1");
            long handle = socket.getNativeSocketPointer();
            try (Socket other = peer.take()) {
                assertTrue(other.isConnected());
                java.util.concurrent.CountDownLatch calling = new java.util.concurrent.CountDownLatch(3);
                List<CompletableFuture<Integer>> readers = new ArrayList<>();
                for (int r = 0; r < 3; r++) {
                    readers.add(CompletableFuture.supplyAsync(() -> {
                        calling.countDown();
                        return socket.nativeRead(handle, new byte[16], 0, 16);
                    }, THREADS));
                }
                assertTrue(calling.await(10, TimeUnit.SECONDS));
                Thread.sleep(200);  // one blocked on the silent peer, the others behind it
                switch (ending) {
                    case "shutdown": socket.shutdown(); break;
                    case "close": socket.close(); break;
                    default: socket.destroy(); break;
                }
                for (CompletableFuture<Integer> r : readers) {
                    // A read that a slow machine started only after the destroy answers as for an unknown handle.
                    int n = r.get(10, TimeUnit.SECONDS);
                    assertTrue(n == 0 || ending.equals("destroy") && n == -1, "read answered " + n);
                }
                assertEquals(ending.equals("destroy") ? -1 : 0, socket.nativeRead(handle, new byte[16], 0, 16));
            }
            if (!ending.equals("destroy")) socket.destroy();
        }
    }
}
