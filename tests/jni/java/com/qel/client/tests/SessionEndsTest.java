package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.Readme;
import com.qel.client.testsupport.ReplayServer;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * How a session ends when the application ends it where the server sends it on (a Server Redirection
 * PDU and the ultimatum, over the scripted server of ScriptedSessionTest), when the next connection
 * cannot be made, when the server never answers the disconnect request, and in the TLS handshake.
 */
class SessionEndsTest extends SessionTestBase {
    static final String FIXTURE = ScriptedSessionTest.FIXTURE;
    static final int HOLD_AT = ScriptedSessionTest.HOLD_AT;
    static final long LIMIT = ScriptedSessionTest.LIMIT.toMillis();

    /**
     * How long connect took from now to return, in ms, at most limit: one that has not returned by then
     * fails the test, its session ended by the forced close so the next test finds none.
     */
    static long msUntilConnectReturns(ScriptedSessionTest.Session session, long limit) throws InterruptedException {
        long start = System.nanoTime();
        session.thread.join(limit);
        long ms = (System.nanoTime() - start) / 1_000_000;
        if (session.thread.isAlive()) {
            session.transport.forceClose();
            session.thread.join(LIMIT);
            fail("connect had not returned " + ms + " ms later");
        }
        return ms;
    }

    static String loggedEnd() {
        return ScriptedSessionTest.loggedEnd();
    }

    static String hex(int code) {
        return "0x" + Integer.toHexString(code);
    }

