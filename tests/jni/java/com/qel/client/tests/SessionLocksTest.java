package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.NativeQELSocketBase;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.session.ClipboardDouble;
import com.qel.client.session.PlatformHelper;
import com.qel.client.session.PrintSpoolerDouble;
import com.qel.client.session.RdpEventHandler;
import com.qel.client.session.SeamlessManagerDouble;
import com.qel.client.session.SessionGraphics;
import com.qel.client.session.SoundDouble;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.Readme;
import com.qel.client.testsupport.Watchdog;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import java.util.function.Function;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The teardown natives against the drawing lock, and set-up natives entered again from the Java
 * calls they make. Every call returns: a teardown that would wait for a lock another thread holds
 * is refused after the library's deadline and says why; a nested call is refused at once. Calls
 * run under a watchdog, so a hang fails the run instead of stalling it.
 */
class SessionLocksTest extends SessionTestBase {
    static boolean teardown(String which) {
        return which.equals("initLibrary") ? RDP6.initLibrary() : RDP6.cleanUp();
    }

    static String log() {
        return String.join("\n", LogDouble.drain());
    }

    /** A Java thread's name as the system keeps it for the thread: its first 15 characters. */
    static String nativeName(String javaName) {
        return javaName.length() > 15 ? javaName.substring(0, 15) : javaName;
    }

    /**
     * Thread A holds the drawing lock; thread B's cleanUp starts and finds it taken; A, still holding
     * it, calls initLibrary or cleanUp itself. B gives up within its deadline, and A's call, which
     * needs no wait for a lock A holds, goes through.
     */
    @ParameterizedTest
    @ValueSource(strings = {"initLibrary", "cleanUp"})
    void aTeardownWaitingForTheDrawingLockGivesWayToTheHoldersOwn(String holdersCall) throws Exception {
        assertTrue(RDP6.initLibrary());
        LogDouble.drain();
        CountDownLatch locked = new CountDownLatch(1);
        int[] lockResult = new int[2];
        boolean[] answers = new boolean[2];
        Watchdog.run("cleanUp against " + holdersCall + " under the drawing lock", () -> {
            lockResult[0] = RDP6.lock();
            locked.countDown();
            // B's teardown has begun once it shuts the natives out.
            while (RDP6.setWorkAreaSettings(0, 0)) Thread.onSpinWait();
            answers[0] = teardown(holdersCall);
            lockResult[1] = RDP6.unlock();
        }, () -> {
            locked.await();
            answers[1] = RDP6.cleanUp();
        });
        String log = log();
        assertEquals(0, lockResult[0]);
        assertTrue(answers[0], holdersCall + " of the thread that holds the drawing lock\n" + log);
        assertFalse(answers[1], "the cleanUp that waited for the drawing lock");
        assertEquals(0, lockResult[1]);
        // At once, as the holder waits for it: not at its deadline.
        assertTrue(log.contains("cleanUp refused: another thread holds the drawing lock: lock() on thread \""
                + nativeName("cleanUp against " + holdersCall + " under the drawing lock #0") + "\", held for "), log);
        assertTrue(log.contains(", and that thread waits for this call"), log);
        // The holder's call did its work.
        assertEquals(holdersCall.equals("initLibrary"), RDP6.setWorkAreaSettings(0, 0));
    }

    @Test
    void cleanUpIsRefusedWhileAnotherThreadHoldsTheDrawingLockAndGoesThroughOnceItIsFree() throws Exception {
        assertTrue(RDP6.initLibrary());
        LogDouble.drain();
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        LogDouble.drain();
        CountDownLatch locked = new CountDownLatch(1);
        CountDownLatch refused = new CountDownLatch(1);
        int[] lockResults = new int[2];
        int[] imageDuringTeardown = new int[1];
        boolean[] answer = new boolean[1];
        Watchdog.run("cleanUp while another thread holds the drawing lock", () -> {
            lockResults[0] = RDP6.lock();
            locked.countDown();
            // While the teardown waits, a Bitmap handed over is not taken: -1, as for one the surface
            // cannot draw (never 0, which would say it was).
            while (RDP6.setWorkAreaSettings(0, 0)) Thread.onSpinWait();
            imageDuringTeardown[0] = RDP6.setDesktopImage(new BitmapDouble(64, 32));
            refused.await();
            lockResults[1] = RDP6.unlock();
        }, () -> {
            locked.await();
            try {
                answer[0] = RDP6.cleanUp();
            } finally {
                refused.countDown();
            }
        });
        String log = log();
        assertArrayEquals(new int[] {0, 0}, lockResults);
        assertFalse(answer[0], log);
        assertEquals(-1, imageDuringTeardown[0]);
        assertTrue(log.contains("setDesktopImage refused: cleanUp or initLibrary is running"), log);
        // What held it, as the README shows it: never a lock() without unlock() that did not happen.
        assertTrue(log.contains("cleanUp refused: another thread holds the drawing lock: lock() on thread \""
                + nativeName("cleanUp while another thread holds the drawing lock #0") + "\", held for "), log);
        assertFalse(log.contains("without unlock"), log);
        assertTrue(Readme.states("refused: another thread holds the drawing lock: lock() on thread \""));
        // Nothing changed: the connection is still there, and cleanUp goes through now.
        assertTrue(RDP6.setWorkAreaSettings(0, 0));
        assertTrue(RDP6.cleanUp());
        assertFalse(RDP6.setWorkAreaSettings(0, 0));
    }

