package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.NativeQELSSLSocket;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.NativeQELSocketBase;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.session.SessionGraphics;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.Readme;
import com.qel.client.testsupport.ReplayServer;
import com.qel.client.testsupport.SessionProbe;
import com.qel.client.testsupport.TestTls;
import com.qel.client.testsupport.Watchdog;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Whole sessions through the natives against a scripted server: a recorded xrdp session at 16 bpp
 * (interleaved RLE bitmaps) replayed over loopback TLS, held mid-session where the test acts. Runs
 * against the test build of the library (-Dqel.lib=qeljnitest), whose probe turns the session's
 * channels off as the recorded session had none.
 */
class ScriptedSessionTest extends SessionTestBase {
    static final String FIXTURE = "xrdp-tls-rle16-active.rec.gz";
    // The stream holds here: the session is active and has drawn, more bitmaps follow.
    static final int HOLD_AT = 18;
    // Here the client has made its TLS connection and judged the certificate, and waits for the MCS response.
    static final int AFTER_TLS = 3;
    static final Duration LIMIT = Duration.ofSeconds(120);

    /** A session of the natives on its own thread, set up as the application does. */
    static final class Session {
        final SessionGraphics graphics;
        final NativeQELSocket socket = new NativeQELSocket();
        final RDPSocket transport;
        final Thread thread;
        volatile boolean result;

        Session(int port, BitmapDouble bitmap) {
            this(port, bitmap, connected -> new RDPSocket(connected, chain -> true, false));
        }

        Session(int port, BitmapDouble bitmap, Function<NativeQELSocket, RDPSocket> peer) {
            this(port, bitmap, peer, new SessionGraphics(null), true);
        }

        /** Unstarted, connect runs on the thread that calls thread.run(), as on an application's own session thread. */
        Session(int port, BitmapDouble bitmap, Function<NativeQELSocket, RDPSocket> peer, boolean start) {
            this(port, bitmap, peer, new SessionGraphics(null), start);
        }

        /** The recorded desktop is 1024x768: a Bitmap of another size asks for one of it through resizeSurface. */
        Session(int port, BitmapDouble bitmap, Function<NativeQELSocket, RDPSocket> peer, SessionGraphics graphics) {
            this(port, bitmap, peer, graphics, true);
        }

        Session(int port, BitmapDouble bitmap, Function<NativeQELSocket, RDPSocket> peer, SessionGraphics graphics,
                boolean start) {
            this.graphics = graphics;
            assertTrue(RDP6.initLibrary());
            assertTrue(RDP6.setUserGraphics(graphics));
            if (bitmap != null) assertEquals(0, RDP6.setDesktopImage(bitmap));
            assertTrue(RDP6.setRdpExperienceSettings(false, false, false, false, false, false, false, false, false,
                    false, 0, 0));
            assertTrue(RDP6.setRdpServerSettings(new AndroidString("x"), new AndroidString("127.0.0.1"),
                    new AndroidString("qeluser"), new AndroidString(""), new AndroidString("qel-java"), port, 16,
                    bitmap == null ? 1024 : bitmap.width, bitmap == null ? 768 : bitmap.height, false, false, 0));
            assertTrue(RDP6.setGeneralRdpSettings(null, null, null, null, true, null, null, false, 1, 0));
            assertTrue(SessionProbe.withoutChannels());
            assertTrue(socket.connect("127.0.0.1", port, 10000));
            transport = peer.apply(socket);
            assertTrue(RDP6.setRdpSocket(transport));
            thread = new Thread(() -> {
                RDP6.setEnvironment();
                result = RDP6.connect();
            }, "rdp-session");
            if (start) thread.start();
        }

        /** Asks the server to end the session, lets the stream end and waits for connect. */
        boolean end(ReplayServer server) throws InterruptedException {
            // The request is sent only once the session is active (a slow target may not be there yet).
            long deadline = System.nanoTime() + LIMIT.toNanos();
            while (!RDP6.isInitialized() && thread.isAlive() && System.nanoTime() < deadline) Thread.sleep(10);
            RDP6.disconnect();
            server.finish();
            thread.join(LIMIT.toMillis());
            assertFalse(thread.isAlive(), "connect did not return");
            socket.destroy();
            return result;
        }
    }

