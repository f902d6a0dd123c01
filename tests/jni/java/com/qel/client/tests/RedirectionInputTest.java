package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.RDP6;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.Readme;
import com.qel.client.testsupport.RedirectingServer;
import com.qel.client.tests.ScriptedSessionTest.Session;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.Test;

/**
 * A redirection is a new connection: the recorded session of ScriptedSessionTest, replayed over loopback
 * TLS by a server that sends the client on once it is active, with the application's input from another
 * thread meanwhile (-Dqel.lib=qeljnitest, as ScriptedSessionTest).
 */
class RedirectionInputTest extends SessionTestBase {
    static final String FIXTURE = ScriptedSessionTest.FIXTURE;
    static final int HOLD_AT = ScriptedSessionTest.HOLD_AT;
    static final Duration LIMIT = ScriptedSessionTest.LIMIT;
    // Redirections in a row, each once the session is active: several chances per run to meet the window
    // (a whole session each: about 15 s apiece in the mipsel JVM).
    static final int REDIRECTIONS = 3;

    /**
     * A server that sends the client on once the session is active, again and again, while another thread
     * sends input as fast as it can: nothing of the old session reaches the next server, whose first bytes
     * are its Connection Request every time.
     */
    @Test
    void inputDuringARedirectionNeverReachesTheNextServer() throws Exception {
        assertTrue(Readme.states("the next connection, whose first bytes are always its Connection Request"));
        try (RedirectingServer server = new RedirectingServer(FIXTURE, HOLD_AT, REDIRECTIONS)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768));
            AtomicBoolean stop = new AtomicBoolean();
            Thread input = new Thread(() -> {
                for (int x = 0; !stop.get(); x++) {
                    RDP6.sendMouseEvent(x & 1023, 100, 0, false);
                    RDP6.sendKeyboardEvent(0x1E, null, (x & 1) == 0);
                }
            }, "input");
            input.start();
            boolean active;
            try {
                active = server.awaitLastActive(LIMIT.getSeconds() * (REDIRECTIONS + 1));
            } finally {
                stop.set(true);
                input.join();
            }
            List<byte[]> first = server.firstBytes();
            for (int i = 0; i < first.size(); i++) {
                byte[] bytes = first.get(i);
                assertTrue(RedirectingServer.isConnectionRequest(bytes),
                        "connection " + i + " began with " + RedirectingServer.hex(bytes));
            }
            assertTrue(active, () -> "the last server's session never went active: " + server.failure());
            assertEquals(REDIRECTIONS + 1, first.size());
            RDP6.disconnect();
            server.finish();
            session.thread.join(LIMIT.toMillis());
            assertFalse(session.thread.isAlive(), "connect did not return");
            session.socket.destroy();
        }
    }
}
