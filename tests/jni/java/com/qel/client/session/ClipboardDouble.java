package com.qel.client.session;

import com.qel.client.nativewrappers.RDP6;
import java.nio.charset.StandardCharsets;

/**
 * The device clipboard, text only. The server's text arrives as the bytes of the announced format;
 * when the server asks for the device's text, it answers with the bytes of the format asked for.
 */
public class ClipboardDouble {
    public final CallLog log = new CallLog();
    private volatile String deviceText = "";
    private volatile int dataType;
    private volatile String serverText;
    /** What sendClipboardData answered in the last copyData. */
    public volatile boolean lastSent;

    public void setDeviceText(String text) { deviceText = text; }
    public String serverText() { return serverText; }

    public void setDataType(int formatId) {
        dataType = formatId;
        log.add("setDataType " + formatId);
    }

    public void setData(byte[] data) {
        serverText = decode(data, dataType);
        log.add("setData " + serverText);
    }

    public void onHandShake() { log.add("onHandShake"); }

    public void copyData(int formatId) {
        log.add("copyData " + formatId);
        byte[] bytes = encode(deviceText, formatId);
        lastSent = RDP6.sendClipboardData(bytes, bytes.length);
    }

    /** Format 13 is UTF-16LE, the others 8-bit text; both NUL-terminated. */
    public static byte[] encode(String text, int formatId) {
        return (text + "\0").getBytes(formatId == 13 ? StandardCharsets.UTF_16LE : StandardCharsets.ISO_8859_1);
    }

    public static String decode(byte[] data, int formatId) {
        String s = new String(data, formatId == 13 ? StandardCharsets.UTF_16LE : StandardCharsets.ISO_8859_1);
        int nul = s.indexOf('\0');
        return nul < 0 ? s : s.substring(0, nul);
    }
}