    /** setUserGraphics drops the desktop Bitmap too: the same deadline, while it holds the set-up lock. */
    @Test
    void setUserGraphicsIsRefusedWhileAnotherThreadHoldsTheDrawingLock() throws Exception {
        assertTrue(RDP6.initLibrary());
        LogDouble.drain();
        CountDownLatch locked = new CountDownLatch(1);
        CountDownLatch answered = new CountDownLatch(1);
        boolean[] answer = {true};
        Watchdog.run("setUserGraphics while another thread holds the drawing lock", () -> {
            RDP6.lock();
            locked.countDown();
            answered.await();
            RDP6.unlock();
        }, () -> {
            locked.await();
            try {
                answer[0] = RDP6.setUserGraphics(new SessionGraphics(null));
            } finally {
                answered.countDown();
            }
        });
        String log = log();
        assertFalse(answer[0], log);
        assertTrue(log.contains("setUserGraphics refused: another thread holds the drawing lock: lock() on thread \""
                + nativeName("setUserGraphics while another thread holds the drawing lock #0") + "\""), log);
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
    }

    /**
     * A drawer that takes the lock again at once after each unlock, holding it 1-50 ms each time as a
     * render loop waiting for the display does. A teardown waiting for the lock is served ahead of
     * the drawer's next lock, so none is refused; the drawer goes on between them.
     */
    @Test
    void teardownsAreServedAheadOfADrawerThatLocksAgainAtOnce() throws Exception {
        final int rounds = 20;
        AtomicBoolean stop = new AtomicBoolean();
        AtomicInteger holds = new AtomicInteger();
        int[] failedLock = {0};
        List<String> answers = new ArrayList<>();
        String[] refused = {null};
        Watchdog.run("teardowns against a drawer that locks again at once", () -> {
            Random random = new Random(38);
            while (!stop.get()) {
                int rc = RDP6.lock();
                if (rc != 0) {
                    failedLock[0] = rc;
                    return;
                }
                holds.incrementAndGet();
                try {
                    Thread.sleep(1 + random.nextInt(50));
                } finally {
                    RDP6.unlock();
                }
            }
        }, () -> {
            try {
                while (holds.get() == 0) Thread.onSpinWait();
                // One refusal costs the whole deadline: stop at the first.
                for (int i = 0; i < rounds && refused[0] == null; i++) {
                    for (String call : new String[] {"initLibrary", "setUserGraphics", "cleanUp"}) {
                        boolean ok = call.equals("setUserGraphics") ? RDP6.setUserGraphics(new SessionGraphics(null))
                                : teardown(call);
                        answers.add(call);
                        if (!ok) {
                            refused[0] = call + " of round " + i;
                            break;
                        }
                    }
                }
            } finally {
                stop.set(true);
            }
        });
        String log = log();
        assertNull(refused[0], () -> refused[0] + " refused\n" + log);
        assertEquals(3 * rounds, answers.size());
        assertEquals(0, failedLock[0], "the drawer's lock");
    }

