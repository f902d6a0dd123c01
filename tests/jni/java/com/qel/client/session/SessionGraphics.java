package com.qel.client.session;

import com.qel.client.session.io.MouseImage;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The graphics object the surface calls. Flush runs the listener (the application redraws under
 * the drawing lock there); resizeSurface records the size asked for.
 */
public class SessionGraphics {
    public interface FlushListener {
        void onFlush();
    }

    public final AtomicInteger flushes = new AtomicInteger();
    public final AtomicInteger pointers = new AtomicInteger();
    public final AtomicInteger keyboardResets = new AtomicInteger();
    public volatile int resizedWidth, resizedHeight;
    public volatile boolean pointerVisible = true;
    public volatile MouseImage pointer;
    private final FlushListener listener;

    public SessionGraphics(FlushListener listener) {
        this.listener = listener;
    }

    public MouseImage createMousePointer(int hotX, int hotY, int width, int height, int[] pixels) {
        pointers.incrementAndGet();
        return new MouseImage(hotX, hotY, width, height, pixels);
    }

    public void setMousePointer(MouseImage image) {
        pointer = image;
    }

    public void setMousePointerVisible(boolean visible) {
        pointerVisible = visible;
    }

    public void mousePointerPositionUpdate(int x, int y) {}

    public void resetKeyboardState() {
        keyboardResets.incrementAndGet();
    }

    public void resizeSurface(int surface, int width, int height) {
        resizedWidth = width;
        resizedHeight = height;
    }

    public void Flush() {
        flushes.incrementAndGet();
        if (listener != null) listener.onFlush();
    }
}