    /**
     * An active session is redirected; the application's own reconnect connects to a server that never
     * accepts (its time-out a minute away). The user's disconnect, the forced close and the application's end
     * of the socket the redirection replaces each end that connect at once (well within 20 s): the end
     * the client asked for (true, 0), or the socket's end with its code and the native's reason. Where a
     * second end follows at once, the first decides.
     */
    @ParameterizedTest(name = "{0} {1}")
    @CsvSource({"disconnect, '', true, 0x0, ''",
            "nativeForceCloseSocket, '', true, 0x0, ''",
            "nativeShutdown, '', false, 0x20040, nativeShutdown: the application shut the session's socket down",
            "nativeCloseSocket, '', false, 0x20040, nativeCloseSocket: the application closed the session's socket",
            "nativeDestroySocket, '', false, 0x10003, nativeDestroySocket: the application destroyed the session's socket",
            "nativeShutdown, disconnect, false, 0x20040, nativeShutdown: the application shut the session's socket down",
            "nativeDestroySocket, nativeForceCloseSocket, false, 0x10003, nativeDestroySocket: the application destroyed the session's socket",
            "disconnect, nativeDestroySocket, true, 0x0, ''",
            "nativeForceCloseSocket, nativeShutdown, true, 0x0, ''"})
    void anEndDuringARedirectionsConnectEndsItAtOnce(String ending, String then, boolean clean, String code,
            String reason) throws Exception {
        assertTrue(Readme.states("a connect the Java side's `reconnect` is making meanwhile ends at once"));
        CountDownLatch connecting = new CountDownLatch(1);
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT);
                SocketNativesTest.FullServer silent = new SocketNativesTest.FullServer()) {
            ScriptedSessionTest.Session session = new ScriptedSessionTest.Session(server.port(),
                    new BitmapDouble(1024, 768), connected -> new RDPSocket(connected, chain -> true, false) {
                        @Override
                        public boolean reconnect(String host, int port) {
                            NativeQELSocket fresh = new NativeQELSocket();
                            connecting.countDown();
                            if (fresh.connect("127.0.0.1", silent.server.getLocalPort(), 60000)) return reconnectWith(fresh);
                            fresh.destroy();
                            return false;
                        }
                    });
            assertTrue(server.awaitHeld(LIMIT / 1000), "the stream never reached its hold");
            assertTrue(ScriptedSessionTest.eventually(RDP6::isInitialized));
            server.redirect("127.0.0.2");
            assertTrue(connecting.await(LIMIT, TimeUnit.MILLISECONDS), "no reconnect");
            Thread.sleep(300);  // the connect waits for the silent server by now
            LogDouble.drain();
            for (String end : new String[] {ending, then}) {
                if (end.equals("disconnect")) RDP6.disconnect();
                else if (end.equals("nativeForceCloseSocket")) session.transport.forceClose();
                else if (!end.isEmpty()) ScriptedSessionTest.endSocket(session, end);
            }
            // The connect's own time-out is a minute away.
            msUntilConnectReturns(session, 20000);
            String said = loggedEnd();
            assertEquals(clean, session.result, said);
            assertEquals(Integer.decode(code), RDP6.getDisconnectReason(), () -> hex(RDP6.getDisconnectReason()) + " " + said);
            if (!clean) assertTrue(said.endsWith(": " + reason), said);
            session.socket.destroy();
        }
    }

    /**
     * A redirection whose next connection cannot be made (nothing listens at the address it names) is a
     * failed reconnect, 0x10006, its reason naming the step: not the server's end (its ultimatum after the
     * Redirection PDU sent the client on).
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"the harness's reconnect, reconnect: RDPSocket.reconnect made no connection"})
    void aRedirectionWhoseConnectionFailsIsAFailedReconnect(String how, String reason) throws Exception {
        assertTrue(Readme.states("`" + reason + "`"), "the README no longer gives the reason");
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            ScriptedSessionTest.Session session = new ScriptedSessionTest.Session(server.port(), new BitmapDouble(1024, 768));
            assertTrue(server.awaitHeld(LIMIT / 1000), "the stream never reached its hold");
            assertTrue(ScriptedSessionTest.eventually(RDP6::isInitialized));
            LogDouble.drain();
            server.redirect("127.0.0.2");  // the port is the session's: refused there
            msUntilConnectReturns(session, LIMIT);
            String said = loggedEnd();
            assertFalse(session.result);
            assertEquals(0x10006, RDP6.getDisconnectReason(), () -> hex(RDP6.getDisconnectReason()) + " " + said);
            assertTrue(said.endsWith(": " + reason), said);
            session.socket.destroy();
        }
    }

    /**
     * The server reads the Shutdown Request and never answers: connect still returns, within the README's
     * few seconds (allowed 20 here), as the end the client asked for, closed before the server answered;
     * the README's minimal client (disconnect, then wait for connect) returns.
     */
    @ParameterizedTest(name = "read time-out {0} s")
    @CsvSource({"0", "60"})
    void aServerThatNeverAnswersTheDisconnectRequestDoesNotHoldConnect(int timeout) throws Exception {
        assertTrue(Readme.states("closes the transport after 5 s"));
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            ScriptedSessionTest.Session session = new ScriptedSessionTest.Session(server.port(), new BitmapDouble(1024, 768));
            if (timeout > 0) session.socket.setSoTimeout(timeout);
            assertTrue(server.awaitHeld(LIMIT / 1000), "the stream never reached its hold");
            assertTrue(ScriptedSessionTest.eventually(RDP6::isInitialized));
            LogDouble.drain();
            RDP6.disconnect();  // the server stays held: it reads what comes and says nothing
            msUntilConnectReturns(session, 20000);
            assertTrue(session.result, "connect's answer");
            assertEquals(0, RDP6.getDisconnectReason(), () -> hex(RDP6.getDisconnectReason()));
            server.finish();
            session.socket.destroy();
        }
    }

    /**
     * The application ends its socket in the TLS handshake and then closes the session (the forced close)
     * or asks to disconnect: the first end decides, the handshake's code (0x20032) with the socket native's
     * reason, as either alone gives.
     */
    @ParameterizedTest(name = "{0} then {1}")
    @CsvSource({"nativeShutdown, nativeForceCloseSocket, the application shut the session's socket down",
            "nativeCloseSocket, nativeForceCloseSocket, the application closed the session's socket",
            "nativeDestroySocket, nativeForceCloseSocket, the application destroyed the session's socket",
            "nativeDestroySocket, disconnect, the application destroyed the session's socket"})
    void theFirstOfTheApplicationsEndsDecidesInTheTlsHandshake(String ending, String then, String reason)
            throws Exception {
        try (ReplayServer server = new ReplayServer(FIXTURE, ScriptedSessionTest.IN_TLS)) {
            ScriptedSessionTest.Session session = new ScriptedSessionTest.Session(server.port(), new BitmapDouble(1024, 768));
            assertTrue(server.awaitHeld(LIMIT / 1000), "the stream never reached its hold");
            // As theApplicationsEndInTheTlsHandshakeNamesItsNative: the client waits in its handshake by then.
            Thread.sleep(System.getProperty("os.arch").startsWith("mips") ? 3000 : 500);
            LogDouble.drain();
            ScriptedSessionTest.endSocket(session, ending);
            if (then.equals("disconnect")) RDP6.disconnect();
            else session.transport.forceClose();
            msUntilConnectReturns(session, LIMIT);
            String said = loggedEnd();
            assertFalse(session.result);
            assertEquals(0x20032, RDP6.getDisconnectReason(), () -> hex(RDP6.getDisconnectReason()) + " " + said);
            assertTrue(said.endsWith(": " + ending + ": " + reason), said);
            server.finish();
            session.socket.destroy();
        }
    }
}
