package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.NativeQELSocketBase;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.Readme;
import com.qel.client.testsupport.SessionProbe;
import com.qel.client.testsupport.TestTls;
import java.net.SocketTimeoutException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLSocket;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The phone's transport as the engine drives it, through the test build's probe natives
 * (-Dqel.lib=qeljnitest) over a socket of the socket natives, against a local server that goes away.
 */
class RdpTransportTest extends SessionTestBase {
    /** The transport's answer to a write that found the peer gone (IRdpSocket::kSendPeerClosed). */
    static final int SEND_PEER_CLOSED = -3;

    /** The bytes that arrive on s until it has been quiet for half a second. */
    static int bytesUntilQuiet(Socket s) throws java.io.IOException {
        s.setSoTimeout(500);
        int arrived = 0;
        try {
            for (int n; (n = s.getInputStream().read(new byte[256])) > 0;) arrived += n;
        } catch (SocketTimeoutException e) {
            // all there was
        }
        return arrived;
    }

    /** The server's side of the transport's TLS, the engine starting it on the attached transport. */
    static SSLSocket startTransportTls(Socket raw) throws Exception {
        SSLSocket s = (SSLSocket) TestTls.serverContext().getSocketFactory().createSocket(raw, null, raw.getPort(), true);
        s.setUseClientMode(false);
        CompletableFuture<Void> handshake = CompletableFuture.runAsync(() -> {
            try {
                s.startHandshake();
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        });
        assertTrue(SessionProbe.startTransportTls());
        handshake.get(10, TimeUnit.SECONDS);
        return s;
    }

    /**
     * A server that resets the connection (the next write fails with ECONNRESET) or closes it (the
     * write after the one its RST answers fails with EPIPE), plain or under TLS: the write that finds
     * it gone answers -3, so the engine reads what the server sent before it judges the end. Once
     * the engine closed the transport, a write moves nothing and fails nothing.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({"plain, reset", "plain, close", "tls, reset", "tls, close"})
    void aWriteThatFindsThePeerGoneAnswersPeerClosed(String layer, String end) throws Exception {
        assertTrue(RDP6.initLibrary());
        boolean tls = layer.equals("tls");
        try (ServerSocket server = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            try {
                socket.setSoTimeout(10);
                assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
                Socket raw = server.accept();
                try {
                    assertTrue(RDP6.setRdpSocket(new RDPSocket(socket, chain -> true, false)));
                    assertTrue(SessionProbe.attachTransport());
                    SSLSocket wrapped = tls ? startTransportTls(raw) : null;
                    assertEquals(100, SessionProbe.transportSend(100), "the server is there");

                    if (end.equals("reset")) raw.setSoLinger(true, 0);
                    if (wrapped != null && end.equals("close")) wrapped.close();  // its close_notify, then FIN
                    else raw.close();
                    int answer = 0;
                    for (int i = 0; i < 200; i++) {
                        answer = SessionProbe.transportSend(100);
                        if (answer != 100) break;
                        Thread.sleep(5);
                    }
                    assertEquals(SEND_PEER_CLOSED, answer);

                    assertTrue(SessionProbe.closeTransport());
                    assertEquals(0, SessionProbe.transportSend(100), "closed by the engine");
                } finally {
                    raw.close();
                }
            } finally {
                assertTrue(RDP6.cleanUp());
                socket.destroy();
            }
        }
    }

    /** What the transport's write answers once the application ended the connection (the engine's kSendEndedByApplication). */
    static final int SEND_ENDED_BY_APPLICATION = -4;

    /**
     * The application ends the socket while the session reads it, before TLS (a standard-security
     * session) or under the session's own TLS: the read ends at once, as the server's orderly end for a
     * shutdown or a close and with a failure for a destroy, and the writes after it answer the
     * application's end; nothing is freed under them, and cleanUp lets the object go.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({"plain, nativeDestroySocket, -1", "tls, nativeDestroySocket, -1", "plain, nativeShutdown, 0",
            "tls, nativeShutdown, 0", "plain, nativeCloseSocket, 0", "tls, nativeCloseSocket, 0"})
    void theApplicationsEndDuringTheSessionEndsItsReadsAndWrites(String layer, String ending, int read)
            throws Exception {
        assertTrue(Readme.states("`nativeDestroySocket` of it during the session frees nothing the session uses: the "
                + "connection is shut down (the session's own TLS over it too), the session's reads and writes fail "
                + "from then on"));
        assertTrue(RDP6.initLibrary());
        try (ServerSocket server = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            try (Socket raw = server.accept()) {
                assertTrue(RDP6.setRdpSocket(new RDPSocket(socket, chain -> true, false)));
                assertTrue(SessionProbe.attachTransport());
                if (layer.equals("tls")) startTransportTls(raw);
                CompletableFuture<Integer> reading = CompletableFuture.supplyAsync(() -> SessionProbe.transportReceive(100));
                Thread.sleep(200);
                assertFalse(reading.isDone(), "the session waits for the server");
                if (ending.equals("nativeShutdown")) socket.shutdown();
                else if (ending.equals("nativeCloseSocket")) socket.close();
                else socket.destroy();
                assertEquals(read, reading.get(5, TimeUnit.SECONDS));
                assertEquals(SEND_ENDED_BY_APPLICATION, SessionProbe.transportSend(100), "the application's end, not a failed write");
                assertEquals(read, SessionProbe.transportReceive(100), "and so does the next read");
            } finally {
                assertTrue(RDP6.cleanUp());
                socket.destroy();
            }
        }
    }

    /**
     * While the session holds the socket, the application's reads, writes and connects on it are refused and
     * logged, and the session's connection stays whole; after cleanUp the socket is the application's again.
     */
    @Test
    void theApplicationsCallsOnTheSessionsSocketAreRefused() throws Exception {
        assertTrue(Readme.states("Meanwhile `nativeRead` answers -1, `nativeWrite`, `nativeConnect` and "
                + "`nativeStartHandshake` answer false, each logged as `nativeRead refused: the session holds this "
                + "socket (attachNativeImpl handed it over)` and alike"));
        assertTrue(RDP6.initLibrary());
        try (ServerSocket server = new ServerSocket(0, 1, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            try (Socket raw = server.accept()) {
                assertTrue(RDP6.setRdpSocket(new RDPSocket(socket, chain -> true, false)));
                assertTrue(SessionProbe.attachTransport());
                LogDouble.drain();
                assertEquals(-1, socket.read(new byte[16], 0, 16));
                assertFalse(socket.write(new byte[16], 0, 16));
                assertFalse(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
                String log = String.join("\n", LogDouble.drain());
                for (String call : new String[] {"nativeRead", "nativeWrite", "nativeConnect"}) {
                    assertTrue(log.contains(call + " refused: the session holds this socket (attachNativeImpl handed it "
                            + "over)"), log);
                }
                assertEquals(100, SessionProbe.transportSend(100), "the session's connection is open");
                assertEquals(100, bytesUntilQuiet(raw), "only the session's bytes reach the server");
                assertTrue(RDP6.cleanUp());
                socket.close();
                assertEquals(0, socket.read(new byte[16], 0, 16), "closed by the application after cleanUp");
            } finally {
                socket.destroy();
            }
        }
    }

    /**
     * A send stalled in the library after it read its descriptor (the test build's stall hook) while the
     * application force-closes the session, cleans up, destroys its socket and opens its next connection:
     * no number is given back while the send may still use it, so what it still sends reaches no other
     * connection; neither the forced close nor cleanUp waits for it.
     */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"plain", "tls"})
    void aStalledSendWritesNothingIntoTheApplicationsNextConnection(String layer) throws Exception {
        assertTrue(RDP6.initLibrary());
        InetAddress loopback = InetAddress.getByName("127.0.0.1");
        try (ServerSocket server = new ServerSocket(0, 1, loopback); ServerSocket nextServer = new ServerSocket(0, 1, loopback)) {
            NativeQELSocket socket = new NativeQELSocket();
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            NativeQELSocket next = new NativeQELSocket();
            try (Socket raw = server.accept()) {
                RDPSocket transport = new RDPSocket(socket, chain -> true, false);
                assertTrue(RDP6.setRdpSocket(transport));
                assertTrue(SessionProbe.attachTransport());
                if (layer.equals("tls")) startTransportTls(raw);
                SessionProbe.stallNextSend();
                CompletableFuture<Integer> send = CompletableFuture.supplyAsync(() -> SessionProbe.transportSend(9),
                        SocketNativesTest.THREADS);
                try {
                    assertTrue(SessionProbe.awaitSendStalled(10));
                    CompletableFuture<Void> ended = CompletableFuture.runAsync(() -> {
                        RDPSocket.nativeForceCloseSocket(transport.sessionValue());
                        assertTrue(RDP6.cleanUp());
                    }, SocketNativesTest.THREADS);
                    ended.get(30, TimeUnit.SECONDS);
                    socket.destroy();
                    assertTrue(next.connect("127.0.0.1", nextServer.getLocalPort(), 5000));
                    try (Socket other = nextServer.accept()) {
                        SessionProbe.releaseSend();
                        int answer = send.get(10, TimeUnit.SECONDS);
                        assertEquals(0, bytesUntilQuiet(other), "bytes of the old session in the application's next connection");
                        assertTrue(answer < 1, "the stalled send found its connection ended: " + answer);
                    }
                } finally {
                    SessionProbe.releaseSend();
                    next.destroy();
                }
            }
        }
    }

    /**
     * The harness's reconnect (a redirection, a standard-security fallback) destroys the socket it replaces:
     * each reconnect leaves as many native sockets as before.
     */
    @Test
    void reconnectDestroysTheSocketItReplaces() throws Exception {
        assertTrue(RDP6.initLibrary());
        try (ServerSocket server = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            RDPSocket transport = new RDPSocket(socket, chain -> true, false);
            List<Socket> accepted = new ArrayList<>();
            try {
                accepted.add(server.accept());
                assertTrue(RDP6.setRdpSocket(transport));
                assertTrue(SessionProbe.attachTransport());
                int objects = SessionProbe.socketObjects();
                for (int i = 0; i < 3; i++) {
                    assertTrue(SessionProbe.reconnectTransport("127.0.0.1", server.getLocalPort()));
                    accepted.add(server.accept());
                    assertEquals(objects, SessionProbe.socketObjects(), "sockets after reconnect " + (i + 1));
                }
                assertEquals(0, socket.getNativeSocketPointer(), "the first socket was destroyed");
            } finally {
                assertTrue(RDP6.cleanUp());
                transport.destroySocket();
                socket.destroy();
                for (Socket s : accepted) s.close();
            }
        }
    }

    /** The transport's answer to a read whose time-out ran out (IRdpSocket::kReceiveTimedOut). */
    static final int RECEIVE_TIMED_OUT = -2;

    /**
     * A redirection's new connection to a server that accepts and says nothing: its reads end by the
     * session's read time-out (1 s here), whether the harness's reconnect opened it or an application's own
     * that sets no time-out, rather than waiting for the server for good.
     */
    @ParameterizedTest
    @ValueSource(strings = {"the harness's reconnect", "a reconnect without a time-out"})
    void aRedirectionsConnectionKeepsTheSessionsReadTimeOut(String how) throws Exception {
        String logged = "attachNativeImpl: the new connection has no read time-out: it keeps the session's";
        assertTrue(Readme.states(logged));
        assertTrue(RDP6.initLibrary());
        try (ServerSocket server = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            socket.setSoTimeout(1);
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            RDPSocket transport = how.startsWith("the harness") ? new RDPSocket(socket, chain -> true, false)
                    : new RDPSocket(socket, chain -> true, false) {
                        @Override
                        public boolean reconnect(String host, int port) {
                            NativeQELSocket fresh = new NativeQELSocket();
                            return fresh.connect(host, port, 10000) && reconnectWith(fresh);
                        }
                    };
            List<Socket> accepted = new ArrayList<>();
            try {
                accepted.add(server.accept());
                assertTrue(RDP6.setRdpSocket(transport));
                assertTrue(SessionProbe.attachTransport());
                LogDouble.drain();
                assertTrue(SessionProbe.reconnectTransport("127.0.0.1", server.getLocalPort()));
                accepted.add(server.accept());
                CompletableFuture<Integer> read = CompletableFuture.supplyAsync(() -> SessionProbe.transportReceive(100));
                assertEquals(RECEIVE_TIMED_OUT, read.get(20, TimeUnit.SECONDS), "the silent server's read");
                boolean told = Arrays.stream(LogDouble.drain()).anyMatch(line -> line.contains(logged));
                assertEquals(!how.startsWith("the harness"), told, "logged: " + logged);
            } finally {
                assertTrue(RDP6.cleanUp());
                transport.destroySocket();
                socket.destroy();
                for (Socket s : accepted) s.close();
            }
        }
    }

    /**
     * The application ends the session's socket from another thread while a redirection replaces it: as the
     * transport reconnects (before the Java side's reconnect) or just after the transport let the socket go
     * (inside it). Either way the end is the session's: no new connection is attached, the reconnect answers
     * false and logs the native's reason. (The harness's own destroy of the replaced socket inside its
     * reconnect ends nothing: reconnectDestroysTheSocketItReplaces.)
     */
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({"nativeShutdown, before, nativeShutdown: the application shut the session's socket down",
            "nativeShutdown, inside, nativeShutdown: the application shut the session's socket down",
            "nativeCloseSocket, inside, nativeCloseSocket: the application closed the session's socket",
            "nativeDestroySocket, inside, nativeDestroySocket: the application destroyed the session's socket"})
    void theApplicationsEndOfTheReplacedSocketEndsTheRedirection(String ending, String when, String reason)
            throws Exception {
        String logged = "reconnect: no new connection: " + reason;
        assertTrue(Readme.states("logged as `reconnect: no new connection: nativeShutdown: the application shut the "
                + "session's socket down`"));
        assertTrue(RDP6.initLibrary());
        try (ServerSocket server = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            Runnable end = () -> {
                if (ending.equals("nativeShutdown")) socket.shutdown();
                else if (ending.equals("nativeCloseSocket")) socket.close();
                else socket.destroy();
            };
            int[] calls = new int[1];
            RDPSocket transport = new RDPSocket(socket, chain -> true, false) {
                @Override
                public boolean reconnect(String host, int port) {
                    calls[0]++;
                    // The application's UI thread, just after the transport let the socket go.
                    if (when.equals("inside")) CompletableFuture.runAsync(end).join();
                    return super.reconnect(host, port);
                }
            };
            List<Socket> accepted = new ArrayList<>();
            try {
                accepted.add(server.accept());
                assertTrue(RDP6.setRdpSocket(transport));
                assertTrue(SessionProbe.attachTransport());
                if (when.equals("before")) end.run();
                LogDouble.drain();
                assertFalse(SessionProbe.reconnectTransport("127.0.0.1", server.getLocalPort()), "reconnected");
                assertEquals(when.equals("inside") ? 1 : 0, calls[0], "the Java side's reconnect calls");
                assertEquals(0, SessionProbe.transportSend(100), "a new connection went on after the end");
                assertTrue(Arrays.stream(LogDouble.drain()).anyMatch(line -> line.contains(logged)), "not logged: " + logged);
            } finally {
                assertTrue(RDP6.cleanUp());
                transport.destroySocket();
                socket.destroy();
                for (Socket s : accepted) s.close();
            }
        }
    }

    /**
     * An application that connects its socket inside attachNativeImpl, to a server that does not answer: the
     * session's forced close from another thread ends that connect at once (logged, its own time-out half a
     * minute away), and the attach hands nothing over.
     */
    @Test
    void aForcedCloseEndsAConnectMadeInsideAttachNativeImpl() throws Exception {
        String logged = "nativeConnect: ended at once: the session was closed (nativeForceCloseSocket)";
        assertTrue(Readme.states(logged));
        assertTrue(RDP6.initLibrary());
        try (SocketNativesTest.FullServer server = new SocketNativesTest.FullServer()) {
            NativeQELSocket socket = new NativeQELSocket();
            java.util.concurrent.CountDownLatch attaching = new java.util.concurrent.CountDownLatch(1);
            long[] value = new long[1];
            RDPSocket transport = new RDPSocket(null, chain -> true, false) {
                @Override
                public NativeQELSocketBase attachNativeImpl(long session) {
                    value[0] = session;
                    attaching.countDown();
                    socket.connect("127.0.0.1", server.server.getLocalPort(), 30000);
                    return socket;
                }
            };
            try {
                assertTrue(RDP6.setRdpSocket(transport));
                // The Cancel thread; the attach runs on this one, as setRdpSocket did.
                CompletableFuture<Void> cancel = CompletableFuture.runAsync(() -> {
                    try {
                        assertTrue(attaching.await(10, TimeUnit.SECONDS));
                        Thread.sleep(300);  // the connect waits by now
                    } catch (InterruptedException e) {
                        throw new RuntimeException(e);
                    }
                    RDPSocket.nativeForceCloseSocket(value[0]);
                });
                LogDouble.drain();
                assertFalse(SessionProbe.attachTransport(), "attached");
                cancel.get(10, TimeUnit.SECONDS);
                // Logged only when the close ended the connect, not at the connect's own time-out.
                assertTrue(Arrays.stream(LogDouble.drain()).anyMatch(line -> line.contains(logged)), "not logged: " + logged);
            } finally {
                assertTrue(RDP6.cleanUp());
                socket.destroy();
            }
        }
    }

    /**
     * A redirection's reconnect attaches again with the value the session's first attach gave, which still
     * ends the session (a read in progress returns); a fallback's reconnect after that close makes no
     * connection, so the session the application closed never goes on over a new one.
     */
    @Test
    void theSessionsValueEndsItAfterARedirectionAndForTheReconnectsAfter() throws Exception {
        assertTrue(Readme.states("a redirection's or a fallback's new connection calls `attachNativeImpl` again with it"));
        String refused = "reconnect: attachNativeImpl: the session was closed (nativeForceCloseSocket)";
        assertTrue(Readme.states(refused));
        String closed = "reconnect: no new connection: the session was closed (nativeForceCloseSocket)";
        assertTrue(Readme.states(closed));
        assertTrue(RDP6.initLibrary());
        try (ServerSocket server = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
            NativeQELSocket socket = new NativeQELSocket();
            assertTrue(socket.connect("127.0.0.1", server.getLocalPort(), 5000));
            List<Long> received = new ArrayList<>();
            RDPSocket transport = new RDPSocket(socket, chain -> true, false) {
                @Override
                public NativeQELSocketBase attachNativeImpl(long session) {
                    received.add(session);
                    return super.attachNativeImpl(session);
                }
            };
            List<Socket> accepted = new ArrayList<>();
            try {
                accepted.add(server.accept());
                assertTrue(RDP6.setRdpSocket(transport));
                assertTrue(SessionProbe.attachTransport());
                assertTrue(SessionProbe.reconnectTransport("127.0.0.1", server.getLocalPort()));
                accepted.add(server.accept());
                assertEquals(2, received.size());
                assertEquals(received.get(0), received.get(1), "the redirection's attach");

                CompletableFuture<Integer> read = CompletableFuture.supplyAsync(() -> SessionProbe.transportReceive(100));
                Thread.sleep(200);
                assertFalse(read.isDone(), "the session waits for the server");
                RDPSocket.nativeForceCloseSocket(received.get(0));
                assertEquals(0, read.get(10, TimeUnit.SECONDS), "the forced close ended the read");

                LogDouble.drain();
                assertFalse(SessionProbe.reconnectTransport("127.0.0.1", server.getLocalPort()));
                server.setSoTimeout(500);
                assertThrows(SocketTimeoutException.class, server::accept, "the closed session connected anew");
                assertEquals(0, SessionProbe.transportSend(100), "a connection of the closed session");
                assertTrue(Arrays.stream(LogDouble.drain()).anyMatch(line -> line.contains(closed)));
            } finally {
                assertTrue(RDP6.cleanUp());
                transport.destroySocket();
                socket.destroy();
                for (Socket s : accepted) s.close();
            }
        }
    }
}
