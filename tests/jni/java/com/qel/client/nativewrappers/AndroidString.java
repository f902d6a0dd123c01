package com.qel.client.nativewrappers;

import java.nio.charset.StandardCharsets;

/** A text handed to the native library in both of its forms: UTF-8 and UTF-16LE, without terminators. */
public class AndroidString {
    private final byte[] ansi;
    private final byte[] unicode;

    public AndroidString(String text) {
        this(text.getBytes(StandardCharsets.UTF_8), text.getBytes(StandardCharsets.UTF_16LE));
    }

    /** Raw forms, for texts a well-behaved application would not produce (null arrays included). */
    public AndroidString(byte[] ansi, byte[] unicode) {
        this.ansi = ansi;
        this.unicode = unicode;
    }

    public byte[] getAnsiString() {
        return ansi;
    }

    public byte[] getUnicodeString() {
        return unicode;
    }
}