    /**
     * Three teardowns at once while another thread holds the drawing lock throughout: one waits for
     * the lock, the others for it to finish. Each answers false within the README's deadline of its
     * own start, never after the ones queued before it added theirs.
     */
    @Test
    void teardownsQueuedBehindEachOtherEachAnswerWithinTheDeadlineOfTheirOwnStart() throws Exception {
        final long deadlineMs = 3000;
        assertTrue(Readme.states("answer false, logging why, when a native has not returned or another thread still "
                + "holds the lock 3 s after the call began"));
        assertTrue(RDP6.initLibrary());
        LogDouble.drain();
        CountDownLatch locked = new CountDownLatch(1);
        CountDownLatch answered = new CountDownLatch(3);
        long[] tookMs = new long[3];
        boolean[] answers = {true, true, true};
        Watchdog.Call[] calls = new Watchdog.Call[4];
        calls[0] = () -> {
            RDP6.lock();
            locked.countDown();
            answered.await();
            RDP6.unlock();
        };
        for (int i = 0; i < 3; i++) {
            final int index = i;
            calls[i + 1] = () -> {
                try {
                    locked.await();
                    long start = System.nanoTime();
                    answers[index] = index == 1 ? RDP6.initLibrary() : RDP6.cleanUp();
                    tookMs[index] = (System.nanoTime() - start) / 1_000_000;
                } finally {
                    answered.countDown();
                }
            };
        }
        Watchdog.run("three teardowns against one hold", calls);
        String log = log();
        for (int i = 0; i < 3; i++) {
            assertFalse(answers[i], log);
            assertTrue(tookMs[i] >= deadlineMs && tookMs[i] < deadlineMs + 1500,
                    "teardown " + i + " answered after " + Arrays.toString(tookMs) + " ms\n" + log);
        }
        // The first waited for the drawing lock; the others for it, or, had it given up in time, also for the lock.
        List<String> refusals = Arrays.stream(log.split("\n")).filter(l -> l.contains(" refused: "))
                .collect(Collectors.toList());
        assertEquals(3, refusals.size(), log);
        assertTrue(log.contains("refused: another thread holds the drawing lock: lock() on thread \""
                + nativeName("three teardowns against one hold #0") + "\""), log);
        for (String line : refusals)
            assertTrue(line.contains("another thread holds the drawing lock: lock() on thread")
                    || line.contains("another cleanUp, initLibrary or connect did not finish within 3000 ms"), line);
        // Nothing changed.
        assertTrue(RDP6.setWorkAreaSettings(0, 0));
    }

    @ParameterizedTest
    @ValueSource(strings = {"initLibrary", "cleanUp"})
    void theThreadHoldingTheDrawingLockTearsDownWithoutWaitingForItself(String call) throws Exception {
        assertTrue(RDP6.initLibrary());
        boolean[] answer = new boolean[1];
        int[] results = new int[2];
        Watchdog.run(call + " inside lock and unlock", () -> {
            results[0] = RDP6.lock();
            answer[0] = teardown(call);
            results[1] = RDP6.unlock();
        });
        assertArrayEquals(new int[] {0, 0}, results);
        assertTrue(answer[0]);
    }

    /** A text whose getter calls another native first, as an application's lazily built text might. */
    static final class ReentrantText extends AndroidString {
        private final BooleanSupplier nested;
        Boolean nestedAnswer;

        ReentrantText(String text, BooleanSupplier nested) {
            super(text);
            this.nested = nested;
        }

        @Override
        public byte[] getAnsiString() {
            if (nestedAnswer == null) nestedAnswer = nested.getAsBoolean();
            return super.getAnsiString();
        }
    }

    static Stream<Arguments> nestedCalls() {
        Function<AndroidString, Boolean> server = text -> RDP6.setRdpServerSettings(text, new AndroidString("host"),
                new AndroidString("user"), null, null, 3389, 32, 1024, 768, false, false, 0);
        Function<AndroidString, Boolean> general = text -> RDP6.setGeneralRdpSettings(null, text, null, null, true,
                null, null, false, 0, 0);
        Function<AndroidString, Boolean> spooler = text -> RDP6.setPrintSpooler(new PrintSpoolerDouble(), text);
        BooleanSupplier workArea = () -> RDP6.setWorkAreaSettings(800, 600);
        BooleanSupplier experience = () -> RDP6.setRdpExperienceSettings(true, true, true, true, true, true, false,
                false, true, false, 6, 2);
        BooleanSupplier device = () -> RDP6.setDeviceManager(new Object(), new AndroidString("/tmp/"), false);
        return Stream.of(
                Arguments.of("setRdpServerSettings", server, "setWorkAreaSettings", workArea),
                Arguments.of("setRdpServerSettings", server, "setRdpExperienceSettings", experience),
                Arguments.of("setRdpServerSettings", server, "setDeviceManager", device),
                Arguments.of("setGeneralRdpSettings", general, "setRdpServerSettings",
                        (BooleanSupplier) () -> server.apply(new AndroidString("x"))),
                Arguments.of("setPrintSpooler", spooler, "setWorkAreaSettings", workArea),
                Arguments.of("setRdpServerSettings", server, "initLibrary", (BooleanSupplier) RDP6::initLibrary),
                Arguments.of("setRdpServerSettings", server, "cleanUp", (BooleanSupplier) RDP6::cleanUp),
                Arguments.of("setGeneralRdpSettings", general, "connect", (BooleanSupplier) RDP6::connect));
    }

