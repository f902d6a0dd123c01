package com.qel.client.session.io;

/** A pointer shape as the library hands it over: hot spot, size and 0xAARRGGBB pixels. */
public final class MouseImage {
    public final int hotX, hotY, width, height;
    public final int[] pixels;

    public MouseImage(int hotX, int hotY, int width, int height, int[] pixels) {
        this.hotX = hotX;
        this.hotY = hotY;
        this.width = width;
        this.height = height;
        this.pixels = pixels;
    }
}
