package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.testsupport.SessionProbe;
import java.io.FileInputStream;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.security.KeyStore;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSocket;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The phone's transport as the engine drives it, through the test build's probe natives
 * (-Dqel.lib=qeljnitest) over a socket of the socket natives, against a local server that goes away.
 */
class RdpTransportTest extends SessionTestBase {
    /** The transport's answer to a write that found the peer gone (IRdpSocket::kSendPeerClosed). */
    static final int SEND_PEER_CLOSED = -3;

    static SSLContext serverTls() throws Exception {
        KeyStore store = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(System.getProperty("qel.keystore"))) {
            store.load(in, "changeit".toCharArray());
        }
        KeyManagerFactory keys = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        keys.init(store, "changeit".toCharArray());
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(keys.getKeyManagers(), null, null);
        return context;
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
                    SSLSocket wrapped = null;
                    if (tls) {
                        SSLSocket s = (SSLSocket) serverTls().getSocketFactory().createSocket(raw, null,
                                raw.getPort(), true);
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
                        wrapped = s;
                    }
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
}
