package com.qel.client.session;

import java.util.ArrayList;
import java.util.List;

/** The calls a Java peer received, one text each, in order; the adapters call from their own threads. */
public class CallLog {
    private final List<String> calls = new ArrayList<>();

    public synchronized void add(String call) {
        calls.add(call);
        notifyAll();
    }

    public synchronized List<String> drain() {
        List<String> out = new ArrayList<>(calls);
        calls.clear();
        return out;
    }

    /** Waits until a call starting with prefix arrived; false after timeoutMs. */
    public synchronized boolean await(String prefix, long timeoutMs) throws InterruptedException {
        long end = System.currentTimeMillis() + timeoutMs;
        while (true) {
            for (String c : calls) if (c.startsWith(prefix)) return true;
            long left = end - System.currentTimeMillis();
            if (left <= 0) return false;
            wait(left);
        }
    }
}
