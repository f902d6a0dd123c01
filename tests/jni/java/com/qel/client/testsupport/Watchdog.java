package com.qel.client.testsupport;

import java.util.ArrayList;
import java.util.List;

/**
 * Runs calls that might hang on threads of their own. A call still inside the library when the
 * watchdog fires can be neither interrupted nor left behind (it holds the library's locks, so every
 * later test would hang on them): the JVM is ended at once with the threads' stacks, and the run
 * fails instead of stalling.
 */
public final class Watchdog {
    /** Far above any deadline of the library, also in the mipsel JVM under qemu. */
    public static final long LIMIT_MS = 60_000;

    private Watchdog() {}

    /** A call that may throw; its Throwable is rethrown by {@link #run}. */
    public interface Call {
        void run() throws Exception;
    }

    /** Starts every call on a daemon thread of its own and waits for all; rethrows the first failure. */
    public static void run(String what, Call... calls) throws Exception {
        List<Thread> threads = new ArrayList<>();
        Throwable[] failures = new Throwable[calls.length];
        for (int i = 0; i < calls.length; i++) {
            final int index = i;
            Thread t = new Thread(() -> {
                try {
                    calls[index].run();
                } catch (Throwable e) {
                    failures[index] = e;
                }
            }, what + " #" + i);
            t.setDaemon(true);
            threads.add(t);
            t.start();
        }
        long deadline = System.nanoTime() + LIMIT_MS * 1_000_000L;
        for (Thread t : threads) {
            long left = (deadline - System.nanoTime()) / 1_000_000L;
            if (left > 0) t.join(left);
            if (t.isAlive()) hang(what, threads);
        }
        for (Throwable e : failures) {
            if (e instanceof Exception) throw (Exception) e;
            if (e instanceof Error) throw (Error) e;
        }
    }

    private static void hang(String what, List<Thread> threads) {
        StringBuilder out = new StringBuilder("HANG: " + what + " did not return within " + LIMIT_MS + " ms\n");
        for (Thread t : threads) {
            if (!t.isAlive()) continue;
            out.append("  thread ").append(t.getName()).append('\n');
            for (StackTraceElement e : t.getStackTrace()) out.append("    at ").append(e).append('\n');
        }
        System.err.print(out);
        System.err.flush();
        System.out.flush();
        Runtime.getRuntime().halt(3);
    }
}