    /** Polls condition until it holds or LIMIT passes. */
    static boolean eventually(java.util.function.BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + LIMIT.toNanos();
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) return false;
            Thread.sleep(10);
        }
        return true;
    }

    static boolean drawn(BitmapDouble b) {
        for (int y = 0; y < b.height; y += 8)
            for (int x = 0; x < b.width; x += 8)
                if (b.argb(x, y) != 0) return true;
        return false;
    }

    @Test
    void theBitmapIsReplacedMidSessionInsideTheCallersLockAndOutside() throws Exception {
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768));
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
            assertNull(server.failure());
            BitmapDouble inside = new BitmapDouble(1024, 768);
            BitmapDouble outside = new BitmapDouble(1024, 768);
            assertTimeoutPreemptively(LIMIT, () -> {
                // The application's way: under its own drawing lock, as when it redraws.
                assertEquals(0, RDP6.lock());
                try {
                    assertEquals(0, RDP6.setDesktopImage(inside));
                } finally {
                    assertEquals(0, RDP6.unlock());
                }
                // Without it, the native takes the lock between two drawing operations.
                assertEquals(0, RDP6.setDesktopImage(outside));
            });
            server.resume();
            // The session's end drops what is still queued: the bitmaps are awaited before it.
            assertTrue(eventually(() -> drawn(outside)), "the bitmaps after the replacement were not drawn into the new Bitmap");
            assertTrue(session.end(server), () -> "ended with 0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            assertEquals(0, RDP6.getFailedUpdateCount());
        }
    }

    @Test
    void aSessionWithoutABitmapSaysSoOnceAndCountsWhatItDidNotDraw() throws Exception {
        try (ReplayServer server = new ReplayServer(FIXTURE, -1)) {
            LogDouble.drain();
            Session session = new Session(server.port(), null);
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its end");
            assertTrue(eventually(() -> RDP6.getFailedUpdateCount() > 0), "the undrawn updates were not counted");
            assertTrue(session.end(server), () -> "ended with 0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            long told = Arrays.stream(LogDouble.drain()).filter(line -> line.contains("no desktop Bitmap")).count();
            assertEquals(1, told);
        }
    }

    /**
     * A graphics object whose callback (resizeSurface on the session's thread, or Flush on the
     * engine's drawing thread) waits until the test's UI thread holds the drawing lock, then does
     * what an application does there: hands a Bitmap of the new size over, or takes the lock first.
     */
    static final class WaitingGraphics extends SessionGraphics {
        final String where;
        final CountDownLatch entered = new CountDownLatch(1);
        final CountDownLatch uiHoldsTheLock = new CountDownLatch(1);
        volatile int lockAnswer = Integer.MIN_VALUE, imageAnswer = Integer.MIN_VALUE;

        WaitingGraphics(String where) {
            super(null);
            this.where = where;
        }

        @Override
        public void resizeSurface(int surface, int width, int height) {
            super.resizeSurface(surface, width, height);
            if (where.startsWith("resizeSurface")) act(width, height);
        }

        @Override
        public void Flush() {
            super.Flush();
            if (where.startsWith("Flush") && entered.getCount() > 0) act(64, 32);
        }

        private void act(int width, int height) {
            entered.countDown();
            try {
                uiHoldsTheLock.await();
            } catch (InterruptedException e) {
                return;
            }
            boolean locking = where.endsWith("lock");
            if (locking) lockAnswer = RDP6.lock();
            if (!locking || lockAnswer == 0) imageAnswer = RDP6.setDesktopImage(new BitmapDouble(width, height));
            if (locking && lockAnswer == 0) RDP6.unlock();
        }
    }

    /** ECANCELED as the README gives it: the processor's own number. */
    static int ecanceled() {
        return System.getProperty("os.arch").startsWith("mips") ? 158 : 125;
    }

    /**
     * The UI thread holds the drawing lock while the session's own thread waits for it in a callback
     * (setDesktopImage in resizeSurface, as the README advises, or lock() there or in Flush); the UI
     * thread then ends the session and waits for connect, still holding the lock. The session's wait
     * ends with the session: connect returns, setDesktopImage answers -1 and lock() ECANCELED.
     */
    @ParameterizedTest(name = "{0} in {1}")
    @CsvSource({"forceClose, resizeSurface", "disconnect, resizeSurface", "forceClose, resizeSurface+lock",
            "forceClose, Flush+lock", "disconnect, Flush+lock"})
    void theUiThreadEndsASessionWaitingForTheDrawingLockItHolds(String end, String where) throws Exception {
        assertTrue(Readme.states("a `lock` on one of the session's own threads (in `resizeSurface` or `Flush`) that "
                + "would wait for another thread's hold answers ECANCELED once the session ends"));
        boolean resize = where.startsWith("resizeSurface");
        WaitingGraphics graphics = new WaitingGraphics(where);
        try (ReplayServer server = new ReplayServer(FIXTURE, -1)) {
            // A Bitmap smaller than the recorded desktop: the session asks for a new one in resizeSurface.
            BitmapDouble bitmap = resize ? new BitmapDouble(800, 600) : new BitmapDouble(1024, 768);
            Session session = new Session(server.port(), bitmap, connected -> new RDPSocket(connected, chain -> true, false),
                    graphics);
            assertTrue(graphics.entered.await(LIMIT.getSeconds(), TimeUnit.SECONDS), where + " was not called");
            assertEquals(0, RDP6.lock());
            long returnedMs;
            boolean returned;
            try {
                graphics.uiHoldsTheLock.countDown();
                Thread.sleep(200);  // the callback waits for the lock by now (later, it finds the session ended)
                long start = System.nanoTime();
                if (end.equals("forceClose")) {
                    session.transport.forceClose();
                } else {
                    RDP6.disconnect();
                    server.finish();
                }
                session.thread.join(Watchdog.LIMIT_MS);
                returned = !session.thread.isAlive();
                returnedMs = (System.nanoTime() - start) / 1_000_000;
            } finally {
                assertEquals(0, RDP6.unlock());
            }
            server.finish();
            long afterUnlock = System.nanoTime();
            session.thread.join(LIMIT.toMillis());
            long unlockToReturnMs = (System.nanoTime() - afterUnlock) / 1_000_000;
            session.socket.destroy();
            assertTrue(returned, "connect had not returned " + returnedMs + " ms after " + end + "; it returned "
                    + unlockToReturnMs + " ms after the unlock");
            System.out.println(end + " in " + where + ": connect returned " + returnedMs + " ms after it");
            if (where.endsWith("lock")) assertEquals(ecanceled(), graphics.lockAnswer, System.getProperty("os.arch"));
            else assertEquals(-1, graphics.imageAnswer);
        }
    }

    /**
     * Sockets destroyed just before the next session's socket was made: a destroy with their values, as a
     * thread that kept one passes it late, ends nothing of that session, which draws on and ends cleanly.
     */
    @Test
    void aStaleSocketDestroyLeavesTheNextSessionRunning() throws Exception {
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            BitmapDouble bitmap = new BitmapDouble(1024, 768);
            // Loaded first: the class's loading would take the memory the destroys gave back.
            Class.forName(Session.class.getName());
            Set<Long> stale = new HashSet<>();
            for (int i = 0; i < 20; i++) {
                NativeQELSocket earlier = new NativeQELSocket();
                stale.add(earlier.getNativeSocketPointer());
                earlier.destroy();
            }
            Session session = new Session(server.port(), bitmap);
            long own = session.socket.getNativeSocketPointer();
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
            for (long value : stale) session.socket.nativeDestroySocket(value);
            server.resume();
            assertTrue(eventually(() -> drawn(bitmap) || !session.thread.isAlive()));
            assertTrue(session.end(server), () -> "ended with 0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            assertTrue(drawn(bitmap), "the session drew nothing after the stale destroys");
            assertFalse(stale.contains(own), "the session's socket has a destroyed one's value");
        }
    }

    /** An application's own transport peer: it keeps what attachNativeImpl received. */
    static final class OwnTransport extends RDPSocket {
        volatile long received;

        OwnTransport(NativeQELSocket connected) {
            super(connected, chain -> true, false);
        }

        @Override
        public NativeQELSocketBase attachNativeImpl(long transport) {
            received = transport;
            return super.attachNativeImpl(transport);
        }
    }

    /**
     * nativeForceCloseSocket ends a session held mid-stream with the value its attachNativeImpl received. In
     * the next session that value, as a Cancel thread that kept it and woke late passes it, is ignored, and so
     * are 0 and values never given (each logged): that session goes on drawing and ends cleanly, and its own
     * value, once connect has returned, is ignored as well.
     */
    @Test
    void nativeForceCloseSocketTakesOnlyTheValueOfTheSessionInProgress() throws Exception {
        assertTrue(Readme.states("keeps the argument `attachNativeImpl(long)` received in this session and passes it "
                + "to `nativeForceCloseSocket`"));
        String ignored = "nativeForceCloseSocket ignored: ";
        assertTrue(Readme.states(ignored + "the value names no session in progress"));
        long earlier;
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768), OwnTransport::new);
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
            earlier = ((OwnTransport) session.transport).received;
            RDPSocket.nativeForceCloseSocket(earlier);
            session.thread.join(LIMIT.toMillis());
            assertFalse(session.thread.isAlive(), "connect did not return after the forced close");
            server.finish();
            session.socket.destroy();
        }
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768), OwnTransport::new);
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
            long received = ((OwnTransport) session.transport).received;
            LogDouble.drain();
            long[] others = {earlier, 0, received + 1, received - 1, ~received};
            for (long other : others) RDPSocket.nativeForceCloseSocket(other);
            // A forced close stops the drawing before it returns: what follows the hold is drawn only into a
            // session that goes on.
            BitmapDouble after = new BitmapDouble(1024, 768);
            assertEquals(0, RDP6.setDesktopImage(after));
            server.resume();
            assertTrue(eventually(() -> drawn(after)), "nothing after the hold was drawn: the session was closed");
            assertTrue(session.end(server), () -> "ended with 0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            RDPSocket.nativeForceCloseSocket(received);
            long told = Arrays.stream(LogDouble.drain()).filter(line -> line.contains(ignored)).count();
            assertEquals(others.length + 1, told);
        }
    }

    /** The transport's peer of an application that keeps the value it is asked to verify, to show the certificate later. */
    static final class KeepingSocket extends RDPSocket {
        volatile long record;

        KeepingSocket(NativeQELSocket socket) {
            super(socket, chain -> true, false);
        }

        @Override
        public boolean verifyTLSCertificate(long record) {
            this.record = record;
            return super.verifyTLSCertificate(record);
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"cleanUp", "initLibrary"})
    void aKeptCertificateRecordGivesTheChainUntilTheTeardownAndNothingAfter(String teardown) throws Exception {
        assertTrue(Readme.states("or `cleanUp`, `initLibrary` or `setRdpSocket` drops the transport) it gives the "
                + "server's chain, afterwards the empty array, as for 0 and any other value the library does not hold."));
        byte[] expected = TestTls.certificate().getEncoded();
        try (ReplayServer server = new ReplayServer(FIXTURE, -1)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768), KeepingSocket::new);
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its end");
            assertTrue(session.end(server), () -> "ended with 0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            long record = ((KeepingSocket) session.transport).record;
            assertNotEquals(0, record);

            // A "show certificate" action on other threads while the application tears the session down.
            AtomicBoolean torn = new AtomicBoolean(), stop = new AtomicBoolean();
            AtomicInteger whole = new AtomicInteger(), broken = new AtomicInteger(), wholeAfter = new AtomicInteger(),
                    readsAfter = new AtomicInteger();
            List<Thread> readers = new ArrayList<>();
            for (int t = 0; t < 3; t++) {
                Thread reader = new Thread(() -> {
                    while (!stop.get()) {
                        boolean after = torn.get();  // the teardown had returned before this read began
                        byte[][] chain = NativeQELSSLSocket.nativeGetPeerCertificateChainFromSSLSOCKET(record);
                        if (chain.length == 1 && Arrays.equals(expected, chain[0])) whole.incrementAndGet();
                        else if (chain.length != 0) broken.incrementAndGet();
                        if (after) {
                            readsAfter.incrementAndGet();
                            if (chain.length != 0) wholeAfter.incrementAndGet();
                        }
                    }
                });
                reader.start();
                readers.add(reader);
            }
            for (int i = 0; i < 6000 && whole.get() < 10; i++) Thread.sleep(10);
            assertTrue(whole.get() >= 10, "the chain of the session's connection, after its end");
            assertTrue(teardown.equals("cleanUp") ? RDP6.cleanUp() : RDP6.initLibrary());
            torn.set(true);
            for (int i = 0; i < 6000 && readsAfter.get() < 10; i++) Thread.sleep(10);
            stop.set(true);
            for (Thread reader : readers) reader.join(LIMIT.toMillis());
            assertEquals(0, broken.get());
            assertEquals(0, wholeAfter.get(), "a connection gone is answered as an unknown one");
            assertTrue(readsAfter.get() >= 10);
        }
    }

    /**
     * During a TLS session (the transport's TLS over the application's socket) the socket's port and
     * addresses are the session's connection's, and its nativeShutdown or nativeCloseSocket ends the session
     * as the server's end would; the close itself comes when the session lets the socket go.
     */
    @ParameterizedTest
    @ValueSource(strings = {"nativeShutdown", "nativeCloseSocket"})
    void theApplicationEndsATlsSessionThroughItsSocket(String ending) throws Exception {
        assertTrue(Readme.states("the address, port, time-out and no-delay natives act on the session's connection"));
        try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768));
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
            assertTrue(eventually(RDP6::isInitialized));
            byte[] loopback = {127, 0, 0, 1};
            assertEquals(server.clientPort(), session.socket.localPort());
            assertArrayEquals(loopback, session.socket.localAddress());
            assertArrayEquals(loopback, session.socket.peerAddress());
            LogDouble.drain();
            if (ending.equals("nativeShutdown")) session.socket.shutdown();
            else session.socket.close();
            session.thread.join(LIMIT.toMillis());
            assertFalse(session.thread.isAlive(), "the session still runs");
            assertFalse(session.result);
            assertEquals(ENDED_BY_SERVER, RDP6.getDisconnectReason(), () -> "0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            if (ending.equals("nativeCloseSocket")) {
                assertTrue(Arrays.stream(LogDouble.drain()).anyMatch(line -> line.contains("nativeCloseSocket: the session "
                        + "holds this socket: its connection is shut down and closed when the session lets it go")));
                assertEquals(server.clientPort(), session.socket.localPort(), "closed before the session let it go");
                assertTrue(RDP6.cleanUp());
                assertEquals(0, session.socket.localPort(), "open after the session let it go");
            }
            server.finish();
            session.socket.destroy();
        }
    }

    static final int ENDED_BY_SERVER = 0x20040;

    /**
     * The application ends an active TLS session through its socket while another of its threads sends
     * input in a loop, so writes are in flight when the end comes: every session ends with the README's
     * code for that end and a reason naming what the application did, whether a write or the session's
     * read met the end first. Ten sessions each (three in the mipsel JVM, whose sessions take seconds).
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"nativeShutdown, 0x20040, the application shut the session's socket down",
            "nativeCloseSocket, 0x20040, the application closed the session's socket",
            "nativeDestroySocket, 0x10003, the application destroyed the session's socket"})
    void theApplicationsEndOfItsSocketKeepsItsCodeWhileInputIsInFlight(String ending, String code, String reason)
            throws Exception {
        assertTrue(Readme.states("`" + ending + ": " + reason + "`"), "the README no longer gives the reason");
        int expected = Integer.decode(code);
        int sessions = System.getProperty("os.arch").startsWith("mips") ? 3 : 10;
        List<String> wrong = new ArrayList<>();
        for (int i = 0; i < sessions; i++) {
            try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
                Session session = new Session(server.port(), new BitmapDouble(1024, 768));
                assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
                assertTrue(eventually(RDP6::isInitialized));
                AtomicBoolean stop = new AtomicBoolean();
                AtomicInteger sent = new AtomicInteger();
                Thread input = new Thread(() -> {
                    for (int k = 0; !stop.get(); k++) {
                        RDP6.sendMouseEvent(k % 1024, k % 768, 0, false);
                        sent.incrementAndGet();
                    }
                }, "input");
                input.start();
                assertTrue(eventually(() -> sent.get() >= 200), "the input thread sent nothing");
                LogDouble.drain();
                endSocket(session, ending);
                session.thread.join(LIMIT.toMillis());
                stop.set(true);
                input.join(LIMIT.toMillis());
                assertFalse(session.thread.isAlive(), "the session still runs");
                assertFalse(session.result);
                int got = RDP6.getDisconnectReason();
                String said = loggedEnd();
                if (got != expected || !said.endsWith(": " + ending + ": " + reason))
                    wrong.add("session " + i + ": 0x" + Integer.toHexString(got) + " (" + said + ")");
                server.finish();
                session.socket.destroy();
            }
        }
        assertTrue(wrong.isEmpty(), wrong.size() + " of " + sessions + " sessions ended otherwise: " + wrong);
    }

    /** The application's end of its socket through one of the socket natives. */
    static void endSocket(Session session, String ending) {
        if (ending.equals("nativeShutdown")) session.socket.shutdown();
        else if (ending.equals("nativeCloseSocket")) session.socket.close();
        else session.socket.destroy();
    }

    /** The reason the session's end logged, or what it logged instead. */
    static String loggedEnd() {
        return Arrays.stream(LogDouble.drain()).filter(line -> line.contains("connect: ended with")).findFirst()
                .orElse("no end logged");
    }

    /**
     * The application ends an active session through its socket and at once through disconnect or the
     * forced close: the first of these ends decides, with its code and its native's reason, in every
     * session (four each; two in the mipsel JVM).
     */
    @ParameterizedTest(name = "{0} then {1}")
    @CsvSource({"nativeShutdown, disconnect, 0x20040, the application shut the session's socket down",
            "nativeCloseSocket, disconnect, 0x20040, the application closed the session's socket",
            "nativeDestroySocket, disconnect, 0x10003, the application destroyed the session's socket",
            "nativeShutdown, nativeForceCloseSocket, 0x20040, the application shut the session's socket down",
            "nativeDestroySocket, nativeForceCloseSocket, 0x10003, the application destroyed the session's socket"})
    void theFirstOfTheApplicationsEndsDecides(String ending, String then, String code, String reason) throws Exception {
        assertTrue(Readme.states("The first of these ends decides"));
        int expected = Integer.decode(code);
        int sessions = System.getProperty("os.arch").startsWith("mips") ? 2 : 4;
        List<String> wrong = new ArrayList<>();
        for (int i = 0; i < sessions; i++) {
            try (ReplayServer server = new ReplayServer(FIXTURE, HOLD_AT)) {
                Session session = new Session(server.port(), new BitmapDouble(1024, 768));
                assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
                assertTrue(eventually(RDP6::isInitialized));
                LogDouble.drain();
                endSocket(session, ending);
                if (then.equals("disconnect")) RDP6.disconnect();
                else RDPSocket.nativeForceCloseSocket(session.transport.sessionValue());
                session.thread.join(LIMIT.toMillis());
                assertFalse(session.thread.isAlive(), "the session still runs");
                int got = RDP6.getDisconnectReason();
                String said = loggedEnd();
                if (session.result || got != expected || !said.endsWith(": " + ending + ": " + reason))
                    wrong.add("session " + i + ": " + session.result + ", 0x" + Integer.toHexString(got) + " (" + said + ")");
                server.finish();
                session.socket.destroy();
            }
        }
        assertTrue(wrong.isEmpty(), wrong.size() + " of " + sessions + " sessions ended otherwise: " + wrong);
    }

    // The server has sent its Connection Confirm and not yet begun its side of the TLS handshake.
    static final int IN_TLS = 1;

    /**
     * The application ends its socket while the client waits in the TLS handshake: the handshake's code
     * (0x20032), with the native's reason, as at every other stage.
     */
    @ParameterizedTest
    @CsvSource({"nativeShutdown, the application shut the session's socket down",
            "nativeCloseSocket, the application closed the session's socket",
            "nativeDestroySocket, the application destroyed the session's socket"})
    void theApplicationsEndInTheTlsHandshakeNamesItsNative(String ending, String reason) throws Exception {
        try (ReplayServer server = new ReplayServer(FIXTURE, IN_TLS)) {
            Session session = new Session(server.port(), new BitmapDouble(1024, 768));
            assertTrue(server.awaitHeld(LIMIT.getSeconds()), "the stream never reached its hold");
            // The Confirm is on its way: the client reads it and sends its hello, which nothing answers (the
            // mipsel JVM takes longer to get there).
            Thread.sleep(System.getProperty("os.arch").startsWith("mips") ? 3000 : 500);
            LogDouble.drain();
            endSocket(session, ending);
            session.thread.join(LIMIT.toMillis());
            assertFalse(session.thread.isAlive(), "the session still runs");
            assertFalse(session.result);
            assertEquals(0x20032, RDP6.getDisconnectReason(), () -> "0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            String said = loggedEnd();
            assertTrue(said.endsWith(": " + ending + ": " + reason), said);
            server.finish();
            session.socket.destroy();
        }
    }

    /**
     * An application keeps the value each session's verifyTLSCertificate received. Sessions run on the
     * application's own session thread, which cleans up after each, until one's TLS connection record sits
     * where an earlier one's did (the test build tells where; at most 40 sessions, or 60 s on a slow
     * target): no earlier value gives a later session's chain.
     */
    @Test
    void aKeptCertificateValueNeverGivesALaterSessionsChain() throws Exception {
        assertTrue(Readme.states("no value is ever given again"));
        List<Long> kept = new ArrayList<>();
        Set<Long> places = new HashSet<>();
        int gave = 0, sessions = 0;
        boolean reused = false;
        ExecutorService sessionThread = Executors.newSingleThreadExecutor();
        long budgetEnd = System.nanoTime() + Duration.ofSeconds(60).toNanos();
        try {
            for (; sessions < 40 && !reused && System.nanoTime() < budgetEnd; sessions++) {
                try (ReplayServer server = new ReplayServer(FIXTURE, AFTER_TLS)) {
                    AtomicReference<Session> made = new AtomicReference<>();
                    Future<Boolean> run = sessionThread.submit(() -> {
                        Session session = new Session(server.port(), new BitmapDouble(1024, 768), KeepingSocket::new, false);
                        made.set(session);
                        session.thread.run();
                        return RDP6.cleanUp();
                    });
                    assertTrue(eventually(() -> made.get() != null && ((KeepingSocket) made.get().transport).record != 0),
                            "the certificate was never judged");
                    KeepingSocket peer = (KeepingSocket) made.get().transport;
                    assertEquals(1, NativeQELSSLSocket.nativeGetPeerCertificateChainFromSSLSOCKET(peer.record).length);
                    reused = !places.add(SessionProbe.transportRecord());
                    if (kept.stream().anyMatch(v -> NativeQELSSLSocket.nativeGetPeerCertificateChainFromSSLSOCKET(v).length != 0))
                        gave++;
                    kept.add(peer.record);
                    RDPSocket.nativeForceCloseSocket(peer.sessionValue());
                    assertTrue(run.get(LIMIT.toSeconds(), TimeUnit.SECONDS), "cleanUp after the session");
                    server.finish();
                    made.get().socket.destroy();
                }
            }
        } finally {
            sessionThread.shutdownNow();
        }
        System.out.printf("%d sessions, a record's place %s%n", sessions, reused ? "used again" : "never used again");
        assertEquals(0, gave, "of " + (sessions - 1) + " later sessions, these gave an earlier value's chain");
    }
}
