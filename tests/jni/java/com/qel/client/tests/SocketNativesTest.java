package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.NativeQELSSLSocket;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.NativeQELSocketBase;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.testsupport.NativeLibrary;
import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.security.KeyStore;
import java.security.cert.Certificate;
import java.time.Duration;
import java.util.Arrays;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLServerSocket;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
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

    static KeyStore keyStore() throws Exception {
        KeyStore store = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(System.getProperty("qel.keystore"))) {
            store.load(in, "changeit".toCharArray());
        }
        return store;
    }

    static Peer tlsPeer() throws Exception {
        KeyManagerFactory keys = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        keys.init(keyStore(), "changeit".toCharArray());
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(keys.getKeyManagers(), null, null);
        SSLServerSocket server = (SSLServerSocket) context.getServerSocketFactory()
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
        Certificate expected = keyStore().getCertificate("qel");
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
}