    @ParameterizedTest(name = "{2} inside {0}")
    @MethodSource("nestedCalls")
    void aNativeCalledFromASetUpNativesJavaCallIsRefusedAtOnce(String outerName, Function<AndroidString, Boolean> outer,
            String nestedName, BooleanSupplier nested) throws Exception {
        assertTrue(RDP6.initLibrary());
        LogDouble.drain();
        ReentrantText text = new ReentrantText("text", nested);
        boolean[] answer = new boolean[1];
        Watchdog.run(nestedName + " inside " + outerName, () -> answer[0] = outer.apply(text));
        String log = log();
        assertEquals(Boolean.FALSE, text.nestedAnswer, log);
        assertTrue(answer[0], outerName + " itself goes through\n" + log);
        assertTrue(log.contains("from inside another native's Java call"), log);
        // The connection the outer native wrote is still there.
        assertTrue(RDP6.setWorkAreaSettings(800, 600));
    }

    /** Every set* native of RDP6 with arguments it takes; true when it answered as taken. */
    static Map<String, BooleanSupplier> setNatives(NativeQELSocket socket) {
        AndroidString dir = new AndroidString("/tmp/");
        Map<String, BooleanSupplier> natives = new LinkedHashMap<>();
        natives.put("setEnvironment", () -> RDP6.setEnvironment() == 0);
        natives.put("setRdpSocket", () -> RDP6.setRdpSocket(new RDPSocket(socket, chain -> true, false)));
        natives.put("setUserGraphics", () -> RDP6.setUserGraphics(new SessionGraphics(null)));
        natives.put("setDesktopImage", () -> RDP6.setDesktopImage(new BitmapDouble(64, 32)) == 0);
        natives.put("setSeamlessMgr", () -> RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, true, true));
        natives.put("setClipboard", () -> RDP6.setClipboard(new ClipboardDouble()));
        natives.put("setSound", () -> RDP6.setSound(new SoundDouble()));
        natives.put("setDeviceManager", () -> RDP6.setDeviceManager(new Object(), dir, false));
        natives.put("setPrintSpooler", () -> RDP6.setPrintSpooler(new PrintSpoolerDouble(), dir));
        natives.put("setRdpEventHandler", () -> RDP6.setRdpEventHandler(new RdpEventHandler("user", "secret")));
        natives.put("setPlatformHelper", () -> RDP6.setPlatformHelper(new PlatformHelper()));
        natives.put("setRdpServerSettings", () -> RDP6.setRdpServerSettings(new AndroidString("x"),
                new AndroidString("host"), new AndroidString("user"), null, null, 3389, 32, 1024, 768, false, false, 0));
        natives.put("setGeneralRdpSettings", () -> RDP6.setGeneralRdpSettings(null, null, null, null, true, null, null,
                false, 0, 0));
        natives.put("setRdpExperienceSettings", () -> RDP6.setRdpExperienceSettings(true, true, true, true, true, true,
                false, false, true, false, 6, 2));
        natives.put("setWorkAreaSettings", () -> RDP6.setWorkAreaSettings(800, 600));
        natives.put("setDrawingLock", () -> {
            RDP6.setDrawingLock();
            return true;
        });
        return natives;
    }

    /**
     * Each set* native called from the Java code of a set-up native (here an AndroidString getter of
     * setRdpServerSettings): exactly the ones the README lists are refused, with its log line; the
     * others are taken as they are outside. setDesktopImage is taken inside lock as well.
     */
    @Test
    void theSetUpNativesANestedCallRefusesAreTheOnesTheReadmeLists() throws Exception {
        List<String> listed = Readme.namesBetween("and these set-up natives from a set-up native's:", " (logged");
        assertTrue(Readme.states(
                "logged as `setClipboard refused: called from inside another native's Java call` and alike"));
        NativeQELSocket socket = new NativeQELSocket();
        try {
            Map<String, BooleanSupplier> natives = setNatives(socket);
            // The table holds every set* native there is.
            TreeSet<String> declared = Arrays.stream(RDP6.class.getDeclaredMethods())
                    .filter(m -> Modifier.isNative(m.getModifiers()) && m.getName().startsWith("set"))
                    .map(Method::getName).collect(Collectors.toCollection(TreeSet::new));
            assertEquals(declared, new TreeSet<>(natives.keySet()));
            TreeSet<String> refused = new TreeSet<>();
            for (Map.Entry<String, BooleanSupplier> e : natives.entrySet()) {
                assertTrue(RDP6.initLibrary());
                assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
                assertTrue(e.getValue().getAsBoolean(), e.getKey() + " on its own");
                LogDouble.drain();
                ReentrantText text = new ReentrantText("text", e.getValue());
                boolean[] outer = new boolean[1];
                Watchdog.run(e.getKey() + " inside setRdpServerSettings", () -> outer[0] = RDP6.setRdpServerSettings(
                        text, new AndroidString("host"), new AndroidString("user"), null, null, 3389, 32, 1024, 768,
                        false, false, 0));
                String log = log();
                assertTrue(outer[0], log);
                assertNotNull(text.nestedAnswer, e.getKey() + " was not called");
                if (!text.nestedAnswer) {
                    refused.add(e.getKey());
                    assertTrue(log.contains(e.getKey() + " refused: called from inside another native's Java call"),
                            e.getKey() + "\n" + log);
                }
            }
            assertEquals(new TreeSet<>(listed), refused);
            assertEquals(listed.size(), refused.size(), "listed twice: " + listed);

            // setDesktopImage inside the caller's own lock: taken, without waiting for itself.
            assertTrue(Readme.states("`setDesktopImage`, which answers 0 inside `lock` too"));
            int[] results = {-1, -1, -1};
            Watchdog.run("setDesktopImage inside lock", () -> {
                results[0] = RDP6.lock();
                results[1] = RDP6.setDesktopImage(new BitmapDouble(64, 32));
                results[2] = RDP6.unlock();
            });
            assertArrayEquals(new int[] {0, 0, 0}, results);
        } finally {
            assertTrue(RDP6.cleanUp());
            socket.destroy();
        }
    }

    /**
     * Every set-up native the README lists, refused without initLibrary, while connect runs (called
     * from its attachNativeImpl) and while a teardown is under way: false, and a log line that names
     * it and says why.
     */
    @Test
    void everyRefusedSetUpNativeSaysWhy() throws Exception {
        List<String> listed = Readme.namesBetween("and these set-up natives from a set-up native's:", " (logged");
        assertTrue(Readme.states("logged as `setClipboard refused: a session is running (connect)` and alike, and "
                + "without `initLibrary` as `setClipboard refused: initLibrary was not called`"));
        assertTrue(Readme.states("as `setUserGraphics refused: cleanUp or initLibrary is running` and alike"));
        NativeQELSocket socket = new NativeQELSocket();
        Map<String, BooleanSupplier> natives = setNatives(socket);
        natives.keySet().retainAll(listed);
        assertEquals(new TreeSet<>(listed), new TreeSet<>(natives.keySet()));
        // Each phase's answers (true where one was taken) and log.
        Map<String, List<String>> taken = new LinkedHashMap<>();
        Map<String, String> logs = new LinkedHashMap<>();
        Function<String, Watchdog.Call> callAll = phase -> () -> {
            List<String> answers = new ArrayList<>();
            for (Map.Entry<String, BooleanSupplier> e : natives.entrySet())
                if (e.getValue().getAsBoolean()) answers.add(e.getKey());
            taken.put(phase, answers);
        };
        try {
            assertTrue(RDP6.cleanUp());
            LogDouble.drain();
            Watchdog.run("set-up natives without initLibrary", callAll.apply("initLibrary was not called"));
            logs.put("initLibrary was not called", log());

            assertTrue(RDP6.initLibrary());
            assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
            assertTrue(RDP6.setRdpServerSettings(new AndroidString("x"), new AndroidString("127.0.0.1"),
                    new AndroidString("user"), null, null, 3389, 32, 1024, 768, false, false, 0));
            Watchdog.Call duringConnect = callAll.apply("a session is running (connect)");
            assertTrue(RDP6.setRdpSocket(new RDPSocket(socket, chain -> true, false) {
                @Override
                public NativeQELSocketBase attachNativeImpl(long transport) {
                    try {
                        duringConnect.run();
                    } catch (Exception e) {
                        throw new IllegalStateException(e);
                    }
                    return super.attachNativeImpl(transport);
                }
            }));
            LogDouble.drain();
            Watchdog.run("set-up natives while connect runs", () -> assertFalse(RDP6.connect()));
            logs.put("a session is running (connect)", log());

            // Another thread's hold keeps a cleanUp waiting for the drawing lock, its natives shut out.
            CountDownLatch locked = new CountDownLatch(1), done = new CountDownLatch(1);
            Watchdog.Call duringTeardown = callAll.apply("cleanUp or initLibrary is running");
            Watchdog.run("set-up natives while cleanUp runs", () -> {
                assertEquals(0, RDP6.lock());
                locked.countDown();
                try {
                    while (RDP6.setWorkAreaSettings(0, 0)) Thread.onSpinWait();
                    LogDouble.drain();
                    duringTeardown.run();
                    logs.put("cleanUp or initLibrary is running", log());
                    done.await();
                } finally {
                    assertEquals(0, RDP6.unlock());
                }
            }, () -> {
                locked.await();
                try {
                    assertFalse(RDP6.cleanUp());
                } finally {
                    done.countDown();
                }
            });
        } finally {
            assertTrue(RDP6.cleanUp());
            socket.destroy();
        }
        assertEquals(3, logs.size());
        List<String> silent = new ArrayList<>();
        for (Map.Entry<String, String> phase : logs.entrySet()) {
            assertEquals(List.of(), taken.get(phase.getKey()), phase.getKey());
            for (String name : natives.keySet())
                if (!phase.getValue().contains(name + " refused: " + phase.getKey()))
                    silent.add(name + ", " + phase.getKey());
        }
        assertEquals(List.of(), silent, () -> String.join("\n", logs.values()));
    }

    /**
     * connect, cleanUp and initLibrary called from connect's own callback (attachNativeImpl, on the
     * session thread): refused at once and logged as every nested call is; a set-up native there
     * answers false, as while connect runs. The outer connect goes on (and stops here, as the socket
     * it is handed never connected).
     */
    @Test
    void connectCleanUpAndInitLibraryFromAttachNativeImplAreRefusedAndLogged() throws Exception {
        assertTrue(Readme.states("`initLibrary`, `cleanUp` and `connect` from any native's Java code (false, logged as "
                + "`connect refused: called from inside another native's Java call` and alike)"));
        assertTrue(Readme.states("While `connect` runs, those set-up natives answer false (in its callbacks too)"));
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertTrue(RDP6.setRdpServerSettings(new AndroidString("x"), new AndroidString("127.0.0.1"),
                new AndroidString("user"), null, null, 3389, 32, 1024, 768, false, false, 0));
        NativeQELSocket socket = new NativeQELSocket();
        Map<String, Boolean> nested = new LinkedHashMap<>();
        RDPSocket peer = new RDPSocket(socket, chain -> true, false) {
            @Override
            public NativeQELSocketBase attachNativeImpl(long transport) {
                nested.put("connect", RDP6.connect());
                nested.put("cleanUp", RDP6.cleanUp());
                nested.put("initLibrary", RDP6.initLibrary());
                nested.put("setWorkAreaSettings", RDP6.setWorkAreaSettings(800, 600));
                return super.attachNativeImpl(transport);
            }
        };
        assertTrue(RDP6.setRdpSocket(peer));
        LogDouble.drain();
        boolean[] outer = {true};
        try {
            Watchdog.run("natives inside attachNativeImpl", () -> outer[0] = RDP6.connect());
            String log = log();
            assertEquals(Map.of("connect", false, "cleanUp", false, "initLibrary", false, "setWorkAreaSettings", false),
                    nested, log);
            for (String call : new String[] {"connect", "cleanUp", "initLibrary"})
                assertTrue(log.contains(call + " refused: called from inside another native's Java call"), log);
            assertFalse(outer[0]);
            assertEquals(0x20051, RDP6.getDisconnectReason(), log);
            assertTrue(log.contains("attachNativeImpl: no connected socket"), log);
        } finally {
            assertTrue(RDP6.cleanUp());
            socket.destroy();
        }
    }
}
