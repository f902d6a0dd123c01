package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.NativeLibrary;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.EnabledIfSystemProperty;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The settings natives as tables. Runs against the test build of the library (-Dqel.lib=qeljnitest),
 * whose probe native reads back what the natives wrote.
 */
@EnabledIfSystemProperty(named = "qel.lib", matches = "qeljnitest")
class SettingsNativesTest {
    static native int[] settings();

    enum S { PROTOCOLS, PERFORMANCE, CODECS, DEPTH, LAYOUT, LOCALE, AUDIO, ADMIN, UPN, PORT, WIDTH, HEIGHT, WORK_W,
        WORK_H, AUTO_FIT, COMPRESSION, CONNECTION_TYPE }

    static int get(S which) {
        return settings()[which.ordinal()];
    }

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @BeforeEach
    void fresh() {
        assertTrue(RDP6.initLibrary());
    }

    static void server(boolean nla, int depth) {
        assertTrue(RDP6.setRdpServerSettings(new AndroidString("pw"), new AndroidString("host"), new AndroidString("u"),
                null, new AndroidString("phone"), 3390, depth, 1280, 800, nla, true, 0));
    }

    static void experience(boolean[] b, boolean wallpaperAllowed, int codecMode) {
        assertTrue(RDP6.setRdpExperienceSettings(b[0], b[1], b[2], b[3], b[4], b[5], false, true, wallpaperAllowed,
                true, 6, codecMode));
    }

    static void general(boolean admin, int audio, int keyboard) {
        assertTrue(RDP6.setGeneralRdpSettings(null, null, null, null, true, null, null, admin, audio, keyboard));
    }

    @ParameterizedTest
    @CsvSource({"false,1", "true,11"})
    void requestedProtocols(boolean nla, int expected) {
        server(nla, 16);
        assertEquals(expected, get(S.PROTOCOLS));
        assertEquals(3390, get(S.PORT));
        assertEquals(1, get(S.UPN));
        assertEquals(1280, get(S.WIDTH));
        assertEquals(800, get(S.HEIGHT));
    }

    @ParameterizedTest
    @CsvSource({
        // wallpaper, smoothing, menus, composition, drag, themes, wallpaper allowed -> flags
        "true,true,true,true,true,true,true,0x180",
        "false,false,false,false,false,false,true,0x00F",
        "false,false,false,false,false,false,false,0x00F",
        "true,true,true,true,true,true,false,0x181",
        "true,false,true,false,true,true,true,0x000",
    })
    void performanceFlags(boolean w, boolean f, boolean m, boolean c, boolean d, boolean t, boolean allowed,
            String flags) {
        experience(new boolean[] {w, f, m, c, d, t}, allowed, 0);
        assertEquals(Integer.decode(flags), get(S.PERFORMANCE));
        assertEquals(1, get(S.AUTO_FIT));
        assertEquals(1, get(S.COMPRESSION));
        assertEquals(6, get(S.CONNECTION_TYPE));
    }

    @ParameterizedTest
    @CsvSource({
        // codec mode, depth set before, depth set after (0: none) -> codecs, depth
        "1,16,0,1,16",
        "2,16,0,3,32",   // RemoteFX forces 32 bits per pixel
        "2,0,16,3,16",   // ... which a later server setting overwrites
        "7,24,0,0,24",
        "0,15,0,0,15",
    })
    void codecModes(int mode, int before, int after, int codecs, int depth) {
        if (before != 0) server(false, before);
        experience(new boolean[6], true, mode);
        if (after != 0) server(false, after);
        assertEquals(codecs, get(S.CODECS));
        assertEquals(depth, get(S.DEPTH));
    }

    @ParameterizedTest
    @CsvSource({
        // keyboard -> layout, input locale (-1: the one before, 0x409 here)
        "0,0x409,0x409", "1,0x809,0x809", "2,0x409,0x409", "5,0x40C,0x40C", "6,0x410,0x410", "7,0x407,0x407",
        "8,0x40A,0x40A", "9,0x413,0x413", "10,0x419,0x419", "11,0x816,0x816", "12,0x1043A,0x43A",
        "13,0x414,0x814", "14,0x41D,0x41D", "15,0x1009,0xC0C", "17,0x416,0x416",
        "3,0xE0010411,-1", "16,0xE0010411,-1", "4,0,-1", "18,0,-1", "-1,0,-1",
    })
    void keyboards(int keyboard, String layout, String locale) {
        general(false, 0, 0);  // layout and locale 0x409 first
        general(false, 0, keyboard);
        assertEquals(Long.decode(layout).intValue(), get(S.LAYOUT));
        assertEquals(locale.equals("-1") ? 0x409 : Integer.decode(locale), get(S.LOCALE));
    }

    @ParameterizedTest
    @CsvSource({"1,0x80000", "2,0x2000"})
    void audioModes(int mode, String bits) {
        general(false, mode, 0);
        assertEquals(Integer.decode(bits), get(S.AUDIO));
        general(false, 0, 0);  // mode 0 leaves the earlier choice
        assertEquals(Integer.decode(bits), get(S.AUDIO));
    }

    @Test
    void administrativeSessionStaysOnceAsked() {
        general(true, 0, 0);
        general(false, 0, 0);
        assertEquals(1, get(S.ADMIN));
    }

    @Test
    void workArea() {
        assertTrue(RDP6.setWorkAreaSettings(800, 600));
        assertEquals(800, get(S.WORK_W));
        assertEquals(600, get(S.WORK_H));
        // a negative side is refused, logged, and changes nothing (it used to become 8192)
        LogDouble.drain();
        assertFalse(RDP6.setWorkAreaSettings(-1, 600));
        assertFalse(RDP6.setWorkAreaSettings(800, -600));
        assertEquals(800, get(S.WORK_W));
        assertEquals(600, get(S.WORK_H));
        String log = String.join("\n", LogDouble.drain());
        assertTrue(log.contains("setWorkAreaSettings refused: a negative side (-1 x 600)"), log);
        assertTrue(log.contains("setWorkAreaSettings refused: a negative side (800 x -600)"), log);
    }
}
