package com.qel.client.testsupport;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** Stands in for the platform's Bitmap: fixed format and size, pixels in a direct buffer. */
public final class BitmapDouble {
    public static final int RGBA_8888 = 1;
    public final int width, height, stride, format;
    public final ByteBuffer pixels;

    public BitmapDouble(int width, int height) {
        this(width, height, width * 4, RGBA_8888);
    }

    public BitmapDouble(int width, int height, int stride, int format) {
        this.width = width;
        this.height = height;
        this.stride = stride;
        this.format = format;
        this.pixels = ByteBuffer.allocateDirect(Math.max(0, stride) * Math.max(0, height)).order(ByteOrder.LITTLE_ENDIAN);
    }

    /** The pixel at (x, y) as 0xAARRGGBB. */
    public int argb(int x, int y) {
        int at = y * stride + x * 4;
        int r = pixels.get(at) & 0xFF, g = pixels.get(at + 1) & 0xFF, b = pixels.get(at + 2) & 0xFF;
        int a = pixels.get(at + 3) & 0xFF;
        return a << 24 | r << 16 | g << 8 | b;
    }
}
